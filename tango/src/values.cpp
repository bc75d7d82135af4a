// Tango attribute values as automation values and back.
#include "values.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/strings.h"
#include "platform/variant.h"

namespace vstango {
namespace {

// One element type: its VARIANT type, how an element goes into a VARIANT, and how a VARIANT
// converts back (through the platform's value conversion).
template <class T>
struct element;

// Each element type maps to one VARIANT type. For bool, put writes VARIANT_TRUE or VARIANT_FALSE,
// and get treats any nonzero boolVal as true.
template <>
struct element<bool> {
    static constexpr VARTYPE vt = VT_BOOL;
    static void put(bool b, VARIANT& v) { v.vt = VT_BOOL, v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; }
    static bool get(const VARIANT& v) { return v.boolVal != 0; }
};
template <>
struct element<unsigned char> {
    static constexpr VARTYPE vt = VT_UI1;
    static void put(unsigned char b, VARIANT& v) { v.vt = VT_UI1, v.bVal = b; }
    static unsigned char get(const VARIANT& v) { return v.bVal; }
};
template <>
struct element<short> {
    static constexpr VARTYPE vt = VT_I2;
    static void put(short s, VARIANT& v) { v.vt = VT_I2, v.iVal = s; }
    static short get(const VARIANT& v) { return v.iVal; }
};
template <>
struct element<unsigned short> {
    static constexpr VARTYPE vt = VT_UI2;
    static void put(unsigned short s, VARIANT& v) { v.vt = VT_UI2, v.uiVal = s; }
    static unsigned short get(const VARIANT& v) { return v.uiVal; }
};
// Tango's 32-bit integers map to VT_I4 and VT_UI4, keeping their signedness.
template <>
struct element<Tango::DevLong> {
    static constexpr VARTYPE vt = VT_I4;
    static void put(Tango::DevLong l, VARIANT& v) { v.vt = VT_I4, v.lVal = l; }
    static Tango::DevLong get(const VARIANT& v) { return v.lVal; }
};
template <>
struct element<Tango::DevULong> {
    static constexpr VARTYPE vt = VT_UI4;
    static void put(Tango::DevULong l, VARIANT& v) { v.vt = VT_UI4, v.ulVal = l; }
    static Tango::DevULong get(const VARIANT& v) { return v.ulVal; }
};
template <>
struct element<float> {
    static constexpr VARTYPE vt = VT_R4;
    static void put(float f, VARIANT& v) { v.vt = VT_R4, v.fltVal = f; }
    static float get(const VARIANT& v) { return v.fltVal; }
};
template <>
struct element<double> {
    static constexpr VARTYPE vt = VT_R8;
    static void put(double d, VARIANT& v) { v.vt = VT_R8, v.dblVal = d; }
    static double get(const VARIANT& v) { return v.dblVal; }
};
template <>
struct element<std::string> {
    static constexpr VARTYPE vt = VT_BSTR;
    // Tango strings are UTF-8 and BSTRs are UTF-16, so put converts on the way in and get converts
    // on the way out. A failed allocation is thrown as std::bad_alloc, so it is never stored as a
    // null BSTR.
    static void put(const std::string& s, VARIANT& v) {
        const std::u16string text = platform::utf8_to_utf16(s);
        BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!b) throw std::bad_alloc();
        v.vt = VT_BSTR, v.bstrVal = b;
    }
    static std::string get(const VARIANT& v) { return platform::utf16_to_utf8(platform::bstr_view(v.bstrVal)); }
};
// Enumerations and states are numbers: the labels are offered as allowed values.
template <>
struct element<Tango::DevState> {
    static constexpr VARTYPE vt = VT_I4;
    // A device state is stored as its numeric value in VT_I4. get casts that number straight back
    // to DevState.
    static void put(Tango::DevState s, VARIANT& v) { v.vt = VT_I4, v.lVal = static_cast<LONG>(s); }
    static Tango::DevState get(const VARIANT& v) { return static_cast<Tango::DevState>(v.lVal); }
};
// DEV_ENUM values are shorts, widened to VT_I4 for automation. get narrows the number back to
// short.
struct enum_element {
    static constexpr VARTYPE vt = VT_I4;
    static void put(short s, VARIANT& v) { v.vt = VT_I4, v.lVal = s; }
    static short get(const VARIANT& v) { return static_cast<short>(v.lVal); }
};
template <class Int>
struct integer64_element {
    // The element type is VT_VARIANT because each 64-bit value becomes either a double or a string
    // (integer64_to_variant). There is no get: values coming back go through
    // integer64_from_variant in convert_elements.
    static constexpr VARTYPE vt = VT_VARIANT;
    static void put(Int i, VARIANT& v) { integer64_to_variant(i, v); }
};

// Element `i` of a VARIANT array of `vt` elements, written in place.
template <class E, class T>
void put_element(SAFEARRAY* array, const LONG* indices, const T& value) {
    VARIANT element_value;
    VariantInit(&element_value);
    E::put(value, element_value);
    HRESULT hr;
    // The value is stored in the form the array's element type takes. A VARIANT array takes the
    // whole VARIANT, a BSTR array takes the BSTR itself, and any other array takes the address of
    // the union, where every numeric member starts.
    if (array->fFeatures & FADF_VARIANT) {
        hr = SafeArrayPutElement(array, indices, &element_value);
    } else if (element_value.vt == VT_BSTR) {
        hr = SafeArrayPutElement(array, indices, element_value.bstrVal);
    } else {
        hr = SafeArrayPutElement(array, indices, &element_value.llVal);
    }
    (void)VariantClear(&element_value);
    if (FAILED(hr)) throw std::bad_alloc();
}

template <class E, class T>
void values_to_variant(const std::vector<T>& values, const value_shape& shape, int dim_x, int dim_y, VARIANT& out) {
    // A scalar takes the first extracted value. An empty extraction throws instead of producing
    // VT_EMPTY.
    if (shape.format == Tango::SCALAR) {
        if (values.empty()) throw std::runtime_error("the attribute has no value");
        E::put(values.front(), out);
        return;
    }
    const VARTYPE vt = E::vt;
    if (shape.format == Tango::SPECTRUM) {
        SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
        if (!array) throw std::bad_alloc();
        // `out` owns the vector from the moment it exists. If a later put_element throws, the
        // array stays in `out` with the elements written so far.
        out.vt = VT_ARRAY | vt, out.parray = array;
        for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) put_element<E>(array, &i, values[i]);
        return;
    }
    // An image is rows (dim_y) by columns (dim_x): element (row, column), Tango's rows in order.
    const std::size_t rows = static_cast<std::size_t>(dim_y), columns = static_cast<std::size_t>(dim_x);
    // With dim_x 3 and dim_y 2, six values are needed. Element (1, 2) is values[1*3+2], which is
    // values[5]. Any values beyond rows*columns are ignored.
    if (rows * columns > values.size()) throw std::runtime_error("the image is smaller than its dimensions");
    // Each SAFEARRAYBOUND is {element count, lower bound}. Rows come first, so the array is
    // indexed (row, column) from 0.
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows), 0}, {static_cast<ULONG>(columns), 0}};
    SAFEARRAY* array = SafeArrayCreate(vt, 2, bounds);
    if (!array) throw std::bad_alloc();
    out.vt = VT_ARRAY | vt, out.parray = array;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) {
            const LONG indices[2] = {static_cast<LONG>(r), static_cast<LONG>(c)};  // the row is the first dimension
            put_element<E>(array, indices, values[r * columns + c]);
        }
}

