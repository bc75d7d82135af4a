// Where the registry says a class's in-process server lives.
#include <cstdlib>

#include "activation/class_table.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/strings.h"

namespace platform::activation {
namespace {

// %NAME% references of a REG_EXPAND_SZ value, from the environment; unknown names stay as written.
std::string expand_environment(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        // A `%` with no closing partner ends the scan, and the rest is copied as written. For
        // example, "a%b" stays "a%b".
        std::size_t open = s.find('%', i);
        std::size_t close = open == std::string::npos ? std::string::npos : s.find('%', open + 1);
        if (close == std::string::npos) {
            out.append(s, i, std::string::npos);
            break;
        }
        out.append(s, i, open - i);
        std::string name = s.substr(open + 1, close - open - 1);
        // An empty name, as in "%%", and a variable the environment lacks are both kept verbatim,
        // delimiters included.
        if (const char* v = name.empty() ? nullptr : std::getenv(name.c_str())) out += v;
        else out.append(s, open, close - open + 1);
        // Scanning resumes after the closing `%`, so in "%A%b%C%" the `%` after A is never taken
        // as an opener; A and C are the two names.
        i = close + 1;
    }
    return out;
}

// Closes the opened key on every return path of registered_inproc_server.
class key_holder {
public:
    ~key_holder() {
        if (key) RegCloseKey(key);
    }
    HKEY key = nullptr;
};

}  // namespace

HRESULT registered_inproc_server(REFCLSID clsid, std::string& out) {
    std::u16string path = u"CLSID\\" + to_u16string(clsid) + u"\\InprocServer32";
    key_holder k;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k.key) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
    DWORD type = 0, size = 0;
    LSTATUS st = RegQueryValueEx(k.key, nullptr, nullptr, &type, nullptr, &size);
    // Fewer than two bytes cannot hold even one UTF-16 unit.
    if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(char16_t))
        return REGDB_E_CLASSNOTREG;
    // Rounded up to whole units, as with any odd byte count the registry reports.
    std::u16string value((size + 1) / sizeof(char16_t), u'\0');
    st = RegQueryValueEx(k.key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    if (st != ERROR_SUCCESS) return REGDB_E_READREGDB;
    value.resize(wide_length(value.c_str()));
    if (value.empty()) return REGDB_E_CLASSNOTREG;
    out = utf16_to_utf8(value);
    // Expansion runs on the UTF-8 text, so getenv receives UTF-8 names.
    if (type == REG_EXPAND_SZ) out = expand_environment(out);
    return S_OK;
}

}  // namespace platform::activation
