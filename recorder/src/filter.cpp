// The filter wheel: an enumeration property whose object lists its own names and values
// through IPerPropertyBrowsing (two names share a value: the first one is the one shown).
#include <cstring>

#include "host_object.h"
#include "objects.h"

namespace vsrec {
namespace {

// One name offered to property browsers for a filter position.
struct filter_choice {
    const char16_t* text;
    VsFilterPosition value;
};
// Five entries over four values: "Empty" maps to vsFilterOpen as "Open" does, and because lookups
// by value scan from the start, "Open" is the name shown.
constexpr filter_choice k_choices[] = {
    {u"Open", vsFilterOpen},          {u"DAPI 460/50", vsFilterDapi}, {u"GFP 525/50", vsFilterGfp},
    {u"TRITC 600/50", vsFilterTritc}, {u"Empty", vsFilterOpen},
};
constexpr DWORD k_cookie_base = 100;  // cookies are the host's own keys, not the values

// A filter wheel object over filter_state; IPerPropertyBrowsing lets a property browser show and
// choose Position by name.
class CFilter final : public host_object<CFilter, filter_state, IVsFilter, IPerPropertyBrowsing> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Filter";
    using host_object::host_object;

    HRESULT get_Position(VsFilterPosition* p) noexcept override { return out_value(p, read(state().position)); }
    HRESULT put_Position(VsFilterPosition v) noexcept override {
        // Only 0 to 3 are stored, so GetDisplayString finds a name for any value put here.
        if (v < vsFilterOpen || v > vsFilterTritc) return fail(E_INVALIDARG, u"Filter positions are 0 to 3");
        return store(state().position, v, dispid::filter_position);
    }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, u"Emission filter"); }

    // IPerPropertyBrowsing
    HRESULT GetDisplayString(DISPID id, BSTR* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        // Only Position has names; any other DISPID answers E_NOTIMPL and leaves *p null.
        RETURN_HR_IF(E_NOTIMPL, id != dispid::filter_position);
        const VsFilterPosition position = read(state().position);
        for (const auto& c : k_choices)
            if (c.value == position) return out_bstr(p, c.text);
        return E_FAIL;
    }
    HRESULT MapPropertyToPage(DISPID, CLSID* clsid) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, clsid);
        *clsid = GUID_NULL;
        // No property page: the CLSID is cleared, and E_NOTIMPL tells the caller to rely on the
        // strings instead.
        return E_NOTIMPL;
    }
    HRESULT GetPredefinedStrings(DISPID id, CALPOLESTR* strings, CADWORD* cookies) noexcept override {
        RETURN_HR_IF(E_POINTER, !strings || !cookies);
        *strings = {};
        *cookies = {};
        RETURN_HR_IF(E_NOTIMPL, id != dispid::filter_position);
        constexpr ULONG n = std::size(k_choices);
        // The arrays and each string come from CoTaskMemAlloc because, under
        // IPerPropertyBrowsing's rules, the caller frees them with CoTaskMemFree.
        auto* texts = static_cast<LPOLESTR*>(CoTaskMemAlloc(n * sizeof(LPOLESTR)));
        auto* keys = static_cast<DWORD*>(CoTaskMemAlloc(n * sizeof(DWORD)));
        bool ok = texts && keys;
        for (ULONG i = 0; ok && i < n; ++i) {
            std::size_t len = platform::wide_length(k_choices[i].text) + 1;
            texts[i] = static_cast<LPOLESTR>(CoTaskMemAlloc(len * sizeof(OLECHAR)));
            // When one string fails, those already copied are freed and then both arrays below, so
            // the outputs stay empty and nothing is left allocated.
            if (!texts[i]) {
                for (ULONG j = 0; j < i; ++j) CoTaskMemFree(texts[j]);
                ok = false;
                break;
            }
            // len includes the terminator, so each copy ends with a null character.
            std::memcpy(texts[i], k_choices[i].text, len * sizeof(OLECHAR));
            // The cookie for entry i is 100 + i: "Open" gets 100 and "Empty" gets 104.
            keys[i] = k_cookie_base + i;
        }
        if (!ok) {
            CoTaskMemFree(texts);
            CoTaskMemFree(keys);
            return E_OUTOFMEMORY;
        }
        *strings = {n, texts};
        *cookies = {n, keys};
        return S_OK;
    }
    HRESULT GetPredefinedValue(DISPID id, DWORD cookie, VARIANT* out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        VariantInit(out);
        RETURN_HR_IF(E_NOTIMPL, id != dispid::filter_position);
        // The lower-bound test comes first so the unsigned subtraction cannot wrap: cookie 104
        // gives entry 4 and value 0, while cookies 99 and 105 are refused.
        RETURN_HR_IF(E_INVALIDARG, cookie < k_cookie_base || cookie - k_cookie_base >= std::size(k_choices));
        out->vt = VT_I4;
        out->lVal = k_choices[cookie - k_cookie_base].value;
        return S_OK;
    }
};

}  // namespace

HRESULT new_filter(IVsFilter** out) noexcept { return out_view<CFilter>(out, the_instrument().filter); }

}  // namespace vsrec
