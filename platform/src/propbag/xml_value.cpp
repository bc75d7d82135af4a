#include "propbag/xml_value.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "platform/activation.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/vartype_size.h"
#include "propbag/xml_text.h"

namespace platform::propbag_detail {
namespace {

constexpr std::string_view array_prefix = "ARRAY|";
constexpr unsigned max_dimensions = 32;

void set_attribute(pugi::xml_node element, const char* name, const std::string& value) {
    pugi::xml_attribute a = element.append_attribute(name);
    if (!a || !a.set_value(value.c_str())) throw std::bad_alloc();
}

void set_text(pugi::xml_node element, const std::string& value) {
    if (!value.empty() && !element.text().set(value.c_str())) throw std::bad_alloc();
}

bool is_null(pugi::xml_node element) { return std::string_view(element.attribute("null").value()) == "true"; }

std::u16string u16(std::string_view s) { return utf8_to_utf16(s); }

// Raises the nesting count for one level and refuses levels past the limit.
class nesting {
public:
    explicit nesting(codec_context& ctx) : ctx_(ctx) { ++ctx_.depth; }
    ~nesting() { --ctx_.depth; }
    nesting(const nesting&) = delete;
    nesting& operator=(const nesting&) = delete;
    [[nodiscard]] HRESULT check() {
        if (ctx_.depth <= max_nesting) return S_OK;
        ctx_.message = u"values are nested deeper than " + u16(format_signed(max_nesting)) + u" levels";
        return E_INVALIDARG;
    }

private:
    codec_context& ctx_;
};

// Where a VARIANT keeps a value of type vt: DECIMAL fills the whole VARIANT.
void* slot_of(VARIANT& v, VARTYPE vt) noexcept { return vt == VT_DECIMAL ? static_cast<void*>(&v.decVal) : &v.llVal; }
const void* slot_of(const VARIANT& v, VARTYPE vt) noexcept {
    return vt == VT_DECIMAL ? static_cast<const void*>(&v.decVal) : &v.llVal;
}

// The element types a stored array may have: every fixed-size automation type.
std::size_t element_size(VARTYPE vt) noexcept { return vt == VT_HRESULT ? 0 : vartype_size(vt); }

template <class T>
void store(void* slot, T v) noexcept {
    std::memcpy(slot, &v, sizeof v);
}
template <class T>
T load(const void* slot) noexcept {
    T v;
    std::memcpy(&v, slot, sizeof v);
    return v;
}

HRESULT encode_object(pugi::xml_node element, IUnknown* object, codec_context& ctx);
HRESULT decode_object(pugi::xml_node element, VARTYPE vt, IUnknown** slot, codec_context& ctx);
HRESULT encode_array(pugi::xml_node element, VARTYPE vt, SAFEARRAY* psa, codec_context& ctx);
HRESULT decode_array(pugi::xml_node element, VARTYPE vt, SAFEARRAY** out, codec_context& ctx);

// The content of an element holding a value of type vt read from slot (a type attribute,
// when the element needs one, is the caller's).
HRESULT encode_scalar(pugi::xml_node element, VARTYPE vt, const void* slot, codec_context& ctx) {
    std::string bits;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return S_OK;
    case VT_I1: set_text(element, format_signed(load<std::int8_t>(slot))); return S_OK;
    case VT_I2: set_text(element, format_signed(load<SHORT>(slot))); return S_OK;
    case VT_I4: set_text(element, format_signed(load<LONG>(slot))); return S_OK;
    case VT_INT: set_text(element, format_signed(load<INT>(slot))); return S_OK;
    case VT_I8: set_text(element, format_signed(load<LONGLONG>(slot))); return S_OK;
    case VT_UI1: set_text(element, format_unsigned(load<BYTE>(slot))); return S_OK;
    case VT_UI2: set_text(element, format_unsigned(load<USHORT>(slot))); return S_OK;
    case VT_UI4: set_text(element, format_unsigned(load<ULONG>(slot))); return S_OK;
    case VT_UINT: set_text(element, format_unsigned(load<UINT>(slot))); return S_OK;
    case VT_UI8: set_text(element, format_unsigned(load<ULONGLONG>(slot))); return S_OK;
    case VT_R4: set_text(element, format_float(load<float>(slot), &bits)); break;
    case VT_R8:
    case VT_DATE: set_text(element, format_double(load<double>(slot), &bits)); break;
    case VT_CY: set_text(element, format_currency(load<LONGLONG>(slot))); return S_OK;
    case VT_BOOL: {
        const auto b = load<VARIANT_BOOL>(slot);
        set_text(element, b == VARIANT_TRUE ? "true" : b == VARIANT_FALSE ? "false" : format_signed(b));
        return S_OK;
    }
    case VT_ERROR: {
        char buf[16] = "0x";
        auto r = std::to_chars(buf + 2, buf + sizeof buf, load<std::uint32_t>(slot), 16);
        set_text(element, std::string(buf, r.ptr));
        return S_OK;
    }
    case VT_DECIMAL: {
        const auto d = load<DECIMAL>(slot);
        if (d.s.scale > 28 || (d.s.sign & ~DECIMAL_NEG)) {
            ctx.message = u"a DECIMAL with a scale over 28 or an unknown sign cannot be stored";
            return E_INVALIDARG;
        }
        set_text(element, format_decimal(d));
        return S_OK;
    }
    case VT_BSTR: {
        const BSTR b = load<BSTR>(slot);
        if (!b) set_attribute(element, "null", "true");
        else set_text(element, escape_text(bstr_view(b)));
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: return encode_object(element, load<IUnknown*>(slot), ctx);
    case VT_VARIANT: return encode_value(element, *static_cast<const VARIANT*>(slot), ctx);
    default: ctx.message = u"values of this type cannot be stored"; return DISP_E_BADVARTYPE;
    }
    if (!bits.empty()) set_attribute(element, "bits", bits);
    return S_OK;
}

HRESULT decode_scalar(pugi::xml_node element, VARTYPE vt, void* slot, codec_context& ctx) {
    std::string_view text = element.child_value();
    if (vt != VT_BSTR) {
        // A document edited by hand may pad numbers; only strings keep their spaces.
        const auto first = text.find_first_not_of(" \t\r\n");
        text = first == std::string_view::npos ? std::string_view()
                                               : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    }
    const auto bad_text = [&] {
        ctx.message = u"'" + u16(text) + u"' is not a valid " + u16(vartype_name(vt)) + u" value";
        return DISP_E_TYPEMISMATCH;
    };
    long long s = 0;
    unsigned long long u = 0;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return S_OK;
    case VT_I1:
        if (!parse_signed(text, INT8_MIN, INT8_MAX, &s)) return bad_text();
        store(slot, static_cast<std::int8_t>(s));
        return S_OK;
    case VT_I2:
        if (!parse_signed(text, INT16_MIN, INT16_MAX, &s)) return bad_text();
        store(slot, static_cast<SHORT>(s));
        return S_OK;
    case VT_I4:
    case VT_INT:
        if (!parse_signed(text, INT32_MIN, INT32_MAX, &s)) return bad_text();
        store(slot, static_cast<LONG>(s));
        return S_OK;
    case VT_I8:
        if (!parse_signed(text, INT64_MIN, INT64_MAX, &s)) return bad_text();
        store(slot, static_cast<LONGLONG>(s));
        return S_OK;
    case VT_UI1:
        if (!parse_unsigned(text, UINT8_MAX, &u)) return bad_text();
        store(slot, static_cast<BYTE>(u));
        return S_OK;
    case VT_UI2:
        if (!parse_unsigned(text, UINT16_MAX, &u)) return bad_text();
        store(slot, static_cast<USHORT>(u));
        return S_OK;
    case VT_UI4:
    case VT_UINT:
        if (!parse_unsigned(text, UINT32_MAX, &u)) return bad_text();
        store(slot, static_cast<ULONG>(u));
        return S_OK;
    case VT_UI8:
        if (!parse_unsigned(text, UINT64_MAX, &u)) return bad_text();
        store(slot, static_cast<ULONGLONG>(u));
        return S_OK;
    case VT_R4: {
        float f;
        if (!parse_float(text, element.attribute("bits").value(), &f)) return bad_text();
        store(slot, f);
        return S_OK;
    }
    case VT_R8:
    case VT_DATE: {
        double d;
        if (!parse_double(text, element.attribute("bits").value(), &d)) return bad_text();
        store(slot, d);
        return S_OK;
    }
    case VT_CY: {
        LONGLONG c;
        if (!parse_currency(text, &c)) return bad_text();
        store(slot, c);
        return S_OK;
    }
    case VT_BOOL:
        if (text == "true") s = VARIANT_TRUE;
        else if (text == "false") s = VARIANT_FALSE;
        else if (!parse_signed(text, INT16_MIN, INT16_MAX, &s)) return bad_text();
        store(slot, static_cast<VARIANT_BOOL>(s));
        return S_OK;
    case VT_ERROR:
        if (text.size() < 3 || text.substr(0, 2) != "0x") return bad_text();
        {
            std::uint32_t code = 0;
            const std::string_view digits = text.substr(2);
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), code, 16);
            if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return bad_text();
            store(slot, code);
        }
        return S_OK;
    case VT_DECIMAL: {
        DECIMAL d;
        if (!parse_decimal(text, &d)) return bad_text();
        store(slot, d);
        return S_OK;
    }
    case VT_BSTR: {
        if (is_null(element)) {
            store(slot, BSTR(nullptr));
            return S_OK;
        }
        std::u16string chars;
        if (!unescape_text(text, &chars)) {
            ctx.message = u"the text holds an unknown escape or is not UTF-8";
            return DISP_E_TYPEMISMATCH;
        }
        BSTR b = SysAllocStringLen(chars.data(), static_cast<UINT>(chars.size()));
        if (!b) throw std::bad_alloc();
        store(slot, b);
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: return decode_object(element, vt, static_cast<IUnknown**>(slot), ctx);
    case VT_VARIANT: return decode_value(element, static_cast<VARIANT*>(slot), ctx);
    default: ctx.message = u"values of this type cannot be read"; return DISP_E_BADVARTYPE;
    }
}

