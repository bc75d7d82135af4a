// Attributes as host parameters: the value with the attribute's own format and unit, range
// checks with the contract's two statuses, and IMipParameterEvents (1 when the value changes,
// 2 when the range, unit or format does, 3 when the parameter object itself ends).
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "change_queue.h"
#include "objects.h"
#include "platform/live_enum_variant.h"
#include "platform/out_params.h"
#include "platform/strings.h"
#include "platform/variant.h"

namespace vstango {
namespace {

using host_contract::E_VALUE_NOT_CONVERTIBLE;
using host_contract::E_VALUE_NOT_IN_LIST;

// A device's printf-style format, taken apart so that no text from the device is ever used
// as a format itself: the literal text around one conversion of a number.
struct number_format {
    std::string before, after;
    std::string prefix;   // "%" flags width precision, without the conversion
    char conversion = 0;  // 'f', 'e', 'g', 'd', ... or 0 when the format has none
    int precision = -1;
};

// Walks the text once, keeping literal characters and turning each "%%" into '%', up to the first
// conversion. For example "%6.2f mA" gives before "", prefix "%6.2", conversion 'f', precision 2
// and after " mA". Text with no conversion at all returns an empty format, so its literal text is
// dropped as well.
number_format parse_format(const std::string& text) {
    number_format f;
    std::size_t i = 0;
    std::string literal;
    for (; i < text.size(); ++i) {
        if (text[i] != '%') {
            literal += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::string prefix = "%";
        while (j < text.size() && std::string_view("-+ #0").find(text[j]) != std::string_view::npos)
            prefix += text[j++];
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && prefix.size() < 8)
            prefix += text[j++];
        int precision = -1;
        if (j < text.size() && text[j] == '.') {
            prefix += text[j++];
            precision = 0;
            // Precision digits are read only while the value is under 100, so ".123" stops at 123;
            // any further digit then fails the conversion test below.
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && precision < 100)
                precision = precision * 10 + (text[j] - '0'), prefix += text[j++];
        }
        while (j < text.size() && (text[j] == 'l' || text[j] == 'h'))
            ++j;  // length modifiers: the host chooses its own
        // A missing or unknown conversion letter gives an empty format, and callers then fall back
        // to "%.15g" with no literal text.
        if (j >= text.size() || std::string_view("dieEfFgGxXo").find(text[j]) == std::string_view::npos) return {};
        f.before = literal;
        f.prefix = prefix;
        f.conversion = text[j];
        f.precision = precision;
        i = j;
        literal.clear();
        // Collects the trailing literal text, where "%%" still stands for a single '%'.
        for (++i; i < text.size(); ++i) {
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
            else if (text[i] == '%') return {};  // a second conversion: not a format the host follows
            literal += text[i];
        }
        f.after = literal;
        return f;
    }
    return {};
}

// Only spaces are trimmed, not tabs. This removes the padding that a width such as "%6.2f" puts
// around the number.
std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    return s.substr(start);
}

// Rebuilds a format for snprintf from the checked prefix and conversion only, so the device's own
// text never reaches snprintf as a format. Output that does not fit the 512-byte buffer is
// truncated by snprintf.
std::string format_number(const attribute_info& a, double value) {
    const number_format f = parse_format(a.display_format);
    char buffer[512];
    if (f.conversion == 0) {
        // Without a usable format the number alone is printed, with no literal text around it and
        // no trim.
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
        return buffer;
    }
    // Integer conversions round the double to the nearest integer (halves away from zero, so 2.5
    // prints as 3) and print it with "ll" so the argument matches a long long.
    if (std::string_view("dixXo").find(f.conversion) != std::string_view::npos) {
        const std::string prefix = f.prefix + "ll" + f.conversion;
        std::snprintf(buffer, sizeof buffer, prefix.c_str(), static_cast<long long>(std::llround(value)));
    } else {
        const std::string prefix = f.prefix + f.conversion;
        std::snprintf(buffer, sizeof buffer, prefix.c_str(), value);
    }
    // Worked example: "%6.2f mA" with 3.14159 prints "  3.14", adds " mA" and trims to "3.14 mA".
    return trim(f.before + buffer + f.after);
}

