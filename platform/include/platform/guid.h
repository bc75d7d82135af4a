#pragma once
// GUIDs: the 16-byte identifiers of classes, interfaces and libraries.
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/types.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
        if (std::is_constant_evaluated()) {
            if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
            for (int i = 0; i < 8; ++i)
                if (a.Data4[i] != b.Data4[i]) return false;
            return true;
        }
        // Two 64-bit compares: QueryInterface runs this for every interface it tries.
        std::uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, &a, 8);
        std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 8);
        std::memcpy(&b0, &b, 8);
        std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{};
inline constexpr const GUID& IID_NULL = GUID_NULL;
inline constexpr const GUID& CLSID_NULL = GUID_NULL;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) noexcept { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) noexcept { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept { return a == b; }

namespace platform {

namespace guid_detail {
constexpr int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace guid_detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
// Usable at compile time, so identifiers are written once in their registry form.
template <class Char>
constexpr std::optional<GUID> parse_guid(std::basic_string_view<Char> s) noexcept {
    if (s.size() == 38) {
        if (s.front() != Char('{') || s.back() != Char('}')) return std::nullopt;
        s = s.substr(1, 36);
    }
    if (s.size() != 36) return std::nullopt;
    std::uint8_t bytes[16] = {};
    int nibble = 0;
    for (std::size_t i = 0; i < 36; ++i) {
        Char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != Char('-')) return std::nullopt;
            continue;
        }
        if (c > 0x7F) return std::nullopt;
        int d = guid_detail::hex_digit(static_cast<char>(c));
        if (d < 0) return std::nullopt;
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 ? d : d << 4));
        ++nibble;
    }
    GUID g{};
    g.Data1 =
        (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    return g;
}

constexpr std::optional<GUID> parse_guid(const char* s) noexcept { return parse_guid(std::string_view(s)); }
constexpr std::optional<GUID> parse_guid(const char16_t* s) noexcept { return parse_guid(std::u16string_view(s)); }

// A GUID from a literal; a malformed literal fails to compile when used in a constant expression.
consteval GUID make_guid(const char* s) {
    auto g = parse_guid(std::string_view(s));
    if (!g) throw "malformed GUID literal";
    return *g;
}

// Registry form: braces, upper-case hex.
std::string to_string(const GUID& g);
std::u16string to_u16string(const GUID& g);

struct guid_hash {
    std::size_t operator()(const GUID& g) const noexcept {
        std::uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

}  // namespace platform

template <>
struct std::hash<GUID> : platform::guid_hash {};
