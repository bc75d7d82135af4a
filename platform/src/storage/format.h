#pragma once
// The compound file's stored form: constants and little-endian field access.
#include <cstdint>
#include <cstring>

namespace platform::storage {

inline constexpr std::uint8_t file_signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

inline constexpr std::uint32_t MAXREGSECT = 0xFFFFFFFAu;
inline constexpr std::uint32_t DIFSECT = 0xFFFFFFFCu;
inline constexpr std::uint32_t FATSECT = 0xFFFFFFFDu;
inline constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFEu;
inline constexpr std::uint32_t FREESECT = 0xFFFFFFFFu;
inline constexpr std::uint32_t NOSTREAM = 0xFFFFFFFFu;

inline constexpr unsigned header_size = 512;
inline constexpr unsigned header_difat_entries = 109;
inline constexpr unsigned dir_entry_size = 128;
inline constexpr unsigned mini_sector_size = 64;
inline constexpr std::uint32_t mini_stream_cutoff = 4096;
inline constexpr unsigned max_name_chars = 31;

// Header field offsets.
namespace hdr {
inline constexpr unsigned minor_version = 24, major_version = 26, byte_order = 28, sector_shift = 30,
                          mini_sector_shift = 32, dir_sector_count = 40, fat_sector_count = 44, first_dir_sector = 48,
                          transaction = 52, cutoff = 56, first_minifat_sector = 60, minifat_sector_count = 64,
                          first_difat_sector = 68, difat_sector_count = 72, difat = 76;
}
// Directory entry field offsets.
namespace ent {
inline constexpr unsigned name = 0, name_bytes = 64, type = 66, color = 67, left = 68, right = 72, child = 76,
                          clsid = 80, state_bits = 96, ctime = 100, mtime = 108, start = 116, size = 120;
}
inline constexpr std::uint8_t type_unused = 0, type_storage = 1, type_stream = 2, type_root = 5;
inline constexpr std::uint8_t color_red = 0, color_black = 1;

inline std::uint16_t get16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const std::uint8_t* p) noexcept {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t get64(const std::uint8_t* p) noexcept { return get32(p) | (std::uint64_t(get32(p + 4)) << 32); }
inline void put16(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(std::uint8_t* p, std::uint64_t v) noexcept {
    put32(p, static_cast<std::uint32_t>(v));
    put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace platform::storage