bool is_blank(char16_t c) noexcept { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The status of a value for an attribute, and the value as the attribute's automation type.
HRESULT check(const attribute_info& a, const VARIANT& given, VARIANT& value) {
    const VARIANT* v = &given;
    // Only one level of a by-reference VARIANT is followed.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    // Empty, null and object values are refused before any conversion is tried.
    if (v->vt == VT_EMPTY || v->vt == VT_NULL || v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN)
        return E_VALUE_NOT_CONVERTIBLE;
    // Non-scalar attributes need an array, which is copied as given with no check on its elements.
    if (a.shape.format != Tango::SCALAR) {
        if (!(v->vt & VT_ARRAY)) return E_VALUE_NOT_CONVERTIBLE;
        return VariantCopy(&value, v);
    }
    if (v->vt & VT_ARRAY) return E_VALUE_NOT_CONVERTIBLE;
    // An exact, case-sensitive label match gives that label's index. With labels {"OFF","ON"},
    // "ON" gives 1. Any other value, text included, is converted to a number and must be a valid
    // index, so 5 gives E_VALUE_NOT_IN_LIST.
    if (a.is_enumeration()) {
        if (v->vt == VT_BSTR) {
            const std::string text = platform::utf16_to_utf8(platform::bstr_view(v->bstrVal));
            for (std::size_t i = 0; i < a.labels.size(); ++i)
                if (a.labels[i] == text) {
                    value.vt = VT_I4, value.lVal = static_cast<LONG>(i);
                    return S_OK;
                }
        }
        if (FAILED(VariantChangeType(&value, v, 0, VT_I4))) return E_VALUE_NOT_CONVERTIBLE;
        return value.lVal >= 0 && static_cast<std::size_t>(value.lVal) < a.labels.size() ? S_OK : E_VALUE_NOT_IN_LIST;
    }
    // Attributes that are neither enumerations nor numbers only need to convert to their element
    // type; no range applies to them.
    if (!a.is_number()) {
        return FAILED(VariantChangeType(&value, v, 0, element_vartype(a.shape.data_type))) ? E_VALUE_NOT_CONVERTIBLE
                                                                                           : S_OK;
    }
    // A number, given as a number or as text that may carry the unit after it.
    platform::unique_variant number;
    // Trailing blanks are dropped and then a trailing unit is removed without regard to case, but
    // only when some text is left before it. With unit "mA", "12.5mA " becomes "12.5", while "mA"
    // alone is kept and fails to convert.
    if (v->vt == VT_BSTR) {
        std::u16string text(platform::bstr_view(v->bstrVal));
        while (!text.empty() && is_blank(text.back())) text.pop_back();
        const std::u16string unit = platform::utf8_to_utf16(a.unit);
        if (!unit.empty() && text.size() > unit.size() &&
            platform::equals_nocase(std::u16string_view(text).substr(text.size() - unit.size()), unit))
            text.resize(text.size() - unit.size());
        platform::unique_variant stripped;
        stripped.vt = VT_BSTR;
        stripped.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, stripped.bstrVal);
        if (FAILED(VariantChangeType(&number, &stripped, 0, VT_R8))) return E_VALUE_NOT_CONVERTIBLE;
    } else if (FAILED(VariantChangeType(&number, v, 0, VT_R8))) {
        return E_VALUE_NOT_CONVERTIBLE;
    }
    const double d = number.dblVal;
    // The range is inclusive at both ends, and NaN or an infinity is always out of range. An
    // infinite bound leaves that side open.
    if (!std::isfinite(d) || d < a.minimum || d > a.maximum) return E_VALUE_NOT_IN_LIST;
    const VARTYPE vt = element_vartype(a.shape.data_type);
    if (vt == VT_VARIANT) {  // 64-bit: the number as it is, R8 (the put takes it exactly or refuses it)
        value.vt = VT_R8, value.dblVal = d;
        return S_OK;
    }
    // Outside the element type's own range (a short given 40000) is outside what it takes.
    return FAILED(VariantChangeType(&value, &number, 0, vt)) ? E_VALUE_NOT_IN_LIST : S_OK;
}

