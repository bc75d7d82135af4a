// Replaying macro text: a small reader for the statement forms the recorder receives, run
// late-bound through IDispatch from a fresh root object, as a script engine would.
#include "replay.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "host_interfaces.h"
#include "objects.h"
#include "platform/typeinfo.h"

namespace vsrec {
namespace {

using platform::com_ptr;
using platform::unique_variant;

constexpr std::size_t k_max_dims = 8;  // more than recording ever writes (six)

bool is_blank(char16_t c) noexcept { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }
bool is_name_char(char16_t c) noexcept {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}
bool is_digit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

std::u16string_view trim(std::u16string_view s) noexcept {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Reads a whole text as a number: an optional sign, digits with an optional fraction and
// exponent. Integers that fit become VT_I4, everything else VT_R8.
bool read_number(std::u16string_view s, VARIANT& out) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) ++i;
    std::size_t digits = 0;
    bool integral = true;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == u'.') {
        integral = false;
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        integral = false;
        ++i;
        if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    if (i != s.size()) return false;
    const std::string ascii(s.begin(), s.end());
    const double d = std::strtod(ascii.c_str(), nullptr);
    if (!std::isfinite(d)) return false;
    if (integral && d >= -2147483648.0 && d <= 2147483647.0) {
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(d);
    } else {
        out.vt = VT_R8;
        out.dblVal = d;
    }
    return true;
}

// A quoted text with " or ' as quote; a doubled quote stands for one. The recorder turns
// apostrophes into double quotes without doubling them, so a quote met inside the text
// that is not the last character is taken as part of the text.
bool read_quoted(std::u16string_view s, std::u16string& out) {
    if (s.size() < 2 || (s.front() != u'"' && s.front() != u'\'') || s.back() != s.front()) return false;
    const char16_t q = s.front();
    out.clear();
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        out += s[i];
        if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
    }
    return true;
}

struct step {
    std::u16string name;
    bool has_args = false;
    std::vector<VARIANT> args;  // in call order; owned
};

struct path {
    std::vector<step> steps;
    ~path() {
        for (auto& s : steps)
            for (auto& a : s.args) (void)VariantClear(&a);
    }
};

// Splits the arguments of a step: numbers and quoted texts separated by commas.
bool read_args(std::u16string_view s, std::vector<VARIANT>& out) {
    s = trim(s);
    if (s.empty()) return true;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t i = start;
        char16_t quote = 0;
        for (; i < s.size(); ++i) {
            if (quote) {
                if (s[i] == quote) quote = 0;
            } else if (s[i] == u'"' || s[i] == u'\'') {
                quote = s[i];
            } else if (s[i] == u',') {
                break;
            }
        }
        std::u16string_view item = trim(s.substr(start, i - start));
        VARIANT v;
        VariantInit(&v);
        std::u16string text;
        if (read_quoted(item, text)) {
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!v.bstrVal) throw std::bad_alloc();
        } else if (!read_number(item, v)) {
            return false;
        }
        out.push_back(v);
        if (i >= s.size()) break;
        start = i + 1;
    }
    return true;
}

bool parse_path(std::u16string_view s, path& out) {
    s = trim(s);
    std::size_t i = 0;
    while (true) {
        std::size_t begin = i;
        while (i < s.size() && is_name_char(s[i])) ++i;
        if (i == begin) return false;
        step st;
        st.name = std::u16string(s.substr(begin, i - begin));
        if (i < s.size() && s[i] == u'(') {
            // The closing parenthesis, outside quotes.
            std::size_t j = i + 1;
            char16_t quote = 0;
            for (; j < s.size(); ++j) {
                if (quote) {
                    if (s[j] == quote) quote = 0;
                } else if (s[j] == u'"' || s[j] == u'\'') {
                    quote = s[j];
                } else if (s[j] == u')') {
                    break;
                }
            }
            if (j >= s.size()) return false;
            st.has_args = true;
            out.steps.push_back(std::move(st));
            if (!read_args(s.substr(i + 1, j - i - 1), out.steps.back().args)) return false;
            i = j + 1;
        } else {
            out.steps.push_back(std::move(st));
        }
        if (i == s.size()) return true;
        if (s[i] != u'.') return false;
        ++i;
    }
}

