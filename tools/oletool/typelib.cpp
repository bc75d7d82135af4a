// oletool typelib: prints a type library as IDL-like text, found by LIBID among the
// loaded libraries (LoadRegTypeLib rules) or taken from a library file that carries one.
#include <cstdio>
#include <cstdlib>

#include "command.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/typelib_text.h"

namespace {

bool parse_version(const std::string& s, WORD& major, WORD& minor) {
    char* end = nullptr;
    unsigned long ma = std::strtoul(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '.' || ma > 0xFFFF) return false;
    const char* m = end + 1;
    unsigned long mi = std::strtoul(m, &end, 10);
    if (end == m || *end != '\0' || mi > 0xFFFF) return false;
    major = static_cast<WORD>(ma);
    minor = static_cast<WORD>(mi);
    return true;
}

int fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "oletool typelib: %s (0x%08X)\n", what, static_cast<unsigned>(hr));
    return 1;
}

int typelib_command(const std::vector<std::string>& args) {
    platform::com_ptr<ITypeLib> lib;
    if (!args.empty() && args[0] == "--file") {
        if (args.size() < 2 || args.size() > 3) return fail("usage: typelib --file LIBRARY [RESOURCE-ID]", E_INVALIDARG);
        int id = args.size() == 3 ? std::atoi(args[2].c_str()) : 1;
        HRESULT hr = platform::load_type_library_resource(args[1], id, lib.put());
        if (FAILED(hr)) return fail("the library carries no type library of that number, or cannot be loaded", hr);
    } else {
        if (args.empty() || args.size() > 2) return fail("usage: typelib LIBID [MAJOR.MINOR] | --file LIBRARY", E_INVALIDARG);
        auto libid = platform::parse_guid(args[0].c_str());
        if (!libid) return fail("not a LIBID", E_INVALIDARG);
        if (args.size() == 2) {
            WORD major = 0, minor = 0;
            if (!parse_version(args[1], major, minor)) return fail("the version reads MAJOR.MINOR", E_INVALIDARG);
            HRESULT hr = LoadRegTypeLib(*libid, major, minor, 0, lib.put());
            if (FAILED(hr)) return fail("no such library is loaded or registered", hr);
        } else {
            // The newest loaded version.
            for (auto& l : platform::loaded_type_libraries()) {
                TLIBATTR* a = nullptr;
                if (SUCCEEDED(l->GetLibAttr(&a))) {
                    bool match = a->guid == *libid;
                    l->ReleaseTLibAttr(a);
                    if (match) {
                        lib = l;
                        break;
                    }
                }
            }
            if (!lib) return fail("no such library is loaded; give a version to look in the registry", TYPE_E_LIBNOTREGISTERED);
        }
    }
    try {
        std::string text = platform::type_library_text(lib.get());
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    } catch (...) {
        return fail("the library could not be read", platform::hresult_from_caught_exception());
    }
}

}  // namespace

OLETOOL_COMMAND(typelib, "typelib", "LIBID [VERSION] | --file LIBRARY", typelib_command);
