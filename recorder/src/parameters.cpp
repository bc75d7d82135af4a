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
        RETURN_IF_FAILED(check_present());
        p->vt = VT_R8;
        p->dblVal = state().value;
        return S_OK;
    }
    HRESULT put_Value(VARIANT v) noexcept override { return set_from(v); }
    HRESULT get_DisplayString(BSTR* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        RETURN_IF_FAILED(check_present());
        try {
            return out_bstr(p, display(state().value));
        }
        CATCH_RETURN()
    }
    HRESULT put_DisplayString(BSTR v) noexcept override {
        VARIANT text;
        VariantInit(&text);
        text.vt = VT_BSTR;
        text.bstrVal = v;
        return set_from(text);
    }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, state().name); }
    HRESULT get_Unit(BSTR* p) noexcept override { return out_bstr(p, state().unit); }
    HRESULT get_Minimum(double* p) noexcept override { return out_value(p, state().minimum); }
    HRESULT get_Maximum(double* p) noexcept override { return out_value(p, state().maximum); }
    HRESULT get_Default(double* p) noexcept override { return out_value(p, state().default_value); }
    HRESULT get_Decimals(LONG* p) noexcept override { return out_value(p, state().decimals); }
    HRESULT get_ReadOnly(VARIANT_BOOL* p) noexcept override { return out_value(p, VARIANT_FALSE); }
    HRESULT get_Description(BSTR* p) noexcept override { return out_bstr(p, state().description); }
    HRESULT Reset() noexcept override {
        RETURN_IF_FAILED(check_present());
        return store_value(state().default_value);
    }
    HRESULT Validate(VARIANT v) noexcept override {
        double d = 0;
        return check(v, d);
    }
    HRESULT FormatValue(VARIANT v, BSTR* display_text) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, display_text);
        *display_text = nullptr;
        double d = 0;
        HRESULT status = check(v, d);
        if (FAILED(status)) return status;
        try {
            return out_bstr(display_text, display(d));
        }
        CATCH_RETURN()
    }

private:
    HRESULT check_present() const noexcept {
        if (!state().removed) return S_OK;
        try {
            return fail(E_FAIL, u"The parameter " + state().name + u" is no longer available");
        }
        CATCH_RETURN()
    }

    // The status of a value: a number (a text may carry the unit after it) inside the range.
    HRESULT check(const VARIANT& value, double& out) const noexcept {
        try {
            const VARIANT* v = &value;
            if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
            if (v->vt == VT_BSTR) {
                std::u16string text(platform::bstr_view(v->bstrVal));
                while (!text.empty() && is_blank(text.back())) text.pop_back();
                const std::u16string& unit = state().unit;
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
            if (!std::isfinite(out) || out < state().minimum || out > state().maximum) return E_VALUE_NOT_IN_LIST;
            return S_OK;
        }
        CATCH_RETURN()
    }

    std::u16string display(double v) const { return display_text(state(), v); }

    HRESULT set_from(const VARIANT& v) noexcept {
        RETURN_IF_FAILED(check_present());
        try {
            double d = 0;
            HRESULT status = check(v, d);
            if (status == E_VALUE_NOT_CONVERTIBLE)
                return fail(status, state().name + u" takes a number" + (state().unit.empty() ? u"" : u" in " + state().unit));
            if (status == E_VALUE_NOT_IN_LIST)
                return fail(status, state().name + u" must lie between " + display(state().minimum) + u" and " +
                                        display(state().maximum));
            RETURN_IF_FAILED(status);
            return store_value(d);
        }
        CATCH_RETURN()
    }

    HRESULT store_value(double d) noexcept {
        state().value = d;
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
        const auto& parameters = the_instrument().parameters;
        std::ptrdiff_t at = find_item(index, parameters);
        if (at < 0) return fail(DISP_E_BADINDEX, u"No such parameter");
        return new_parameter(parameters[static_cast<std::size_t>(at)], p);
    }
    HRESULT get_Count(LONG* p) noexcept override { return out_value(p, the_instrument().parameters.size()); }
};

}  // namespace

void notify_changed(const parameter_state& p) noexcept {
    p.changed(dispid::parameter_value);
    fire_dispatch_event(p.events, host_contract::DISPID_MipParameterChanged);
}

std::u16string display_text(const parameter_state& p, double value) {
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