template <class T, class E = element<T>>
void read_to_variant(Tango::DeviceAttribute& attribute, const value_shape& shape, value_part part, VARIANT& out) {
    std::vector<T> values;
    bool ok;
    if constexpr (std::is_same_v<T, Tango::DevState>) {
        // A device's State comes as one value of its own, not as a sequence.
        Tango::DevState state;
        // A scalar state is taken with operator>>, and a state spectrum or image with
        // extract_read.
        ok = shape.format == Tango::SCALAR ? (attribute >> state) : attribute.extract_read(values);
        if (ok && shape.format == Tango::SCALAR) values.assign(1, state);
    } else {
        // The set point (the written value) comes from extract_set, and anything else from
        // extract_read. The dimensions passed on below follow the same choice: written dimensions
        // for the set point, read dimensions otherwise.
        ok = part == value_part::set_point ? attribute.extract_set(values) : attribute.extract_read(values);
    }
    // A failed extraction throws with the same message as an empty scalar.
    if (!ok) throw std::runtime_error("the attribute has no value");
    if (part == value_part::set_point)
        values_to_variant<E>(values, shape, attribute.get_written_dim_x(), attribute.get_written_dim_y(), out);
    else values_to_variant<E>(values, shape, attribute.get_dim_x(), attribute.get_dim_y(), out);
}