// Each bound is formatted like a value, followed by the unit. With bounds 0 and +inf, format
// "%.1f" and unit "V", this gives "0.0 V and inf".
std::u16string range_text(const attribute_info& a) {
    auto end = [&](double d) {
        return std::isfinite(d) ? format_number(a, d) + (a.unit.empty() ? "" : " " + a.unit)
                                : std::string(d < 0 ? "-inf" : "inf");
    };
    return platform::utf8_to_utf16(end(a.minimum) + " and " + end(a.maximum));
}

class CAttribute final : public platform::implements<CAttribute, platform::dual<IVsTangoAttribute>,
                                                     platform::supports_error_info<IVsTangoAttribute, IMipParameter>,
                                                     IConnectionPointContainer> {
public:
    // The member initializers read device_ and events_, so device_, events_ and events_point_ have
    // to stay declared in that order.
    CAttribute(std::shared_ptr<device_state> device, DISPID id)
        : device_(std::move(device)), id_(id), events_(device_->add_parameter_sinks(id)),
          events_point_(this, *events_) {}
    // The object ends: the sinks still advised through it are told so (Closing), and only they.
    // A device that stops and comes back ends no object: its sinks keep hearing it.
    ~CAttribute() {
        // Only the sinks in this object's own table get the Closing call, not every sink of the
        // attribute.
        events_->for_each<IDispatch>(
            [](IDispatch* sink) { (void)platform::invoke_sink(sink, host_contract::DISPID_MipParameterClosing); });
        // Released here, on the thread that owns the object, whoever holds the table last.
        *events_ = platform::sink_table(IID_IMipParameterEvents);
    }

    // Value is the set point and ReadValue is the value read back. Both go to the device on each
    // call.
    HRESULT get_Value(VARIANT* p) noexcept override { return read(p, value_part::set_point); }
    HRESULT get_ReadValue(VARIANT* p) noexcept override { return read(p, value_part::read); }
    HRESULT put_Value(VARIANT v) noexcept override { return set_from(v); }
    // Formats the set point in the same way as FormatValue, with the unit appended.
    HRESULT get_DisplayString(BSTR* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        try {
            platform::unique_variant value;
            RETURN_IF_FAILED(read(&value, value_part::set_point));
            return platform::out_bstr(p, display_text(*info(), value));
        }
        CATCH_RETURN()
    }
    // Text goes through the same check as put_Value, so text with the unit after it, or a label,
    // is accepted.
    HRESULT put_DisplayString(BSTR v) noexcept override { return set_from(platform::bstr_variant_view(v)); }
    HRESULT get_Name(BSTR* p) noexcept override { return platform::out_bstr(p, info()->wide_name); }
    HRESULT get_Device(BSTR* p) noexcept override { return platform::out_bstr(p, device_->name()); }
    HRESULT get_Unit(BSTR* p) noexcept override {
        try {
            return platform::out_bstr(p, platform::utf8_to_utf16(info()->unit));
        }
        CATCH_RETURN()
    }
    // An infinite bound is reported as plus or minus DBL_MAX, so callers always get a finite
    // double.
    HRESULT get_Minimum(double* p) noexcept override { return platform::out_value(p, bounded(info()->minimum)); }
    HRESULT get_Maximum(double* p) noexcept override { return platform::out_value(p, bounded(info()->maximum)); }
    // Tango keeps no default value: the lower end of the range, or 0.
    HRESULT get_Default(double* p) noexcept override {
        const double minimum = info()->minimum;
        return platform::out_value(p, std::isfinite(minimum) ? minimum : 0.0);
    }
    // The precision of the device format, e.g. 3 for "%.3e". It is 0 when the format has no
    // precision or cannot be used.
    HRESULT get_Decimals(LONG* p) noexcept override {
        const number_format f = parse_format(info()->display_format);
        return platform::out_value(p, f.precision >= 0 ? f.precision : 0);
    }
    HRESULT get_ReadOnly(VARIANT_BOOL* p) noexcept override {
        return platform::out_value(p, platform::to_variant_bool(!info()->is_writable()));
    }
    HRESULT get_Description(BSTR* p) noexcept override {
        try {
            return platform::out_bstr(p, platform::utf8_to_utf16(info()->description));
        }
        CATCH_RETURN()
    }
    // Always fails, and sets error info that names the device.
    HRESULT Reset() noexcept override {
        return platform::raise_error(E_NOTIMPL, u"A Tango attribute has no default value to go back to",
                                     device_->name(), uuidof<IVsTangoAttribute>());
    }
    // Gives only the status of the value: nothing is written and no error info is set.
    HRESULT Validate(VARIANT v) noexcept override {
        try {
            platform::unique_variant value;
            return check(*info(), v, value);
        }
        CATCH_RETURN()
    }
    // Formats a value that is not written: it is checked and converted first, so "ON" or "12.5mA"
    // is shown the way the device's own value would be.
    HRESULT FormatValue(VARIANT v, BSTR* display) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, display);
        *display = nullptr;
        try {
            const auto a = info();
            platform::unique_variant value;
            const HRESULT status = check(*a, v, value);
            if (FAILED(status)) return status;
            return platform::out_bstr(display, display_text(*a, value));
        }
        CATCH_RETURN()
    }

    // The parameter-events point is the only connection point of this object.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) noexcept override {
        return platform::enum_connection_points({&events_point_}, out);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) noexcept override {
        return platform::find_connection_point({&events_point_}, riid, out);
    }