HRESULT lookup(IDispatch* obj, const std::u16string& name, DISPID& id) noexcept {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    return obj->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
}

// Calls a member with arguments given in call order (DISPPARAMS holds them last first).
HRESULT call(IDispatch* obj, DISPID id, WORD flags, const std::vector<VARIANT>& args, const VARIANT* value,
             VARIANT* result) {
    std::vector<VARIANT> list(args.rbegin(), args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{};
    if (value) list.insert(list.begin(), *value);
    dp.rgvarg = list.empty() ? nullptr : list.data();
    dp.cArgs = static_cast<UINT>(list.size());
    if (value) {
        dp.rgdispidNamedArgs = &named;
        dp.cNamedArgs = 1;
    }
    EXCEPINFO excep{};
    HRESULT hr = obj->Invoke(id, IID_NULL, 0x0400, flags, &dp, result, &excep, nullptr);
    if (hr == DISP_E_EXCEPTION) {
        // Make the member's own error the thread's again, so the caller can tell it on.
        com_ptr<ICreateErrorInfo> create;
        if (SUCCEEDED(CreateErrorInfo(create.put()))) {
            (void)create->SetDescription(excep.bstrDescription);
            (void)create->SetSource(excep.bstrSource);
            if (auto info = create.try_as<IErrorInfo>()) (void)SetErrorInfo(0, info.get());
        }
        hr = excep.scode ? excep.scode : E_FAIL;
    }
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr;
}

HRESULT get_object(IDispatch* obj, DISPID id, WORD flags, const std::vector<VARIANT>& args, com_ptr<IDispatch>& out) {
    unique_variant r;
    RETURN_IF_FAILED(call(obj, id, flags, args, nullptr, &r));
    RETURN_HR_IF(DISP_E_TYPEMISMATCH, r.vt != VT_DISPATCH || !r.pdispVal);
    out = com_ptr<IDispatch>(r.pdispVal);
    return S_OK;
}

// One step that must give an object: the member with its arguments, or, when the member
// takes none, its object's items (Item, get_Item, then the default member).
HRESULT step_object(IDispatch* obj, const step& st, com_ptr<IDispatch>& out) {
    DISPID id = DISPID_UNKNOWN;
    RETURN_IF_FAILED(lookup(obj, st.name, id));
    const WORD get = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
    HRESULT hr = get_object(obj, id, get, st.args, out);
    if (SUCCEEDED(hr) || !st.has_args) return hr;
    com_ptr<IDispatch> collection;
    if (FAILED(get_object(obj, id, get, {}, collection))) return hr;
    DISPID item = DISPID_UNKNOWN;
    if (SUCCEEDED(lookup(collection.get(), u"Item", item))) return get_object(collection.get(), item, get, st.args, out);
    if (SUCCEEDED(lookup(collection.get(), u"get_Item", item)))
        return get_object(collection.get(), item, DISPATCH_METHOD, st.args, out);
    return get_object(collection.get(), DISPID_VALUE, get, st.args, out);
}

struct target {
    com_ptr<IDispatch> owner;
    DISPID id = DISPID_UNKNOWN;
    const std::vector<VARIANT>* args = nullptr;
    const step* last = nullptr;
};

HRESULT resolve(const path& p, target& t) {
    com_ptr<IDispatch> obj;
    RETURN_IF_FAILED(new_instrument_object(IID_IDispatch, obj.put_void()));
    for (std::size_t i = 0; i + 1 < p.steps.size(); ++i) {
        com_ptr<IDispatch> next;
        RETURN_IF_FAILED(step_object(obj.get(), p.steps[i], next));
        obj = std::move(next);
    }
    t.last = &p.steps.back();
    RETURN_IF_FAILED(lookup(obj.get(), t.last->name, t.id));
    t.owner = std::move(obj);
    t.args = &t.last->args;
    return S_OK;
}

// What a member answers when the arguments are not its own (or it has no put at all).
bool takes_no_arguments(HRESULT hr) noexcept { return hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_MEMBERNOTFOUND; }

// Puts a value; a last step whose arguments the member does not take names an item, whose
// default member receives the value (Parameters("Voltage") = 5).
HRESULT put_target(const target& t, const VARIANT& value) {
    HRESULT hr = call(t.owner.get(), t.id, DISPATCH_PROPERTYPUT, *t.args, &value, nullptr);
    if (!takes_no_arguments(hr) || !t.last->has_args) return hr;
    com_ptr<IDispatch> item;
    if (FAILED(step_object(t.owner.get(), *t.last, item))) return hr;
    return call(item.get(), DISPID_VALUE, DISPATCH_PROPERTYPUT, {}, &value, nullptr);
}

HRESULT get_target(const target& t, VARIANT* value) {
    HRESULT hr = call(t.owner.get(), t.id, DISPATCH_PROPERTYGET | DISPATCH_METHOD, *t.args, nullptr, value);
    if (!takes_no_arguments(hr) || !t.last->has_args) return hr;
    com_ptr<IDispatch> item;
    if (FAILED(step_object(t.owner.get(), *t.last, item))) return hr;
    // The item's default value where it has one (a parameter's Value), else the item itself.
    hr = call(item.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}, nullptr, value);
    if (hr != DISP_E_MEMBERNOTFOUND) return hr;
    value->vt = VT_DISPATCH;
    value->pdispVal = item.detach();
    return S_OK;
}