// The elements of an automation value (a scalar, or a one- or two-dimensional array of any
// element type), with the dimensions Tango expects.
struct flattened {
    // The elements are held in row-major order. dim_y stays 0 for scalars and spectra, and dim_x
    // is 1 for a scalar.
    std::vector<platform::unique_variant> elements;
    int dim_x = 1, dim_y = 0;
};

HRESULT flatten(const VARIANT& given, const value_shape& shape, flattened& out, std::u16string& why) {
    const VARIANT* v = &given;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (shape.format == Tango::SCALAR) {
        // A scalar refuses any array, but accepts every other type unchanged. Conversion to the
        // attribute's type happens later, in convert_elements.
        if (v->vt & VT_ARRAY) {
            why = u"a single value is expected, not an array";
            return DISP_E_TYPEMISMATCH;
        }
        out.elements.emplace_back();
        return VariantCopy(&out.elements.back(), v);
    }
    // The value must be an array, and its SAFEARRAY pointer must not be null. For a by-reference
    // array, both the outer and the inner pointer are checked.
    if (!(v->vt & VT_ARRAY) || !((v->vt & VT_BYREF) ? (v->pparray && *v->pparray) : v->parray != nullptr)) {
        why = shape.format == Tango::SPECTRUM ? u"an array of one dimension is expected"
                                              : u"an array of two dimensions is expected";
        return DISP_E_TYPEMISMATCH;
    }
    SAFEARRAY* array = (v->vt & VT_BYREF) ? *v->pparray : v->parray;
    const UINT dims = SafeArrayGetDim(array);
    const UINT wanted = shape.format == Tango::SPECTRUM ? 1 : 2;
    // The number of dimensions must match the attribute: 1 for a spectrum, 2 for an image. A 2×3
    // array given to a spectrum is refused here.
    if (dims != wanted) {
        why = wanted == 1 ? u"an array of one dimension is expected" : u"an array of two dimensions is expected";
        return DISP_E_TYPEMISMATCH;
    }
    // Bounds are read per dimension, so arrays based at any lower bound are accepted, including
    // arrays that start at 1.
    LONG low[2] = {0, 0}, high[2] = {-1, -1};
    for (UINT d = 0; d < dims; ++d) {
        RETURN_IF_FAILED(SafeArrayGetLBound(array, d + 1, &low[d]));
        RETURN_IF_FAILED(SafeArrayGetUBound(array, d + 1, &high[d]));
    }
    const VARTYPE element_vt = static_cast<VARTYPE>(v->vt & VT_TYPEMASK);
    auto get = [&](const LONG* indices) -> HRESULT {
        platform::unique_variant e;
        if (element_vt == VT_VARIANT) {
            RETURN_IF_FAILED(SafeArrayGetElement(array, indices, &e));
        } else {
            // Non-VARIANT elements are copied into the union and then given the array's element
            // type. For a BSTR array, this gives the copied string to the unique_variant, which
            // frees it.
            RETURN_IF_FAILED(SafeArrayGetElement(array, indices, &e.llVal));
            e.vt = element_vt;
        }
        out.elements.push_back(std::move(e));
        return S_OK;
    };
    if (dims == 1) {
        for (LONG i = low[0]; i <= high[0]; ++i) RETURN_IF_FAILED(get(&i));
        // A one-dimensional array of 4 elements gives dim_x 4 and dim_y 0.
        out.dim_x = static_cast<int>(out.elements.size());
        out.dim_y = 0;
        return S_OK;
    }
    // The first dimension is read as rows, matching values_to_variant. A 2×3 array based at 1 is
    // read as (1,1), (1,2), (1,3), (2,1), and so on, giving dim_y 2 and dim_x 3.
    for (LONG r = low[0]; r <= high[0]; ++r)
        for (LONG c = low[1]; c <= high[1]; ++c) {
            const LONG indices[2] = {r, c};
            RETURN_IF_FAILED(get(indices));
        }
    out.dim_y = high[0] - low[0] + 1;
    out.dim_x = high[1] - low[1] + 1;
    return S_OK;
}