private:
    static double bounded(double d) noexcept { return std::isfinite(d) ? d : (d < 0 ? -DBL_MAX : DBL_MAX); }
    // The attribute description is fetched from the device on each call. Methods that need it more
    // than once keep one copy so that all their steps see the same description.
    std::shared_ptr<const attribute_info> info() const { return device_->attribute(id_); }

    // The out VARIANT is initialized first, so on failure the caller gets it empty.
    HRESULT read(VARIANT* p, value_part part) noexcept {
        RETURN_HR_IF_NULL(E_POINTER, p);
        VariantInit(p);
        try {
            return device_->read(*info(), part, *p);
        }
        CATCH_RETURN()
    }

    // The writable test comes before the value is checked. The two check statuses become errors
    // with a message naming the attribute. Any other failure is returned as it is. Only a value
    // that passes is converted and written.
    HRESULT set_from(const VARIANT& v) noexcept {
        try {
            const auto a = info();
            RETURN_HR_IF(E_ACCESSDENIED, !a->is_writable());
            platform::unique_variant value;
            const HRESULT status = check(*a, v, value);
            if (status == E_VALUE_NOT_CONVERTIBLE)
                return fail(status, a->wide_name + u" takes a value of type " +
                                        platform::utf8_to_utf16(type_name(a->shape.data_type)));
            if (status == E_VALUE_NOT_IN_LIST)
                return fail(status, a->is_enumeration() ? a->wide_name + u" takes one of its labels"
                                                        : a->wide_name + u" must lie between " + range_text(*a));
            RETURN_IF_FAILED(status);
            return device_->write(*a, value);
        }
        CATCH_RETURN()
    }
    HRESULT fail(HRESULT hr, std::u16string_view text) const noexcept {
        return platform::raise_error(hr, text, device_->name(), uuidof<IVsTangoAttribute>());
    }

    std::shared_ptr<device_state> device_;
    DISPID id_;
    parameter_sinks events_;
    platform::connection_point events_point_;
};

// Used by the enumerator for each item it hands out. Each copy it hands out gets its own
// reference, and the item must not be null.
void to_dispatch(IDispatch* item, VARIANT* v) noexcept {
    v->vt = VT_DISPATCH;
    v->pdispVal = item;
    item->AddRef();
}