std::u16string error_text(HRESULT hr) {
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        platform::unique_bstr d;
        if (SUCCEEDED(info->GetDescription(d.put())) && d.length()) return std::u16string(d.view());
    }
    return platform::format(u"error 0x%08X", static_cast<unsigned>(hr));
}

// A constant of one of the host's enumerations, by name without regard to case.
bool find_constant(std::u16string_view name, VARIANT& out) {
    com_ptr<ITypeLib> lib;
    if (FAILED(LoadRegTypeLib(host_contract::LIBID_VsRecorder, host_contract::VsRecorder_major,
                              host_contract::VsRecorder_minor, 0, lib.put())))
        return false;
    for (UINT i = 0, n = lib->GetTypeInfoCount(); i < n; ++i) {
        TYPEKIND kind{};
        com_ptr<ITypeInfo> info;
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_ENUM || FAILED(lib->GetTypeInfo(i, info.put()))) continue;
        TYPEATTR* attr = nullptr;
        if (FAILED(info->GetTypeAttr(&attr))) continue;
        const WORD vars = attr->cVars;
        info->ReleaseTypeAttr(attr);
        for (UINT v = 0; v < vars; ++v) {
            VARDESC* desc = nullptr;
            if (FAILED(info->GetVarDesc(v, &desc))) continue;
            platform::unique_bstr constant;
            bool match = SUCCEEDED(info->GetDocumentation(desc->memid, constant.put(), nullptr, nullptr, nullptr)) &&
                         platform::equals_nocase(constant.view(), name) && desc->varkind == VAR_CONST;
            if (match) (void)VariantCopy(&out, desc->lpvarValue);
            info->ReleaseVarDesc(desc);
            if (match) return true;
        }
    }
    return false;
}

// One of the owner's own names for values of the property (IPerPropertyBrowsing).
bool find_predefined(const target& t, std::u16string_view text, VARIANT& out) {
    auto browsing = t.owner.try_as<IPerPropertyBrowsing>();
    if (!browsing) return false;
    CALPOLESTR strings{};
    CADWORD cookies{};
    if (FAILED(browsing->GetPredefinedStrings(t.id, &strings, &cookies))) return false;
    bool found = false;
    for (ULONG i = 0; i < strings.cElems && i < cookies.cElems && !found; ++i)
        if (strings.pElems[i] && std::u16string_view(strings.pElems[i]) == text)
            found = SUCCEEDED(browsing->GetPredefinedValue(t.id, cookies.pElems[i], &out));
    for (ULONG i = 0; i < strings.cElems; ++i) CoTaskMemFree(strings.pElems[i]);
    CoTaskMemFree(strings.pElems);
    CoTaskMemFree(cookies.pElems);
    return found;
}

class replayer {
public:
    ~replayer() {
        for (auto& v : variables_) (void)SafeArrayDestroy(v.second);
    }

