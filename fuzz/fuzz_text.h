#pragma once
// Text inputs of the fuzz targets. The first byte chooses how the rest reads: even, one
// character per byte (so that byte-level mutations make readable text); odd, UTF-16 code
// units in little-endian order (lone surrogates and every other unit can occur). The kept
// text seeds start with "|" (one character per byte) or with the byte 1 (UTF-16).
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

inline std::u16string text_of(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    if (size == 0) return text;
    const bool wide = data[0] & 1;
    ++data;
    --size;
    if (wide) {
        text.reserve(size / 2);
        for (std::size_t i = 0; i + 1 < size; i += 2)
            text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    } else {
        text.assign(data, data + size);
    }
    return text;
}

}  // namespace fuzz