HRESULT encode_object(pugi::xml_node element, IUnknown* object, codec_context& ctx) {
    if (!object) {
        set_attribute(element, "null", "true");
        return S_OK;
    }
    nesting level(ctx);
    RETURN_IF_FAILED(level.check());
    com_ptr<IPersistPropertyBag> persist;
    if (FAILED(object->QueryInterface(uuidof<IPersistPropertyBag>(), persist.put_void()))) {
        ctx.message = u"the object cannot save itself to a property bag (no IPersistPropertyBag)";
        return E_NOINTERFACE;
    }
    CLSID clsid{};
    HRESULT hr = persist->GetClassID(&clsid);
    if (FAILED(hr)) {
        ctx.message = u"the object does not give its class identifier";
        return hr;
    }
    set_attribute(element, "class", to_string(clsid));
    nested_bag_lease bag(ctx.doc, element, ctx.depth, nullptr);
    hr = persist->Save(bag.get(), TRUE, TRUE);
    if (FAILED(hr)) {
        ctx.message = u"the object of class " + to_u16string(clsid) + u" failed to save itself";
        return hr;
    }
    return S_OK;
}

HRESULT decode_object(pugi::xml_node element, VARTYPE vt, IUnknown** slot, codec_context& ctx) {
    *slot = nullptr;
    if (is_null(element)) return S_OK;
    nesting level(ctx);
    RETURN_IF_FAILED(level.check());
    const std::string_view class_text = element.attribute("class").value();
    const auto clsid = parse_guid(class_text);
    if (!clsid) {
        ctx.message = u"the object has no valid class identifier ('" + u16(class_text) + u"')";
        return DISP_E_TYPEMISMATCH;
    }
    com_ptr<IUnknown> object;
    HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, uuidof<IUnknown>(), object.put_void());
    if (FAILED(hr)) {
        ctx.message = u"the object of class " + to_u16string(*clsid) + u" could not be created";
        return hr;
    }
    com_ptr<IPersistPropertyBag> persist;
    if (FAILED(object->QueryInterface(uuidof<IPersistPropertyBag>(), persist.put_void()))) {
        ctx.message = u"the object of class " + to_u16string(*clsid) + u" cannot load itself from a property bag";
        return E_NOINTERFACE;
    }
    {
        nested_bag_lease bag(ctx.doc, element, ctx.depth, ctx.log);
        hr = persist->Load(bag.get(), ctx.log);
    }
    if (FAILED(hr)) {
        ctx.message = u"the object of class " + to_u16string(*clsid) + u" failed to load itself";
        return hr;
    }
    hr = object->QueryInterface(vt == VT_DISPATCH ? uuidof<IDispatch>() : uuidof<IUnknown>(),
                                reinterpret_cast<void**>(slot));
    if (FAILED(hr)) ctx.message = u"the object of class " + to_u16string(*clsid) + u" has no IDispatch";
    return hr;
}