    // S_OK, or a failure with `why` saying what went wrong.
    HRESULT run_line(std::u16string_view line, std::u16string& why) {
        line = trim(line);
        if (line.empty()) return S_OK;
        if (line.size() > 4 && platform::equals_nocase(line.substr(0, 4), u"Dim ")) return declare(line.substr(4), why);
        const std::size_t eq = find_assignment(line);
        if (eq == std::u16string_view::npos) {
            why = u"not a statement";
            return E_FAIL;
        }
        const std::u16string_view lhs = trim(line.substr(0, eq));
        const std::u16string_view rhs = trim(line.substr(eq + 1));
        path p;
        if (!parse_path(lhs, p)) {
            why = u"cannot read the assignment's target";
            return E_FAIL;
        }
        if (p.steps.size() == 1 && p.steps[0].has_args) {
            if (SAFEARRAY* array = variable(p.steps[0].name)) return assign_element(array, p.steps[0].args, rhs, why);
        }
        target t;
        HRESULT hr = resolve(p, t);
        if (FAILED(hr)) {
            why = u"cannot find " + std::u16string(lhs) + u" (" + error_text(hr) + u")";
            return hr;
        }
        unique_variant value;
        if (!read_value(rhs, &t, value)) {
            why = u"cannot read the value";
            return E_FAIL;
        }
        hr = put_target(t, value);
        if (FAILED(hr)) why = error_text(hr);
        return hr;
    }

private:
    // The "=" of an assignment: the first one outside quotes and parentheses.
    static std::size_t find_assignment(std::u16string_view line) {
        char16_t quote = 0;
        int depth = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char16_t c = line[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'(') {
                ++depth;
            } else if (c == u')') {
                --depth;
            } else if (c == u'=' && depth == 0) {
                return i;
            }
        }
        return std::u16string_view::npos;
    }

    SAFEARRAY* variable(const std::u16string& name) const {
        auto it = variables_.find(platform::upper(name));
        return it == variables_.end() ? nullptr : it->second;
    }

    // Dim name(a To b, c To d, ...)
    HRESULT declare(std::u16string_view rest, std::u16string& why) {
        rest = trim(rest);
        std::size_t i = 0;
        while (i < rest.size() && is_name_char(rest[i])) ++i;
        const std::u16string name(rest.substr(0, i));
        std::u16string_view dims = trim(rest.substr(i));
        if (name.empty() || dims.size() < 2 || dims.front() != u'(' || dims.back() != u')') {
            why = u"cannot read the declaration";
            return E_FAIL;
        }
        dims = dims.substr(1, dims.size() - 2);
        std::vector<SAFEARRAYBOUND> bounds;
        while (true) {
            const std::size_t comma = dims.find(u',');
            std::u16string_view dim = trim(dims.substr(0, comma));
            std::size_t to = std::u16string_view::npos;
            for (std::size_t k = 0; k + 4 <= dim.size(); ++k)
                if (is_blank(dim[k]) && platform::equals_nocase(dim.substr(k + 1, 2), u"To") && is_blank(dim[k + 3])) {
                    to = k;
                    break;
                }
            VARIANT lo, hi;
            VariantInit(&lo);
            VariantInit(&hi);
            if (to == std::u16string_view::npos || !read_number(trim(dim.substr(0, to)), lo) ||
                !read_number(trim(dim.substr(to + 4)), hi) || lo.vt != VT_I4 || hi.vt != VT_I4 || hi.lVal < lo.lVal ||
                static_cast<double>(hi.lVal) - lo.lVal >= 1e6 || bounds.size() == k_max_dims) {
                why = u"cannot read the array bounds";
                return E_FAIL;
            }
            bounds.push_back({static_cast<ULONG>(hi.lVal - lo.lVal + 1), lo.lVal});
            if (comma == std::u16string_view::npos) break;
            dims = dims.substr(comma + 1);
        }
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(bounds.size()), bounds.data());
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, array);
        SAFEARRAY*& slot = variables_[platform::upper(name)];
        if (slot) (void)SafeArrayDestroy(slot);
        slot = array;
        return S_OK;
    }

    HRESULT assign_element(SAFEARRAY* array, const std::vector<VARIANT>& args, std::u16string_view rhs,
                           std::u16string& why) {
        if (args.size() != SafeArrayGetDim(array)) {
            why = u"wrong number of indices";
            return DISP_E_BADINDEX;
        }
        std::vector<LONG> indices;
        for (const VARIANT& a : args) {
            if (a.vt != VT_I4) {
                why = u"array indices are whole numbers";
                return DISP_E_BADINDEX;
            }
            indices.push_back(a.lVal);
        }
        unique_variant value;
        // Element texts are written without quotes: a number when they read as one.
        std::u16string text;
        if (!read_quoted(rhs, text) && !read_number(rhs, value)) text = std::u16string(rhs);
        if (value.vt == VT_EMPTY) {
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            RETURN_HR_IF_NULL(E_OUTOFMEMORY, value.bstrVal);
        }
        HRESULT hr = SafeArrayPutElement(array, indices.data(), &value);
        if (FAILED(hr)) why = u"index outside the array";
        return hr;
    }

    // The right side of an assignment to a path.
    bool read_value(std::u16string_view rhs, const target* t, unique_variant& out) {
        std::u16string text;
        if (read_quoted(rhs, text)) {
            out.vt = VT_BSTR;
            out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!out.bstrVal) throw std::bad_alloc();
            return true;
        }
        if (read_number(rhs, out)) return true;
        if (platform::equals_nocase(rhs, u"True") || platform::equals_nocase(rhs, u"False")) {
            out.vt = VT_BOOL;
            out.boolVal = platform::equals_nocase(rhs, u"True") ? VARIANT_TRUE : VARIANT_FALSE;
            return true;
        }
        if (SAFEARRAY* array = variable(std::u16string(rhs))) {
            SAFEARRAY* copy = nullptr;
            if (FAILED(SafeArrayCopy(array, &copy))) return false;
            out.vt = VT_ARRAY | VT_VARIANT;
            out.parray = copy;
            return true;
        }
        if (find_constant(rhs, out)) return true;
        if (t && find_predefined(*t, rhs, out)) return true;
        // Anything else is the text itself (a display text written without quotes).
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocStringLen(rhs.data(), static_cast<UINT>(rhs.size()));
        if (!out.bstrVal) throw std::bad_alloc();
        return true;
    }

    std::map<std::u16string, SAFEARRAY*> variables_;
};

