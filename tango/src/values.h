#pragma once
// Tango attribute values as automation values, both ways: the element types the host serves,
// scalars as their VARIANT type, SPECTRUM and IMAGE attributes as one- and two-dimensional
// arrays, 64-bit integers as a double when it holds them exactly and as decimal text otherwise.
#include <string>
#include <tango.h>

#include "platform/com.h"

namespace vstango {

// How an attribute's values travel.
struct value_shape {
    int data_type = Tango::DEV_VOID;  // Tango::CmdArgType
    Tango::AttrDataFormat format = Tango::SCALAR;
};

// The VARIANT type of one element, or VT_EMPTY for an element type the host refuses.
VARTYPE element_vartype(int data_type) noexcept;
// Tango's name of an element type ("DevEncoded").
std::string type_name(int data_type);
// The VARTYPE the property is declared with in type information: the element's for a scalar,
// VT_VARIANT for 64-bit integers and arrays (enumerations are typed by the caller).
VARTYPE declared_vartype(const value_shape& shape) noexcept;

// Which part of a reply a read takes: the measured value or the set point.
enum class value_part { read, set_point };

// The value of `attribute` as an automation value. Throws std::runtime_error when the reply
// holds no value of that part (an attribute in the INVALID quality), std::bad_alloc.
void to_variant(Tango::DeviceAttribute& attribute, const value_shape& shape, value_part part, VARIANT& out);

// A DeviceAttribute holding `value` converted to the attribute's type, ready to write.
// A value that does not convert fails with DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW and `why`.
[[nodiscard]] HRESULT from_variant(const VARIANT& value, const std::string& name, const value_shape& shape,
                                   Tango::DeviceAttribute& out, std::u16string& why);

// A 64-bit integer as the host gives it: VT_R8 when the double holds it exactly, else its text.
template <class Int>
void integer64_to_variant(Int value, VARIANT& out);

}  // namespace vstango

namespace vstango {
// A text that two values share exactly when they are equal (type, shape and elements), for
// telling whether what a property reads changed.
std::u16string value_key(const VARIANT& value);
}  // namespace vstango