template <class Int>
HRESULT integer64_from_variant(const VARIANT& v, Int& out, std::u16string& why) {
    constexpr VARTYPE target = std::is_signed_v<Int> ? VT_I8 : VT_UI8;
    // Floating values are checked here rather than left to VariantChangeType. 2.5 is refused, and
    // so is -1 for an unsigned attribute. 2^63 is refused for a signed attribute because the upper
    // bound is exclusive; 2^63 - 2^10 passes.
    if (v.vt == VT_R8 || v.vt == VT_R4) {
        const double d = v.vt == VT_R8 ? v.dblVal : v.fltVal;
        // Exactly a whole number in range: nothing is rounded.
        if (!(d == std::trunc(d)) || d < static_cast<double>(std::numeric_limits<Int>::min()) ||
            d >= std::ldexp(1.0, std::is_signed_v<Int> ? 63 : 64)) {
            why = u"a whole number within the 64-bit range is expected";
            return DISP_E_OVERFLOW;
        }
        out = static_cast<Int>(d);
        return S_OK;
    }
    platform::unique_variant converted;
    // Integers and strings convert to VT_I8 or VT_UI8, and any failure's HRESULT is returned as it
    // is. This is also how the decimal strings written by integer64_to_variant convert back.
    const HRESULT hr = VariantChangeType(&converted, &v, 0, target);
    if (FAILED(hr)) {
        why = u"a whole number within the 64-bit range is expected";
        return hr;
    }
    out = std::is_signed_v<Int> ? static_cast<Int>(converted.llVal) : static_cast<Int>(converted.ullVal);
    return S_OK;
}

template <class T, class E = element<T>>
HRESULT convert_elements(const flattened& in, std::vector<T>& out, std::u16string& why) {
    out.reserve(in.elements.size());
    for (const auto& e : in.elements) {
        // The 64-bit types take the exact path above. Every other type converts to E::vt and is
        // read back through E::get, so states and enumerations arrive as VT_I4. The first element
        // that fails stops the loop and sets `why`.
        if constexpr (std::is_same_v<T, Tango::DevLong64> || std::is_same_v<T, Tango::DevULong64>) {
            T value{};
            RETURN_IF_FAILED(integer64_from_variant(e, value, why));
            out.push_back(value);
        } else {
            platform::unique_variant converted;
            const HRESULT hr = VariantChangeType(&converted, &e, 0, E::vt);
            if (FAILED(hr)) {
                why = u"the value does not convert to the attribute's type";
                return hr;
            }
            out.push_back(E::get(converted));
        }
    }
    return S_OK;
}

template <class T, class E = element<T>>
HRESULT insert_values(const flattened& in, const std::string& name, Tango::DeviceAttribute& out, std::u16string& why) {
    std::vector<T> values;
    RETURN_IF_FAILED((convert_elements<T, E>(in, values, why)));
    // The name is set before the insert, so the DeviceAttribute that goes to Tango carries both
    // the name and the dimensions taken from the automation array.
    out.set_name(const_cast<std::string&>(name));
    out.insert(values, in.dim_x, in.dim_y);
    return S_OK;
}

}  // namespace

