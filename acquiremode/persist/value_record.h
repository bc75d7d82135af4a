#pragma once
// The value record: one automation value in the stored form of the component's property
// records. A 16-bit type code (with the array flag 0x2000 when the value is an array), then
//   - for an array, a 16-bit dimension count and per dimension (first first) a 32-bit lower
//     bound and a 32-bit element count, then the elements in storage order;
//   - the payload by base type: fixed-size numbers as their little-endian bytes; a string as a
//     32-bit byte length (0 for a null string, else the UTF-16LE units up to the first NUL plus
//     one NUL); an object as its class identifier and its own stream form (16 zero bytes for a
//     null reference); a variant array element as a complete value record.
// An array-typed value without an array is its type code and four zero bytes.
//
// Reading takes outside input: every length and count is checked against what is left in the
// stream before anything is allocated for it, and arrays of variants and objects nest at most
// max_value_depth deep, so no input costs memory or time far beyond its own size.
#include <cstdint>

#include "platform/com.h"

namespace acquiremode::persist {

inline constexpr unsigned max_value_depth = 32;

// Writes the record of `value`. A type the record cannot hold (empty, null, decimal, 64-bit
// integers, by-reference and vector values...) fails with E_FAIL after its type code was
// written; an array whose element type the record cannot hold fails before anything is
// written, whatever its size. A reference to an array is written as that array. An object
// without IPersistStream gives that request's failure.
[[nodiscard]] HRESULT WriteValueRecord(IStream* stream, const VARIANT& value) noexcept;

// Reads one record into `value` (cleared first). E_FAIL for a stream that ends inside the
// record, a type the record cannot hold, and a length, count or nesting that the stream
// cannot back; E_OUTOFMEMORY when a string cannot be allocated; an object's own loading
// failure as it stands. A null object reference reads back as a null reference.
[[nodiscard]] HRESULT ReadValueRecord(IStream* stream, VARIANT* value) noexcept;

// Reads records one after another from one stream, knowing how much of it is left.
class value_record_reader {
public:
    explicit value_record_reader(IStream* stream) noexcept;

    [[nodiscard]] HRESULT read_value(VARIANT* value) noexcept;
    // Exactly `size` bytes: E_FAIL when the stream ends first, a failed read's own code.
    [[nodiscard]] HRESULT read_bytes(void* data, std::uint64_t size) noexcept;

private:
    [[nodiscard]] HRESULT read_array(VARTYPE type, VARIANT* value) noexcept;
    [[nodiscard]] HRESULT read_string(BSTR* text) noexcept;
    [[nodiscard]] HRESULT read_object(VARTYPE type, IUnknown** object) noexcept;
    // What is left after the stream's position; unknown (a stream without Stat) counts as unlimited.
    void measure() noexcept;

    IStream* stream_;
    std::uint64_t remaining_ = 0;
};

}  // namespace acquiremode::persist
