// Named parameters: numbers with a unit and a range that check and format values
// themselves (the host parameter interface) and report changes through
// IMipParameterEvents as well as IPropertyNotifySink.
#include <cmath>

#include "host_object.h"
#include "objects.h"
#include "values.h"

namespace vsrec {
namespace {

using host_contract::E_VALUE_NOT_CONVERTIBLE;
using host_contract::E_VALUE_NOT_IN_LIST;

bool is_blank(char16_t c) noexcept { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

class CParameter final : public host_object<CParameter, parameter_state, IMipParameter> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Parameter";
    using host_object::host_object;

    sink_list* other_sinks() noexcept { return &state().events; }

    HRESULT get_Value(VARIANT* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        VariantInit(p);
        try {
            const parameter_view now = view();
            RETURN_IF_FAILED(check_present(now));
            p->vt = VT_R8;
            p->dblVal = now.value;
            return S_OK;
        }
        CATCH_RETURN()
    }
    HRESULT put_Value(VARIANT v) noexcept override { return set_from(v); }
    HRESULT get_DisplayString(BSTR* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        try {
            const parameter_view now = view();
            RETURN_IF_FAILED(check_present(now));
            return out_bstr(p, display_text(now, now.value));
        }
        CATCH_RETURN()
    }
    HRESULT put_DisplayString(BSTR v) noexcept override { return set_from(platform::bstr_variant_view(v)); }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, read(state().name)); }
    HRESULT get_Unit(BSTR* p) noexcept override { return out_bstr(p, read(state().unit)); }
    HRESULT get_Minimum(double* p) noexcept override { return out_value(p, read(state().minimum)); }
    HRESULT get_Maximum(double* p) noexcept override { return out_value(p, read(state().maximum)); }
    HRESULT get_Default(double* p) noexcept override { return out_value(p, read(state().default_value)); }
    HRESULT get_Decimals(LONG* p) noexcept override { return out_value(p, read(state().decimals)); }
    HRESULT get_ReadOnly(VARIANT_BOOL* p) noexcept override { return out_value(p, VARIANT_FALSE); }
    HRESULT get_Description(BSTR* p) noexcept override { return out_bstr(p, read(state().description)); }
    HRESULT Reset() noexcept override {
        try {
            const parameter_view now = view();
            RETURN_IF_FAILED(check_present(now));
            return store_value(now.default_value);
        }
        CATCH_RETURN()
    }
    HRESULT Validate(VARIANT v) noexcept override {
        try {
            double d = 0;
            return check(view(), v, d);
        }
        CATCH_RETURN()
    }
    HRESULT FormatValue(VARIANT v, BSTR* display) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, display);
        *display = nullptr;
        try {
            const parameter_view now = view();
            double d = 0;
            HRESULT status = check(now, v, d);
            if (FAILED(status)) return status;
            return out_bstr(display, display_text(now, d));
        }
        CATCH_RETURN()
    }

private:
    parameter_view view() const {
        std::lock_guard lock(state_mutex());
        return parameter_view(state());
    }

    HRESULT check_present(const parameter_view& now) const noexcept {
        if (!now.removed) return S_OK;
        try {
            return fail(E_FAIL, u"The parameter " + now.name + u" is no longer available");
        }
        CATCH_RETURN()
    }

    // The status of a value: a number (a text may carry the unit after it) inside the range.
    static HRESULT check(const parameter_view& now, const VARIANT& value, double& out) {
        const VARIANT* v = &value;
        if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
        if (v->vt == VT_BSTR) {
            std::u16string text(platform::bstr_view(v->bstrVal));
            while (!text.empty() && is_blank(text.back())) text.pop_back();
            const std::u16string& unit = now.unit;
            if (!unit.empty() && text.size() > unit.size() &&
                platform::equals_nocase(std::u16string_view(text).substr(text.size() - unit.size()), unit))
                text.resize(text.size() - unit.size());
            platform::unique_variant number;
            number.vt = VT_BSTR;
            number.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            RETURN_HR_IF_NULL(E_OUTOFMEMORY, number.bstrVal);
            if (FAILED(to_double(number, out))) return E_VALUE_NOT_CONVERTIBLE;
        } else if (v->vt == VT_EMPTY || v->vt == VT_NULL || v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN ||
                   (v->vt & VT_ARRAY) || FAILED(to_double(*v, out))) {
            return E_VALUE_NOT_CONVERTIBLE;
        }
        if (!std::isfinite(out) || out < now.minimum || out > now.maximum) return E_VALUE_NOT_IN_LIST;
        return S_OK;
    }

    HRESULT set_from(const VARIANT& v) noexcept {
        try {
            const parameter_view now = view();
            RETURN_IF_FAILED(check_present(now));
            double d = 0;
            HRESULT status = check(now, v, d);
            if (status == E_VALUE_NOT_CONVERTIBLE)
                return fail(status, now.name + u" takes a number" + (now.unit.empty() ? u"" : u" in " + now.unit));
            if (status == E_VALUE_NOT_IN_LIST)
                return fail(status, now.name + u" must lie between " + display_text(now, now.minimum) + u" and " +
                                        display_text(now, now.maximum));
            RETURN_IF_FAILED(status);
            return store_value(d);
        }
        CATCH_RETURN()
    }

    HRESULT store_value(double d) noexcept {
        {
            std::lock_guard lock(state_mutex());
            state().value = d;
        }
        raise([](const parameter_state& p) { notify_changed(p); });
        return S_OK;
    }
};

class CParameters final : public host_object<CParameters, piece, IVsParameters> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Parameters";
    using host_object::host_object;

    HRESULT get_Item(VARIANT index, IMipParameter** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        auto parameter = item_of(index, the_instrument().parameters);
        if (!parameter) return fail(DISP_E_BADINDEX, u"No such parameter");
        return new_parameter(std::move(parameter), p);
    }
    HRESULT get_Count(LONG* p) noexcept override { return out_value(p, count_of(the_instrument().parameters)); }
};

}  // namespace

void notify_changed(const parameter_state& p) noexcept {
    p.changed(host_contract::DISPID_MipParameterValue);
    fire_dispatch_event(p.events, host_contract::DISPID_MipParameterChanged);
}

parameter_view::parameter_view(const parameter_state& p)
    : name(p.name), unit(p.unit), value(p.value), minimum(p.minimum), maximum(p.maximum),
      default_value(p.default_value), decimals(p.decimals), removed(p.removed) {}

std::u16string display_text(const parameter_view& p, double value) {
    const double scale = std::pow(10.0, p.decimals);
    std::u16string text = number_text(std::round(value * scale) / scale);
    if (!p.unit.empty()) text += u" " + p.unit;
    return text;
}

HRESULT new_parameters(IVsParameters** out) noexcept {
    return out_view<CParameters>(out, the_instrument().parameters_collection);
}
HRESULT new_parameter(std::shared_ptr<parameter_state> state, IMipParameter** out) noexcept {
    return out_view<CParameter>(out, std::move(state));
}

}  // namespace vsrec
