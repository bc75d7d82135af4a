// Acquisition settings with the remaining value kinds (a 16-bit integer, a single-precision
// number, currency, a date, a string array, a two-dimensional array, a font and a picture),
// a thermometer with no connection points, and a lamp whose connection point refuses sinks.
#include <cmath>

#include "host_object.h"
#include "objects.h"
#include "platform/owners.h"
#include "values.h"

namespace vsrec {
namespace {

// Labels checks this once and Pattern checks it for each of its two dimensions, so a pattern holds
// at most 64 × 64 = 4096 numbers.
constexpr LONG k_max_array = 64;  // elements per dimension of Labels and Pattern

// A property of an object, read late-bound (the font or picture a client hands in).
HRESULT read_member(IDispatch* from, const char16_t* name, VARTYPE vt, VARIANT* out) {
    // The name is looked up on each call, so any object with a readable property of that name will
    // do, not only the platform's own classes.
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    RETURN_IF_FAILED(from->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    DISPPARAMS none{};
    platform::unique_variant got;
    // Only a property get with no arguments is made. A failure in the lookup or in the call is
    // returned as is, and `out` is left untouched.
    RETURN_IF_FAILED(from->Invoke(id, IID_NULL, 0x0400, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr));
    VariantInit(out);
    // `out` was just initialised, so the conversion writes into an empty variant. For example, a
    // Size of VT_I4 12 comes back as VT_R8 12.0, and a text that cannot be converted fails with
    // the conversion's own code.
    return VariantChangeType(out, &got, 0, vt);
}

// Late-bound callers often pass parameters as a by-reference variant. Only that one level is
// followed. A null pvarVal, or any other type, returns the variant itself.
const VARIANT& deref(const VARIANT& v) noexcept {
    return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v;
}

// The array is found whether it is passed by value or by reference, including inside a
// by-reference variant. The returned pointer is borrowed from `value` and is not owned. Anything
// that is not an array gives nullptr, which the callers treat as a type mismatch.
SAFEARRAY* array_of(const VARIANT& value) noexcept {
    const VARIANT& v = deref(value);
    if (!(v.vt & VT_ARRAY)) return nullptr;
    return (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
}

// Every element of an array, in memory order, converted to `vt`.
HRESULT convert_elements(SAFEARRAY* psa, VARTYPE vt, std::vector<platform::unique_variant>& out) {
    // The element type is read from the array itself, so arrays of variants and typed arrays such
    // as VT_R8 or VT_BSTR are both accepted.
    VARTYPE element = VT_EMPTY;
    RETURN_IF_FAILED(SafeArrayGetVartype(psa, &element));
    // Records and object elements are refused before the data is touched, because a plain element
    // copy into a variant cannot stand for them.
    RETURN_HR_IF(DISP_E_TYPEMISMATCH, element == VT_RECORD || element == VT_DISPATCH || element == VT_UNKNOWN);
    // The element count is the product over all dimensions. For example, bounds 0..2 and 1..4 give
    // 3 × 4 = 12.
    std::size_t count = 1;
    for (UINT d = 1; d <= SafeArrayGetDim(psa); ++d) {
        LONG lo = 0, hi = -1;
        RETURN_IF_FAILED(SafeArrayGetLBound(psa, d, &lo));
        RETURN_IF_FAILED(SafeArrayGetUBound(psa, d, &hi));
        count *= static_cast<std::size_t>(hi - lo + 1);
    }
    void* data = nullptr;
    // The data stays locked until SafeArrayUnaccessData below, which runs on every path out of the
    // loop, including a conversion failure.
    RETURN_IF_FAILED(SafeArrayAccessData(psa, &data));
    HRESULT hr = S_OK;
    // `out` is replaced by `count` empty variants. The loop stops at the first failed conversion
    // and returns that code, so the elements after it stay empty.
    out = std::vector<platform::unique_variant>(count);
    for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        // Each element sits cbElements bytes after the previous one, so elements are visited in
        // the array's memory order, whatever the number of dimensions.
        const void* at = static_cast<const unsigned char*>(data) + i * psa->cbElements;
        if (element == VT_VARIANT) {
            hr = VariantChangeType(&out[i], static_cast<const VARIANT*>(at), 0, vt);
        } else {
            // A typed element is copied into the union of a temporary variant so that
            // VariantChangeType can convert it. At most 8 bytes are copied. A BSTR element copies
            // only its pointer, and the temporary is never cleared, so the array keeps ownership
            // of the string.
            VARIANT e;
            VariantInit(&e);
            e.vt = element;
            std::memcpy(&e.llVal, at, std::min<std::size_t>(psa->cbElements, sizeof e.llVal));
            // A DECIMAL is 16 bytes and fills the whole variant, so it cannot be rebuilt from the
            // 8 bytes copied, and it is refused.
            if (element == VT_DECIMAL) hr = DISP_E_TYPEMISMATCH;
            else hr = VariantChangeType(&out[i], &e, 0, vt);
        }
    }
    (void)SafeArrayUnaccessData(psa);
    return hr;
}

// A font or a picture: a value its owner holds whole, so an edit tells the owner's sinks too;
// its IDispatch is also the standard dispatch interface `DispIid` of its kind.
template <class Derived, class State, class I, const IID& DispIid>
class object_value : public host_object<Derived, State, I> {
public:
    using host_object<Derived, State, I>::host_object;

    // Besides the object's own interfaces, a query for the standard dispatch IID of its kind
    // returns the same IDispatch, with a reference added for the caller.
    HRESULT query_extra(REFIID riid, void** ppv) noexcept {
        if (riid != DispIid) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(static_cast<I*>(this));
        this->AddRef();
        return S_OK;
    }

protected:
    template <class F>
    HRESULT change(F&& edit, DISPID id) {
        {
            // The edit runs under the shared state lock. Sinks are told only after the lock is
            // released, so they run without holding it.
            std::lock_guard lock(state_mutex());
            edit(this->state().value);
        }
        // Each change is told twice: once to the font or picture's own sinks by `id`, and once to
        // its owner, which reports its Font or Picture property as changed.
        this->raise([id](const auto& piece) {
            piece.changed(id);
            piece.owner_changed();
        });
        return S_OK;
    }
};

class CFont final : public object_value<CFont, font_state, IVsFont, IID_IFontDisp> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Font";
    using object_value::object_value;

    HRESULT get_Name(BSTR* p) noexcept override {
        try {
            return out_bstr(p, read(state().value.name));
        }
        CATCH_RETURN()
    }
    HRESULT put_Name(BSTR v) noexcept override {
        try {
            return change([&](font_value& f) { f.name = platform::bstr_view(v); }, dispid::font_name);
        }
        CATCH_RETURN()
    }
    HRESULT get_Size(double* p) noexcept override { return out_value(p, read(state().value.size)); }
    HRESULT put_Size(double v) noexcept override {
        // The test is written negated so that NaN, which fails every comparison, is refused along
        // with values out of range.
        if (!(v >= 1 && v <= 400)) return fail(E_INVALIDARG, u"Font sizes lie between 1 and 400 points");
        return change([&](font_value& f) { f.size = v; }, dispid::font_size);
    }
    HRESULT get_Bold(VARIANT_BOOL* p) noexcept override {
        return out_value(p, to_variant_bool(read(state().value.bold)));
    }
    HRESULT put_Bold(VARIANT_BOOL v) noexcept override {
        return change([&](font_value& f) { f.bold = v != 0; }, dispid::font_bold);
    }
};

class CPicture final : public object_value<CPicture, picture_state, IVsPicture, IID_IPictureDisp> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Picture";
    using object_value::object_value;

