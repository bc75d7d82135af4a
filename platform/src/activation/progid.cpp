// Class identifiers as text, and ProgIDs read from the registry.
#include <cstring>

#include "platform/activation.h"
#include "platform/alloc.h"
#include "platform/errors.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/strings.h"

namespace {

// The default value of HKCR\<path> as a string, or nothing.
bool read_default_string(const std::u16string& path, std::u16string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    bool ok = RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ;
    if (ok) {
        // The byte count is rounded up to whole UTF-16 units, so an odd size still fits: a size of
        // 7 bytes gives 4 units, and 9 bytes give 5.
        out.assign((size + 1) / sizeof(char16_t), u'\0');
        ok = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size) == ERROR_SUCCESS;
        // The stored value may or may not end in a terminator; cutting at the first null drops it,
        // along with any padding left by the rounding above.
        out.resize(platform::wide_length(out.c_str()));
    }
    RegCloseKey(key);
    // A value that is present but empty counts the same as a missing one.
    return ok && !out.empty();
}

// The copy is allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree; null comes
// back only when the allocation fails.
LPOLESTR task_string(std::u16string_view s) noexcept {
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
    if (!p) return nullptr;
    std::memcpy(p, s.data(), s.size() * sizeof(OLECHAR));
    p[s.size()] = u'\0';
    return p;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, lpclsid);
    *lpclsid = CLSID_NULL;
    RETURN_HR_IF_NULL(E_INVALIDARG, lpszProgID);
    try {
        std::u16string progid(lpszProgID);
        // A backslash would let the name reach into a deeper key under HKCR, so it is rejected as
        // a malformed class string.
        RETURN_HR_IF(CO_E_CLASSSTRING, progid.empty() || progid.find(u'\\') != std::u16string::npos);
        std::u16string text;
        if (!read_default_string(progid + u"\\CLSID", text)) {
            // A version-independent ProgID that names its current version but no class of its own.
            std::u16string current;
            // CurVer is followed only one level, and its value must also be a single key name, for
            // the same reason as the ProgID itself.
            RETURN_HR_IF(CO_E_CLASSSTRING, !read_default_string(progid + u"\\CurVer", current) ||
                                               current.find(u'\\') != std::u16string::npos ||
                                               !read_default_string(current + u"\\CLSID", text));
        }
        auto clsid = platform::parse_guid(std::u16string_view(text));
        // Only the braced 38-character form is accepted, such as
        // {00000000-0000-0000-0000-000000000000}, whatever else parse_guid might take.
        RETURN_HR_IF(CO_E_CLASSSTRING, !clsid || text.size() != 38);
        *lpclsid = *clsid;
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, lplpszProgID);
    *lplpszProgID = nullptr;
    try {
        std::u16string progid;
        RETURN_HR_IF(REGDB_E_CLASSNOTREG,
                     !read_default_string(u"CLSID\\" + platform::to_u16string(clsid) + u"\\ProgID", progid));
        *lplpszProgID = task_string(progid);
        return *lplpszProgID ? S_OK : E_OUTOFMEMORY;
    }
    CATCH_RETURN()
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, pclsid);
    *pclsid = CLSID_NULL;
    RETURN_HR_IF_NULL(E_INVALIDARG, lpsz);
    std::u16string_view text(lpsz);
    // A leading brace commits the text to GUID syntax. Malformed braced text fails here and is
    // never retried as a ProgID.
    if (!text.empty() && text.front() == u'{') {
        auto clsid = platform::parse_guid(text);
        RETURN_HR_IF(CO_E_CLASSSTRING, !clsid || text.size() != 38);
        *pclsid = *clsid;
        return S_OK;
    }
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, lplpsz);
    *lplpsz = nullptr;
    // 38 characters of braced GUID text plus the terminator.
    OLECHAR buffer[39];
    StringFromGUID2(rclsid, buffer, 39);
    *lplpsz = task_string(buffer);
    return *lplpsz ? S_OK : E_OUTOFMEMORY;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) noexcept {
    // Nothing is written into a buffer too small for the whole text. On success the count returned
    // is 39, terminator included.
    if (!lpsz || cchMax < 39) return 0;
    static constexpr char digits[] = "0123456789ABCDEF";
    int n = 0;
    // Writes the low `count` hex digits of v, most significant first; for example, Data2 0x1A
    // gives "001A".
    auto hex = [&](std::uint64_t v, int count) {
        for (int i = count - 1; i >= 0; --i) lpsz[n++] = char16_t(digits[(v >> (4 * i)) & 0xF]);
    };
    lpsz[n++] = u'{';
    hex(rguid.Data1, 8);
    lpsz[n++] = u'-';
    hex(rguid.Data2, 4);
    lpsz[n++] = u'-';
    hex(rguid.Data3, 4);
    lpsz[n++] = u'-';
    // The first two Data4 bytes form the fourth group, and the remaining six form the fifth.
    hex(rguid.Data4[0], 2);
    hex(rguid.Data4[1], 2);
    lpsz[n++] = u'-';
    for (int i = 2; i < 8; ++i) hex(rguid.Data4[i], 2);
    lpsz[n++] = u'}';
    lpsz[n++] = u'\0';
    return n;
}