// Keeps a SAFEARRAY's data accessible for the lifetime of the guard.
class array_access {
public:
    explicit array_access(SAFEARRAY* psa) : psa_(psa) { hr_ = SafeArrayAccessData(psa_, &data_); }
    ~array_access() {
        if (SUCCEEDED(hr_)) (void)SafeArrayUnaccessData(psa_);
    }
    array_access(const array_access&) = delete;
    array_access& operator=(const array_access&) = delete;
    HRESULT result() const noexcept { return hr_; }
    BYTE* data() const noexcept { return static_cast<BYTE*>(data_); }

private:
    SAFEARRAY* psa_;
    void* data_ = nullptr;
    HRESULT hr_;
};

std::string join(const std::vector<long long>& values) {
    std::string s;
    // Appended piece by piece: GCC 12 at -O3 takes a literal prepended to a temporary string
    // for an overlapping copy (a false -Wrestrict).
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) s.append(1, ',');
        s.append(format_signed(values[i]));
    }
    return s;
}

// "a,b,c" of integers within [min, max]; false for anything else or more than max_dimensions.
bool split_integers(std::string_view text, long long min, long long max, std::vector<long long>* out) {
    out->clear();
    while (true) {
        const auto comma = text.find(',');
        long long v;
        if (!parse_signed(text.substr(0, comma), min, max, &v) || out->size() == max_dimensions) return false;
        out->push_back(v);
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

HRESULT encode_array(pugi::xml_node element, VARTYPE vt, SAFEARRAY* psa, codec_context& ctx) {
    if (!psa) {
        set_attribute(element, "null", "true");
        return S_OK;
    }
    nesting level(ctx);
    RETURN_IF_FAILED(level.check());
    const std::size_t size = element_size(vt);
    if (size == 0 || SafeArrayGetElemsize(psa) != size) {
        ctx.message = u"the array's elements do not match its type";
        return DISP_E_BADVARTYPE;
    }
    const UINT dims = SafeArrayGetDim(psa);
    std::vector<long long> lbounds, counts;
    ULONGLONG total = 1;
    for (UINT d = 1; d <= dims; ++d) {
        LONG lb = 0, ub = 0;
        RETURN_IF_FAILED(SafeArrayGetLBound(psa, d, &lb));
        RETURN_IF_FAILED(SafeArrayGetUBound(psa, d, &ub));
        const long long count = static_cast<long long>(ub) - lb + 1;
        lbounds.push_back(lb);
        counts.push_back(count);
        total *= static_cast<ULONGLONG>(count);
    }
    set_attribute(element, "lbounds", join(lbounds));
    set_attribute(element, "counts", join(counts));
    array_access access(psa);
    RETURN_IF_FAILED(access.result());
    for (ULONGLONG i = 0; i < total; ++i) {
        pugi::xml_node item = element.append_child(item_element);
        if (!item) throw std::bad_alloc();
        RETURN_IF_FAILED(encode_scalar(item, vt, access.data() + i * size, ctx));
    }
    return S_OK;
}

HRESULT decode_array(pugi::xml_node element, VARTYPE vt, SAFEARRAY** out, codec_context& ctx) {
    *out = nullptr;
    if (is_null(element)) return S_OK;
    nesting level(ctx);
    RETURN_IF_FAILED(level.check());
    std::vector<long long> lbounds, counts;
    if (!split_integers(element.attribute("lbounds").value(), INT32_MIN, INT32_MAX, &lbounds) ||
        !split_integers(element.attribute("counts").value(), 0, UINT32_MAX, &counts) ||
        lbounds.size() != counts.size()) {
        ctx.message = u"the array's lbounds and counts are missing or do not match";
        return DISP_E_TYPEMISMATCH;
    }
    // The items present bound every allocation, whatever the counts claim.
    ULONGLONG items = 0;
    for (pugi::xml_node item = element.child(item_element); item; item = item.next_sibling(item_element)) ++items;
    ULONGLONG total = 1;
    std::vector<SAFEARRAYBOUND> bounds(counts.size());
    for (std::size_t d = 0; d < counts.size(); ++d) {
        if (lbounds[d] + counts[d] - 1 > INT32_MAX) {
            ctx.message = u"the array's bounds leave the range of a LONG";
            return DISP_E_TYPEMISMATCH;
        }
        // Past the items present the product only needs to stay "too many", never to wrap.
        if (counts[d] != 0 && total > items / static_cast<ULONGLONG>(counts[d])) total = items + 1;
        else total *= static_cast<ULONGLONG>(counts[d]);
        bounds[d] = SAFEARRAYBOUND{static_cast<ULONG>(counts[d]), static_cast<LONG>(lbounds[d])};
    }
    if (total != items) {
        ctx.message = u"the array holds " + u16(format_unsigned(items)) + u" items where its counts ask for " +
                      (total > items ? u"more" : u16(format_unsigned(total)));
        return DISP_E_TYPEMISMATCH;
    }
    SAFEARRAY* psa = SafeArrayCreate(vt, static_cast<UINT>(bounds.size()), bounds.data());
    if (!psa) throw std::bad_alloc();
    struct destroyer {
        SAFEARRAY* psa;
        ~destroyer() {
            if (psa) (void)SafeArrayDestroy(psa);
        }
    } owner{psa};
    {
        array_access access(psa);
        RETURN_IF_FAILED(access.result());
        const std::size_t size = element_size(vt);
        ULONGLONG i = 0;
        for (pugi::xml_node item = element.child(item_element); item; item = item.next_sibling(item_element), ++i)
            RETURN_IF_FAILED(decode_scalar(item, vt, access.data() + i * size, ctx));
    }
    *out = std::exchange(owner.psa, nullptr);
    return S_OK;
}

}  // namespace

HRESULT encode_value(pugi::xml_node element, const VARIANT& value, codec_context& ctx) {
    VARTYPE vt = value.vt;
    if (vt & VT_BYREF) {
        unique_variant direct;
        RETURN_IF_FAILED(VariantCopyInd(&direct, &value));
        return encode_value(element, direct, ctx);
    }
    if (vt & VT_ARRAY) {
        const VARTYPE item = vt & VT_TYPEMASK;
        const char* name = vartype_name(item);
        if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !name || item == VT_EMPTY || item == VT_NULL) {
            ctx.message = u"arrays of this type cannot be stored";
            return DISP_E_BADVARTYPE;
        }
        set_attribute(element, "type", std::string(array_prefix) + name);
        return encode_array(element, item, value.parray, ctx);
    }
    const char* name = vartype_name(vt);
    if (!name || vt == VT_VARIANT) {
        ctx.message = u"values of this type cannot be stored";
        return DISP_E_BADVARTYPE;
    }
    set_attribute(element, "type", name);
    return encode_scalar(element, vt, slot_of(value, vt), ctx);
}

HRESULT decode_value(pugi::xml_node element, VARIANT* value, codec_context& ctx) {
    std::string_view type = element.attribute("type").value();
    const bool array = type.substr(0, array_prefix.size()) == array_prefix;
    if (array) type.remove_prefix(array_prefix.size());
    VARTYPE vt = VT_EMPTY;
    if (!vartype_from_name(type, &vt) || (vt == VT_VARIANT && !array) || (array && (vt == VT_EMPTY || vt == VT_NULL))) {
        ctx.message = u"unknown value type '" + u16(element.attribute("type").value()) + u"'";
        return DISP_E_BADVARTYPE;
    }
    if (array) {
        SAFEARRAY* psa = nullptr;
        RETURN_IF_FAILED(decode_array(element, vt, &psa, ctx));
        value->parray = psa;
        value->vt = VT_ARRAY | vt;
        return S_OK;
    }
    unique_variant result;
    RETURN_IF_FAILED(decode_scalar(element, vt, slot_of(result, vt), ctx));
    result.vt = vt;  // after the value: a DECIMAL covers the type field
    *value = result;
    VariantInit(&result);
    return S_OK;
}

}  // namespace platform::propbag_detail