    HRESULT get_Width(LONG* p) noexcept override { return out_value(p, read(state().value.width)); }
    HRESULT put_Width(LONG v) noexcept override {
        if (v < 0 || v > 65535) return fail(E_INVALIDARG, u"Picture sizes lie between 0 and 65535 pixels");
        return change([&](picture_value& pv) { pv.width = v; }, dispid::picture_width);
    }
    HRESULT get_Height(LONG* p) noexcept override { return out_value(p, read(state().value.height)); }
    HRESULT put_Height(LONG v) noexcept override {
        if (v < 0 || v > 65535) return fail(E_INVALIDARG, u"Picture sizes lie between 0 and 65535 pixels");
        return change([&](picture_value& pv) { pv.height = v; }, dispid::picture_height);
    }
    HRESULT get_Source(BSTR* p) noexcept override {
        try {
            return out_bstr(p, read(state().value.source));
        }
        CATCH_RETURN()
    }
    HRESULT put_Source(BSTR v) noexcept override {
        try {
            return change([&](picture_value& pv) { pv.source = platform::bstr_view(v); }, dispid::picture_source);
        }
        CATCH_RETURN()
    }
};

class CAcquisition final : public host_object<CAcquisition, acquisition_state, IVsAcquisition> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Acquisition";
    using host_object::host_object;