template <class Int>
void integer64_to_variant(Int value, VARIANT& out) {
    // A 64-bit integer becomes a double only when the double converts back to the same integer.
    // Otherwise it becomes its decimal text. 9007199254740993 rounds to ...992 as a double, so it
    // goes out as the string "9007199254740993".
    const double d = static_cast<double>(value);
    // Exact when the double converts back to the same integer (2^63 and 2^64 do not fit back).
    if (d < std::ldexp(1.0, std::is_signed_v<Int> ? 63 : 64) && static_cast<Int>(d) == value) {
        out.vt = VT_R8, out.dblVal = d;
        return;
    }
    element<std::string>::put(std::to_string(value), out);
}
template void integer64_to_variant<Tango::DevLong64>(Tango::DevLong64, VARIANT&);
template void integer64_to_variant<Tango::DevULong64>(Tango::DevULong64, VARIANT&);

// Types the host does not serve give VT_EMPTY.
VARTYPE element_vartype(int data_type) noexcept {
    switch (data_type) {
    case Tango::DEV_BOOLEAN: return VT_BOOL;
    case Tango::DEV_UCHAR: return VT_UI1;
    case Tango::DEV_SHORT: return VT_I2;
    case Tango::DEV_USHORT: return VT_UI2;
    case Tango::DEV_LONG: return VT_I4;
    case Tango::DEV_ULONG: return VT_UI4;
    case Tango::DEV_FLOAT: return VT_R4;
    case Tango::DEV_DOUBLE: return VT_R8;
    case Tango::DEV_STRING: return VT_BSTR;
    case Tango::DEV_LONG64:
    case Tango::DEV_ULONG64: return VT_VARIANT;
    case Tango::DEV_ENUM:
    case Tango::DEV_STATE: return VT_I4;
    default: return VT_EMPTY;
    }
}

std::string type_name(int data_type) {
    // Types inside Tango's name table get their Tango name, and any other type reads as "type N".
    if (data_type >= 0 && data_type < Tango::DATA_TYPE_UNKNOWN) return Tango::CmdArgTypeName[data_type];
    return "type " + std::to_string(data_type);
}

VARTYPE declared_vartype(const value_shape& shape) noexcept {
    const VARTYPE vt = element_vartype(shape.data_type);
    // A spectrum or image is declared as VT_VARIANT, since it holds an array rather than one
    // element.
    return shape.format == Tango::SCALAR ? vt : VARTYPE{VT_VARIANT};
}

void to_variant(Tango::DeviceAttribute& attribute, const value_shape& shape, value_part part, VARIANT& out) {
    // `out` is initialised before the switch. Any type not listed throws, and the error text names
    // the type.
    VariantInit(&out);
    switch (shape.data_type) {
    case Tango::DEV_BOOLEAN: return read_to_variant<bool>(attribute, shape, part, out);
    case Tango::DEV_UCHAR: return read_to_variant<unsigned char>(attribute, shape, part, out);
    case Tango::DEV_SHORT: return read_to_variant<short>(attribute, shape, part, out);
    case Tango::DEV_USHORT: return read_to_variant<unsigned short>(attribute, shape, part, out);
    case Tango::DEV_LONG: return read_to_variant<Tango::DevLong>(attribute, shape, part, out);
    case Tango::DEV_ULONG: return read_to_variant<Tango::DevULong>(attribute, shape, part, out);
    case Tango::DEV_LONG64:
        return read_to_variant<Tango::DevLong64, integer64_element<Tango::DevLong64>>(attribute, shape, part, out);
    case Tango::DEV_ULONG64:
        return read_to_variant<Tango::DevULong64, integer64_element<Tango::DevULong64>>(attribute, shape, part, out);
    case Tango::DEV_FLOAT: return read_to_variant<float>(attribute, shape, part, out);
    case Tango::DEV_DOUBLE: return read_to_variant<double>(attribute, shape, part, out);
    case Tango::DEV_STRING: return read_to_variant<std::string>(attribute, shape, part, out);
    case Tango::DEV_ENUM: return read_to_variant<short, enum_element>(attribute, shape, part, out);
    case Tango::DEV_STATE: return read_to_variant<Tango::DevState>(attribute, shape, part, out);
    default: throw std::runtime_error("the host does not serve attributes of type " + type_name(shape.data_type));
    }
}

