// Type libraries in the registry: HKEY_CLASSES_ROOT\TypeLib\{LIBID}\{major.minor}\0\win64
// names the library file that carries the type library (a trailing "\N" picks resource N),
// and HKEY_CLASSES_ROOT\Interface\{IID} points dispatchable interfaces at their library.
#include <cstdio>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "platform/typeinfo.h"
#include "typeinfo/registered_libraries.h"

namespace platform::typeinfo_detail {
namespace {

constexpr const char16_t* universal_marshaler = u"{00020424-0000-0000-C000-000000000046}";

class key {
public:
    ~key() {
        if (h_) RegCloseKey(h_);
    }
    HKEY* put() noexcept { return &h_; }
    HKEY get() const noexcept { return h_; }

private:
    HKEY h_ = nullptr;
};

std::u16string version_text(WORD major, WORD minor) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x.%x", major, minor);
    return utf8_to_utf16(buf);
}

std::u16string libid_key(const GUID& libid) { return u"TypeLib\\" + to_u16string(libid); }

LSTATUS set_string(HKEY k, const char16_t* name, std::u16string_view v) {
    std::u16string s(v);
    return RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                         static_cast<DWORD>((s.size() + 1) * sizeof(char16_t)));
}

LSTATUS write_key(const std::u16string& path, std::u16string_view value, const char16_t* value_name = nullptr) {
    key k;
    LSTATUS st = RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                nullptr, k.put(), nullptr);
    if (st != ERROR_SUCCESS) return st;
    return set_string(k.get(), value_name, value);
}