    HRESULT get_Averages(VARIANT* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        VariantInit(p);
        p->vt = VT_I2;
        p->iVal = read(state().averages);
        return S_OK;
    }
    HRESULT put_Averages(VARIANT v) noexcept override {
        platform::unique_variant n;
        // Any value that converts to a 16-bit integer is accepted. For example, the text "16"
        // becomes 16. A value of 1001 converts but fails the range check. A value of 40000
        // overflows the conversion and gets the first message.
        const HRESULT hr = VariantChangeType(&n, &deref(v), 0, VT_I2);
        if (FAILED(hr)) return fail(hr, u"Averages takes a whole number from 1 to 1000");
        if (n.iVal < 1 || n.iVal > 1000) return fail(E_INVALIDARG, u"Averages must lie between 1 and 1000");
        return store(state().averages, n.iVal, dispid::acquisition_averages);
    }
    HRESULT get_Zoom(float* p) noexcept override { return out_value(p, read(state().zoom)); }
    HRESULT put_Zoom(float v) noexcept override {
        // Written negated so that NaN is refused too.
        if (!(v >= 0.5f && v <= 10.0f)) return fail(E_INVALIDARG, u"Zoom must lie between 0.5 and 10");
        return store(state().zoom, v, dispid::acquisition_zoom);
    }
    HRESULT get_Cost(CY* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        // CY holds currency as an integer scaled by 10,000, so 1.5 is stored and returned as
        // 15000.
        p->int64 = read(state().cost);
        return S_OK;
    }
    HRESULT put_Cost(CY v) noexcept override {
        if (v.int64 < 0) return fail(E_INVALIDARG, u"Cost cannot be negative");
        return store(state().cost, v.int64, dispid::acquisition_cost);
    }
    HRESULT get_StartTime(VARIANT* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        VariantInit(p);
        p->vt = VT_DATE;
        p->date = read(state().start_time);
        return S_OK;
    }
    HRESULT put_StartTime(VARIANT v) noexcept override {
        platform::unique_variant d;
        // Both a failed conversion and a NaN or infinite day number are refused with the same
        // type-mismatch error.
        if (FAILED(VariantChangeType(&d, &deref(v), 0, VT_DATE)) || !std::isfinite(d.date))
            return fail(DISP_E_TYPEMISMATCH, u"StartTime takes a date");
        return store(state().start_time, d.date, dispid::acquisition_start_time);
    }
    HRESULT get_Labels(VARIANT* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        VariantInit(p);
        try {
            std::vector<std::u16string> labels;
            LONG lower = 0;
            {
                std::lock_guard lock(state_mutex());
                labels = state().labels;
                lower = state().labels_lower;
            }
            // The lower bound that was put is kept. For example, a list put with bounds 1..3 comes
            // back with bounds 1..3, not 0..2. `psa` owns the array until it is released into `p`,
            // so a failed string allocation frees it.
            platform::unique_safearray psa(SafeArrayCreateVector(VT_BSTR, lower, static_cast<ULONG>(labels.size())));
            RETURN_HR_IF_NULL(E_OUTOFMEMORY, psa.get());
            auto* items = static_cast<BSTR*>(psa.get()->pvData);
            for (std::size_t i = 0; i < labels.size(); ++i) {
                items[i] = SysAllocStringLen(labels[i].data(), static_cast<UINT>(labels[i].size()));
                RETURN_HR_IF_NULL(E_OUTOFMEMORY, items[i]);
            }
            p->vt = VT_ARRAY | VT_BSTR;
            p->parray = psa.release();
            return S_OK;
        }
        CATCH_RETURN()
    }
    HRESULT put_Labels(VARIANT v) noexcept override {
        try {
            SAFEARRAY* psa = array_of(v);
            LONG lo = 0, hi = -1;
            std::vector<platform::unique_variant> items;
            // Every check ends in the same message. Bounds 0..63 (64 texts) pass, and bounds 0..64
            // (65 texts) fail the `hi - lo >= k_max_array` test.
            if (!psa || SafeArrayGetDim(psa) != 1 || FAILED(SafeArrayGetLBound(psa, 1, &lo)) ||
                FAILED(SafeArrayGetUBound(psa, 1, &hi)) || hi < lo || hi - lo >= k_max_array ||
                FAILED(convert_elements(psa, VT_BSTR, items)))
                return fail(DISP_E_TYPEMISMATCH, u"Labels takes a list of 1 to 64 texts");
            std::vector<std::u16string> labels;
            for (const auto& item : items) labels.emplace_back(platform::bstr_view(item.bstrVal));
            {
                std::lock_guard lock(state_mutex());
                // The new list is swapped in, and sinks hear the Labels DISPID after the lock is
                // released.
                state().labels.swap(labels);
                state().labels_lower = lo;
            }
            changed(dispid::acquisition_labels);
            return S_OK;
        }
        CATCH_RETURN()
    }
    HRESULT get_Pattern(VARIANT* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        VariantInit(p);
        try {
            pattern_value pattern;
            {
                std::lock_guard lock(state_mutex());
                pattern = state().pattern;
            }
            // pattern.bounds holds the two SAFEARRAYBOUNDs that put_Pattern recorded, so the array
            // comes back with the same sizes and lower bounds.
            SAFEARRAY* psa = SafeArrayCreate(VT_R8, 2, pattern.bounds.data());
            RETURN_HR_IF_NULL(E_OUTOFMEMORY, psa);
            const std::size_t count = std::size_t(pattern.bounds[0].cElements) * pattern.bounds[1].cElements;
            // The items are kept in the memory order that convert_elements produced, so one block
            // copy restores the layout. At most `count` items are copied, even if the vector holds
            // more.
            std::memcpy(psa->pvData, pattern.items.data(), std::min(count, pattern.items.size()) * sizeof(double));
            p->vt = VT_ARRAY | VT_R8;
            p->parray = psa;
            return S_OK;
        }
        CATCH_RETURN()
    }
    HRESULT put_Pattern(VARIANT v) noexcept override {
        try {
            SAFEARRAY* psa = array_of(v);
            pattern_value pattern;
            bool ok = psa && SafeArrayGetDim(psa) == 2;
            for (UINT d = 1; ok && d <= 2; ++d) {
                LONG lo = 0, hi = -1;
                // Each dimension must hold 1 to 64 elements. For example, bounds 0..7 by 1..64
                // give a pattern of 8 × 64.
                ok = SUCCEEDED(SafeArrayGetLBound(psa, d, &lo)) && SUCCEEDED(SafeArrayGetUBound(psa, d, &hi)) &&
                     hi >= lo && hi - lo < k_max_array;
                // The bound is stored as {cElements, lLbound} even for a dimension that failed,
                // but in that case the function returns before the pattern is used.
                pattern.bounds[d - 1] = {static_cast<ULONG>(hi - lo + 1), lo};
            }
            std::vector<platform::unique_variant> items;
            if (!ok || FAILED(convert_elements(psa, VT_R8, items)))
                return fail(DISP_E_TYPEMISMATCH, u"Pattern takes a two-dimensional array of numbers, up to 64 by 64");
            pattern.items.clear();
            for (const auto& item : items) pattern.items.push_back(item.dblVal);
            {
                std::lock_guard lock(state_mutex());
                std::swap(state().pattern, pattern);
            }
            changed(dispid::acquisition_pattern);
            return S_OK;
        }
        CATCH_RETURN()
    }
    // The font returned is a CFont over the acquisition's own font state. Edits through it change
    // that state and also reach this object's sinks through owner_changed.
    HRESULT get_Font(IDispatch** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        IVsFont* font = nullptr;
        RETURN_IF_FAILED(out_view<CFont>(&font, state().font));
        *p = font;
        return S_OK;
    }
    // A put and a putref both copy the values out of the object. Neither one keeps a reference to
    // the object handed in.
    HRESULT put_Font(IDispatch* v) noexcept override { return take_font(v); }
    HRESULT putref_Font(IDispatch* v) noexcept override { return take_font(v); }
    HRESULT get_Picture(IDispatch** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        IVsPicture* picture = nullptr;
        RETURN_IF_FAILED(out_view<CPicture>(&picture, state().picture));
        *p = picture;
        return S_OK;
    }
    HRESULT put_Picture(IDispatch* v) noexcept override { return take_picture(v); }
    HRESULT putref_Picture(IDispatch* v) noexcept override { return take_picture(v); }

private:
    // The instrument keeps its own font and picture: one handed in is copied.
    HRESULT take_font(IDispatch* from) noexcept {
        try {
            if (!from) return fail(E_INVALIDARG, u"Font takes a font object");
            platform::unique_variant name, size, bold;
            // All three properties are read and converted before anything changes, so an object
            // missing one of them leaves the font as it was.
            if (FAILED(read_member(from, u"Name", VT_BSTR, &name)) ||
                FAILED(read_member(from, u"Size", VT_R8, &size)) || FAILED(read_member(from, u"Bold", VT_BOOL, &bold)))
                return fail(DISP_E_TYPEMISMATCH, u"Font takes an object with Name, Size and Bold");
            if (!(size.dblVal >= 1 && size.dblVal <= 400))
                return fail(E_INVALIDARG, u"Font sizes lie between 1 and 400 points");
            {
                std::lock_guard lock(state_mutex());
                // The name, size and bold values replace the old ones in a single assignment under
                // the lock.
                state().font->value = {std::u16string(platform::bstr_view(name.bstrVal)), size.dblVal,
                                       bold.boolVal != 0};
            }
            // DISPID_UNKNOWN tells the font's sinks that more than one property may have changed.
            // The acquisition's sinks then hear the Font DISPID.
            raise([](const acquisition_state& a) {
                a.font->changed(DISPID_UNKNOWN);
                a.changed(dispid::acquisition_font);
            });
            return S_OK;
        }
        CATCH_RETURN()
    }
    HRESULT take_picture(IDispatch* from) noexcept {
        try {
            if (!from) return fail(E_INVALIDARG, u"Picture takes a picture object");
            platform::unique_variant width, height, source;
            // Width and Height are converted to 32-bit integers before the range check, so a value
            // such as 640.0 is accepted as 640.
            if (FAILED(read_member(from, u"Width", VT_I4, &width)) ||
                FAILED(read_member(from, u"Height", VT_I4, &height)) ||
                FAILED(read_member(from, u"Source", VT_BSTR, &source)))
                return fail(DISP_E_TYPEMISMATCH, u"Picture takes an object with Width, Height and Source");
            if (width.lVal < 0 || width.lVal > 65535 || height.lVal < 0 || height.lVal > 65535)
                return fail(E_INVALIDARG, u"Picture sizes lie between 0 and 65535 pixels");
            {
                std::lock_guard lock(state_mutex());
                state().picture->value = {width.lVal, height.lVal, std::u16string(platform::bstr_view(source.bstrVal))};
            }
            // As with the font, the picture's own sinks hear DISPID_UNKNOWN and the acquisition's
            // sinks hear the Picture DISPID.
            raise([](const acquisition_state& a) {
                a.picture->changed(DISPID_UNKNOWN);
                a.changed(dispid::acquisition_picture);
            });
            return S_OK;
        }
        CATCH_RETURN()
    }
};