HRESULT from_variant(const VARIANT& value, const std::string& name, const value_shape& shape,
                     Tango::DeviceAttribute& out, std::u16string& why) {
    // The value is flattened first, so shape errors are reported before any type conversion.
    // Exceptions thrown during conversion come back as HRESULTs.
    try {
        flattened in;
        RETURN_IF_FAILED(flatten(value, shape, in, why));
        switch (shape.data_type) {
        case Tango::DEV_BOOLEAN: return insert_values<bool>(in, name, out, why);
        case Tango::DEV_UCHAR: return insert_values<unsigned char>(in, name, out, why);
        case Tango::DEV_SHORT: return insert_values<short>(in, name, out, why);
        case Tango::DEV_USHORT: return insert_values<unsigned short>(in, name, out, why);
        case Tango::DEV_LONG: return insert_values<Tango::DevLong>(in, name, out, why);
        case Tango::DEV_ULONG: return insert_values<Tango::DevULong>(in, name, out, why);
        case Tango::DEV_LONG64: return insert_values<Tango::DevLong64>(in, name, out, why);
        case Tango::DEV_ULONG64: return insert_values<Tango::DevULong64>(in, name, out, why);
        case Tango::DEV_FLOAT: return insert_values<float>(in, name, out, why);
        case Tango::DEV_DOUBLE: return insert_values<double>(in, name, out, why);
        case Tango::DEV_STRING: return insert_values<std::string>(in, name, out, why);
        case Tango::DEV_ENUM: return insert_values<short, enum_element>(in, name, out, why);
        case Tango::DEV_STATE: return insert_values<Tango::DevState>(in, name, out, why);
        default:
            why = platform::utf8_to_utf16("the host does not serve attributes of type " + type_name(shape.data_type));
            return DISP_E_TYPEMISMATCH;
        }
    }
    CATCH_RETURN()
}

}  // namespace vstango

namespace vstango {

// Builds a text key from a value's type and contents, so equal values give equal keys. VT_I4 5
// gives "3:5\x1f". Each element ends with the 0x1F separator, and an element with no text form
// adds only the separator.
std::u16string value_key(const VARIANT& value) {
    std::u16string key = platform::utf8_to_utf16(std::to_string(value.vt)) + u":";
    auto add = [&key](const VARIANT& e) {
        platform::unique_variant text;
        if (e.vt == VT_BSTR) {
            key += platform::bstr_view(e.bstrVal);
        } else if (SUCCEEDED(VariantChangeType(&text, &e, 0, VT_BSTR))) {
            key += platform::bstr_view(text.bstrVal);
        }
        key += u'\x1f';
    };
    if (!(value.vt & VT_ARRAY)) {
        add(value);
        return key;
    }
    value_shape shape;
    // The shape is chosen from the array's own dimension count so that flatten accepts it. A
    // three-dimensional array fails to flatten, and its key keeps only the type prefix.
    shape.format = SafeArrayGetDim(value.parray) == 1 ? Tango::SPECTRUM : Tango::IMAGE;
    flattened elements;
    std::u16string why;
    if (FAILED(flatten(value, shape, elements, why))) return key;
    // Arrays add their dimensions before the elements, so a 1×6 array and a 2×3 array holding the
    // same values give different keys.
    key += platform::utf8_to_utf16(std::to_string(elements.dim_x) + "x" + std::to_string(elements.dim_y) + ":");
    for (const auto& e : elements.elements) add(e);
    return key;
}

}  // namespace vstango
