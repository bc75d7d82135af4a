// Replaying macro text: the statements the recorder receives (assignments to paths, Dim
// declarations of array variables and assignments to their elements), run late-bound from a
// fresh root object.
#include "replay.h"

#include <map>
#include <vector>

#include "host_interfaces.h"
#include "macro_path.h"
#include "macro_text.h"
#include "platform/owners.h"
#include "platform/typeinfo.h"

namespace vsrec {
namespace {

using namespace macro;
using platform::com_ptr;
using platform::unique_variant;

constexpr std::size_t k_max_dims = 8;  // more than recording ever writes (six)

// A constant of one of the host's enumerations, by name without regard to case.
bool find_constant(std::u16string_view name, VARIANT& out) {
    com_ptr<ITypeLib> lib;
    if (FAILED(LoadRegTypeLib(host_contract::LIBID_VsRecorder, host_contract::VsRecorder_major,
                              host_contract::VsRecorder_minor, 0, lib.put())))
        return false;
    for (UINT i = 0, n = lib->GetTypeInfoCount(); i < n; ++i) {
        TYPEKIND kind{};
        com_ptr<ITypeInfo> info;
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_ENUM || FAILED(lib->GetTypeInfo(i, info.put())))
            continue;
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
    platform::unique_task_strings owned_strings;
    platform::unique_task_cookies owned_cookies;
    if (FAILED(browsing->GetPredefinedStrings(t.id, owned_strings.put(), owned_cookies.put()))) return false;
    const CALPOLESTR& strings = owned_strings.get();
    const CADWORD& cookies = owned_cookies.get();
    bool found = false;
    for (ULONG i = 0; i < strings.cElems && i < cookies.cElems && !found; ++i)
        if (strings.pElems[i] && std::u16string_view(strings.pElems[i]) == text)
            found = SUCCEEDED(browsing->GetPredefinedValue(t.id, cookies.pElems[i], &out));
    return found;
}

class replayer {
public:
    // S_OK, or a failure with `why` saying what went wrong.
    HRESULT run_line(std::u16string_view line, std::u16string& why) {
        line = trim(line);
        if (line.empty()) return S_OK;
        if (line.size() > 4 && platform::equals_nocase(line.substr(0, 4), u"Dim ")) return declare(line.substr(4), why);
        // The "=" of an assignment: the first one outside quotes and parentheses.
        const std::size_t eq = find_unquoted(line, u'=');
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
    SAFEARRAY* variable(const std::u16string& name) const {
        auto it = variables_.find(platform::upper(name));
        return it == variables_.end() ? nullptr : it->second.get();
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
        platform::unique_safearray array(SafeArrayCreate(VT_VARIANT, static_cast<UINT>(bounds.size()), bounds.data()));
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, array.get());
        variables_[platform::upper(name)] = std::move(array);
        return S_OK;
    }

    HRESULT assign_element(SAFEARRAY* array, const std::vector<platform::unique_variant>& args, std::u16string_view rhs,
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

    std::map<std::u16string, platform::unique_safearray> variables_;
};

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

HRESULT replay_macro(std::u16string_view text, std::u16string* error) {
    try {
        if (error) error->clear();
        return run_macro(text, error);
    }
    CATCH_RETURN()
}

}  // namespace vsrec
