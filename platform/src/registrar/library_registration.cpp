// Registration of a server library by its own registry script, and the check a library makes
// before it removes entries another library may have taken over since.
#include <string>

#include "activation/class_table.h"
#include "platform/com_ptr.h"
#include "platform/errors.h"
#include "platform/registrar.h"
#include "platform/resources.h"
#include "platform/strings.h"

namespace platform {
namespace {

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

HRESULT run_library_script(const void* inside, UINT id, bool do_register) noexcept try {
    const std::string path = module_path(inside);
    RETURN_HR_IF(E_UNEXPECTED, path.empty());
    com_ptr<IRegistrar> registrar;
    RETURN_IF_FAILED(create_registrar(registrar.put()));
    const std::u16string file = utf8_to_utf16(file_name(path));
    std::u16string quoted = file;  // quotes doubled for the script's quoted strings
    for (std::size_t i = quoted.find(u'\''); i != std::u16string::npos; i = quoted.find(u'\'', i + 2))
        quoted.insert(i, 1, u'\'');
    RETURN_IF_FAILED(registrar->AddReplacement(u"MODULE", quoted.c_str()));
    return do_register ? registrar->ResourceRegister(file.c_str(), id, u"REGISTRY")
                       : registrar->ResourceUnregister(file.c_str(), id, u"REGISTRY");
}
CATCH_RETURN()

bool library_serves_class(const void* inside, REFCLSID clsid) noexcept try {
    std::string server;
    if (FAILED(activation::registered_inproc_server(clsid, server))) return false;
    return file_name(server) == file_name(module_path(inside));
} catch (...) {
    return false;
}

}  // namespace platform