class CAttributes final : public platform::implements<CAttributes, platform::dual<IVsTangoAttributes>,
                                                      platform::supports_error_info<IVsTangoAttributes>> {
public:
    explicit CAttributes(std::shared_ptr<device_state> device) noexcept : device_(std::move(device)) {}

    // The index can be a name or a DISPID (see attribute_at). Each call makes a new attribute
    // object.
    HRESULT get_Item(VARIANT index, IVsTangoAttribute** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        try {
            const auto a = attribute_at(*device_, index);
            if (!a)
                return platform::raise_error(DISP_E_BADINDEX, u"No such attribute", device_->name(),
                                             uuidof<IVsTangoAttributes>());
            return new_attribute(device_, a->dispid, p);
        }
        CATCH_RETURN()
    }
    HRESULT get_Count(LONG* p) noexcept override { return platform::out_value(p, device_->attributes().size()); }
    // items_ is refilled on every call with a new object for each attribute. The enumerator is
    // built over items_ with this collection's identity.
    HRESULT get__NewEnum(IUnknown** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        try {
            items_.clear();
            for (const auto& a : device_->attributes()) {
                platform::com_ptr<IVsTangoAttribute> item;
                RETURN_IF_FAILED(new_attribute(device_, a->dispid, item.put()));
                items_.emplace_back(item.get());
            }
            using enumerator = platform::CLiveEnumVariant<IDispatch, &to_dispatch>;
            *p = static_cast<IEnumVARIANT*>(platform::make<enumerator>(this->identity(), items_).detach());
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    std::shared_ptr<device_state> device_;
    std::vector<platform::com_ptr<IDispatch>> items_;
};

}  // namespace

// Text looks an attribute up by name. Anything else that converts to I4 is used as a DISPID, not
// as a position: Item(5) is the attribute whose DISPID is 5. A value that cannot convert gives
// null.
std::shared_ptr<const attribute_info> attribute_at(const device_state& device, const VARIANT& given) {
    const VARIANT* v = &given;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (v->vt == VT_BSTR) return device.attribute(platform::bstr_view(v->bstrVal));
    platform::unique_variant position;
    if (FAILED(VariantChangeType(&position, v, 0, VT_I4))) return nullptr;
    return device.attribute(static_cast<DISPID>(position.lVal));
}

// An enumeration's index shows its label, or the bare number when it is out of range, and gets no
// unit. Numbers use the device format, booleans show "True" or "False", and other scalars use the
// platform's text conversion. Arrays give empty text. The unit is added only after non-empty text,
// so "%.2f", "mA" and 1.5 give "1.50 mA".
std::u16string display_text(const attribute_info& a, const VARIANT& value) {
    std::string text;
    if (a.is_enumeration() && value.vt == VT_I4) {
        text = value.lVal >= 0 && static_cast<std::size_t>(value.lVal) < a.labels.size()
                   ? a.labels[static_cast<std::size_t>(value.lVal)]
                   : std::to_string(value.lVal);
        return platform::utf8_to_utf16(text);
    }
    // Text given for a number attribute is not reformatted; it is shown as written, with the unit
    // added.
    if (a.is_number() && value.vt != VT_BSTR) {
        platform::unique_variant number;
        if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_R8))) text = format_number(a, number.dblVal);
    } else if (value.vt == VT_BOOL) {
        text = value.boolVal ? "True" : "False";
    } else if (!(value.vt & VT_ARRAY)) {
        platform::unique_variant shown;
        if (SUCCEEDED(VariantChangeType(&shown, &value, 0, VT_BSTR)))
            text = platform::utf16_to_utf8(platform::bstr_view(shown.bstrVal));
    }
    if (!text.empty() && !a.unit.empty()) text += " " + a.unit;
    return platform::utf8_to_utf16(text);
}

// The new object's only reference goes to the caller. On failure *out stays null.
HRESULT new_attributes(std::shared_ptr<device_state> device, IVsTangoAttributes** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    try {
        *out = platform::make<CAttributes>(std::move(device)).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

// Each call makes a separate object.
HRESULT new_attribute(std::shared_ptr<device_state> device, DISPID id, IVsTangoAttribute** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    try {
        *out = platform::make<CAttribute>(std::move(device), id).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace vstango