HRESULT run_macro(std::u16string_view text, std::u16string* error);

}  // namespace

HRESULT replay_macro(std::u16string_view text, std::u16string* error) {
    try {
        if (error) error->clear();
        return run_macro(text, error);
    }
    CATCH_RETURN()
}

namespace {
HRESULT run_macro(std::u16string_view text, std::u16string* error) {
    replayer r;
    std::size_t number = 0, start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view line = text.substr(start, end - start);
        ++number;
        std::u16string why;
        HRESULT hr = r.run_line(line, why);
        if (FAILED(hr)) {
            if (error)
                *error = platform::format(u"Line %d: %ls: %ls", static_cast<int>(number),
                                          std::u16string(trim(line)).c_str(), why.c_str());
            return hr;
        }
        // A carriage return and line feed pair ends one line.
        start = end + 1;
        if (end < text.size() && text[end] == u'\r' && start < text.size() && text[start] == u'\n') ++start;
    }
    return S_OK;
}
}  // namespace

HRESULT put_path(std::u16string_view text, const VARIANT& value, std::u16string* error) {
    try {
        path p;
        if (!parse_path(text, p)) {
            if (error) *error = u"cannot read the path " + std::u16string(text);
            return E_INVALIDARG;
        }
        target t;
        HRESULT hr = resolve(p, t);
        if (SUCCEEDED(hr)) hr = put_target(t, value);
        if (FAILED(hr) && error) *error = error_text(hr);
        return hr;
    }
    CATCH_RETURN()
}

HRESULT get_path(std::u16string_view text, VARIANT* value, std::u16string* error) {
    RETURN_HR_IF_NULL(E_POINTER, value);
    VariantInit(value);
    try {
        path p;
        if (!parse_path(text, p)) {
            if (error) *error = u"cannot read the path " + std::u16string(text);
            return E_INVALIDARG;
        }
        target t;
        HRESULT hr = resolve(p, t);
        if (SUCCEEDED(hr)) hr = get_target(t, value);
        if (FAILED(hr) && error) *error = error_text(hr);
        return hr;
    }
    CATCH_RETURN()
}

}  // namespace vsrec