// No IConnectionPointContainer: nobody can watch it.
class CThermometer final : public platform::implements<CThermometer, platform::dual<IVsThermometer>,
                                                       platform::supports_error_info<IVsThermometer>> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Thermometer";
    // The thermometer shares the instrument's state directly, without a host_object, so it offers
    // no connection points.
    explicit CThermometer(std::shared_ptr<thermometer_state> state) noexcept : state_(std::move(state)) {}

    HRESULT get_Celsius(double* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        std::lock_guard lock(state_mutex());
        *p = state_->celsius;
        return S_OK;
    }
    HRESULT put_Celsius(double v) noexcept override {
        // Written negated so that NaN is refused. The error carries this class's source name and
        // interface for rich error information.
        if (!(v >= -273.15 && v <= 1000))
            return platform::raise_error(E_INVALIDARG, u"Temperatures lie between -273.15 and 1000 \u00B0C", source,
                                         uuidof<IVsThermometer>());
        {
            std::lock_guard lock(state_mutex());
            state_->celsius = v;
        }
        state_->changed(dispid::thermometer_celsius);  // heard by no sink; written to the state file
        return S_OK;
    }

private:
    std::shared_ptr<thermometer_state> state_;
};

// Its connection point exists but takes no sink (the lamp's list refuses every Advise).
class CLamp final : public host_object<CLamp, lamp_state, IVsLamp> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Lamp";
    using host_object::host_object;

    HRESULT get_Brightness(LONG* p) noexcept override { return out_value(p, read(state().brightness)); }
    HRESULT put_Brightness(LONG v) noexcept override {
        // Values from 0 to 100 are accepted, both ends included. store records the value and
        // reports the Brightness DISPID.
        if (v < 0 || v > 100) return fail(E_INVALIDARG, u"Brightness lies between 0 and 100");
        return store(state().brightness, v, dispid::lamp_brightness);
    }
};

}  // namespace

// `owner` is weak: once the acquisition's state is gone, a font change tells only the font's own
// sinks.
void font_state::owner_changed() const noexcept {
    if (auto o = owner.lock()) o->changed(dispid::acquisition_font);
}
void picture_state::owner_changed() const noexcept {
    if (auto o = owner.lock()) o->changed(dispid::acquisition_picture);
}

// Each call gives an object over the single instrument's acquisition state, so every such object
// sees and changes the same values.
HRESULT new_acquisition(IVsAcquisition** out) noexcept {
    return out_view<CAcquisition>(out, the_instrument().acquisition);
}
// Like the others, the thermometer object is a view over the instrument's one shared thermometer
// state.
HRESULT new_thermometer(IVsThermometer** out) noexcept {
    return out_view<CThermometer>(out, the_instrument().thermometer);
}
HRESULT new_lamp(IVsLamp** out) noexcept { return out_view<CLamp>(out, the_instrument().lamp); }

}  // namespace vsrec