bool read_string(HKEY root, const std::u16string& path, std::u16string& out) {
    key k;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueEx(k.get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::u16string buf(size / sizeof(char16_t) + 1, u'\0');
    if (RegQueryValueEx(k.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return false;
    buf.resize(wide_length(buf.c_str()));
    out = std::move(buf);
    return true;
}

bool is_registered_interface(const TYPEATTR& a) {
    return (a.typekind == TKIND_DISPATCH) ||
           (a.typekind == TKIND_INTERFACE && (a.wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)));
}

}  // namespace

HRESULT load_registered_type_library(REFGUID libid, WORD major, WORD minor, ITypeLib** out) {
    *out = nullptr;
    key lib_key;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, libid_key(libid).c_str(), 0, KEY_READ, lib_key.put()) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    int best = -1;
    std::u16string best_name;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD n = 256;
        if (RegEnumKeyEx(lib_key.get(), i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        std::string v = utf16_to_utf8(std::u16string_view(name, n));
        char* end = nullptr;
        unsigned long ma = std::strtoul(v.c_str(), &end, 16);
        if (end == v.c_str() || *end != '.') continue;
        const char* m = end + 1;
        unsigned long mi = std::strtoul(m, &end, 16);
        if (end == m || *end != '\0' || ma != major || mi < minor || mi > 0xFFFF) continue;
        if (static_cast<int>(mi) > best) {
            best = static_cast<int>(mi);
            best_name.assign(name, n);
        }
    }
    if (best < 0) return TYPE_E_LIBNOTREGISTERED;
    std::u16string path;
    const std::u16string base = libid_key(libid) + u"\\" + best_name + u"\\0\\";
    if (!read_string(HKEY_CLASSES_ROOT, base + u"win64", path) &&
        !read_string(HKEY_CLASSES_ROOT, base + u"win32", path))
        return TYPE_E_LIBNOTREGISTERED;
    // "file\N" names resource N; file names here never hold a backslash of their own.
    int id = 1;
    auto slash = path.rfind(u'\\');
    if (slash != std::u16string::npos) {
        std::string digits = utf16_to_utf8(path.substr(slash + 1));
        char* end = nullptr;
        long n = std::strtol(digits.c_str(), &end, 10);
        if (!digits.empty() && *end == '\0' && n > 0) {
            id = static_cast<int>(n);
            path.resize(slash);
        }
    }
    com_ptr<ITypeLib> lib;
    HRESULT hr = load_type_library_resource(utf16_to_utf8(path), id, lib.put());
    if (FAILED(hr)) return TYPE_E_CANTLOADLIBRARY;
    TLIBATTR* a = nullptr;
    RETURN_IF_FAILED(lib->GetLibAttr(&a));
    const bool matches = a->guid == libid && a->wMajorVerNum == major && a->wMinorVerNum >= minor;
    lib->ReleaseTLibAttr(a);
    if (!matches) return TYPE_E_LIBNOTREGISTERED;
    RETURN_IF_FAILED(register_loaded_type_library(lib.get()));
    *out = lib.detach();
    return S_OK;
}

}  // namespace platform::typeinfo_detail

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) noexcept {
    using namespace platform;
    using namespace platform::typeinfo_detail;
    RETURN_HR_IF(E_INVALIDARG, !ptlib || !szFullPath || !*szFullPath);
    try {
        TLIBATTR* pa = nullptr;
        RETURN_IF_FAILED(ptlib->GetLibAttr(&pa));
        TLIBATTR la = *pa;
        ptlib->ReleaseTLibAttr(pa);
        unique_bstr name, help;
        RETURN_IF_FAILED(ptlib->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr));
        const std::u16string ver = libid_key(la.guid) + u"\\" + version_text(la.wMajorVerNum, la.wMinorVerNum);
        const std::u16string libid_text = to_u16string(la.guid);
        const std::u16string version =
            utf8_to_utf16(std::to_string(la.wMajorVerNum) + "." + std::to_string(la.wMinorVerNum));
        LSTATUS st = registry::transaction([&]() -> LSTATUS {
            LSTATUS s = write_key(ver, help.view().empty() ? name.view() : help.view());
            if (s == ERROR_SUCCESS) s = write_key(ver + u"\\0\\win64", szFullPath);
            if (s == ERROR_SUCCESS) s = write_key(ver + u"\\FLAGS", utf8_to_utf16(std::to_string(la.wLibFlags)));
            if (s == ERROR_SUCCESS && szHelpDir) s = write_key(ver + u"\\HELPDIR", szHelpDir);
            UINT n = ptlib->GetTypeInfoCount();
            for (UINT i = 0; i < n && s == ERROR_SUCCESS; ++i) {
                com_ptr<ITypeInfo> ti;
                if (FAILED(ptlib->GetTypeInfo(i, ti.put()))) continue;
                TYPEATTR* a = nullptr;
                if (FAILED(ti->GetTypeAttr(&a))) continue;
                TYPEATTR ta = *a;
                ti->ReleaseTypeAttr(a);
                if (!is_registered_interface(ta)) continue;
                unique_bstr tname;
                (void)ti->GetDocumentation(MEMBERID_NIL, tname.put(), nullptr, nullptr, nullptr);
                const std::u16string ik = u"Interface\\" + to_u16string(ta.guid);
                s = write_key(ik, tname.view());
                if (s == ERROR_SUCCESS) s = write_key(ik + u"\\ProxyStubClsid32", universal_marshaler);
                if (s == ERROR_SUCCESS) s = write_key(ik + u"\\TypeLib", libid_text);
                if (s == ERROR_SUCCESS) s = write_key(ik + u"\\TypeLib", version, u"Version");
            }
            return s;
        });
        return st == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
    }
    CATCH_RETURN()
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID, SYSKIND) noexcept {
    using namespace platform;
    using namespace platform::typeinfo_detail;
    try {
        const std::u16string ver = libid_key(libID) + u"\\" + version_text(wVerMajor, wVerMinor);
        key probe;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, ver.c_str(), 0, KEY_READ, probe.put()) != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
        // The library's interfaces are found through the library itself when it still loads.
        com_ptr<ITypeLib> lib;
        (void)load_registered_type_library(libID, wVerMajor, wVerMinor, lib.put());
        LSTATUS st = registry::transaction([&]() -> LSTATUS {
            if (lib) {
                UINT n = lib->GetTypeInfoCount();
                for (UINT i = 0; i < n; ++i) {
                    com_ptr<ITypeInfo> ti;
                    TYPEATTR* a = nullptr;
                    if (FAILED(lib->GetTypeInfo(i, ti.put())) || FAILED(ti->GetTypeAttr(&a))) continue;
                    TYPEATTR ta = *a;
                    ti->ReleaseTypeAttr(a);
                    if (!is_registered_interface(ta)) continue;
                    std::u16string owner;
                    const std::u16string ik = u"Interface\\" + to_u16string(ta.guid);
                    if (read_string(HKEY_CLASSES_ROOT, ik + u"\\TypeLib", owner) && owner == to_u16string(libID))
                        (void)RegDeleteTree(HKEY_CLASSES_ROOT, ik.c_str());
                }
            }
            LSTATUS s = RegDeleteTree(HKEY_CLASSES_ROOT, ver.c_str());
            // The LIBID key goes with its last version.
            (void)RegDeleteKey(HKEY_CLASSES_ROOT, libid_key(libID).c_str());
            return s;
        });
        return st == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
    }
    CATCH_RETURN()
}
