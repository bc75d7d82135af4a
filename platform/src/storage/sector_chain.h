#pragma once
// The sector-chain layer: sector I/O on a compound file's bytes, and the FAT and mini FAT
// chains that stream bytes follow.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/errors.h"
#include "storage/byte_io.h"
#include "storage/large_memory.h"

namespace platform::storage {

// A FAT or mini FAT: a big tree's is large, so it comes from large_memory.h.
using sector_table = std::vector<std::uint32_t, large_allocator<std::uint32_t>>;

// The sector maps of a compound file that stream bytes are read from.
struct source_map {
    std::shared_ptr<byte_source> io;
    unsigned sector_size = 512;
    std::uint32_t sector_count = 0;
    sector_table fat;
    sector_table minifat;
    std::vector<std::uint32_t> mini_stream_sectors;  // the root's chain, holding the mini stream
    std::uint64_t mini_stream_size = 0;

    // Reads a whole stream whose chain was checked when the file was opened.
    [[nodiscard]] HRESULT read_stream(std::uint32_t start, std::uint64_t size, std::uint8_t* out) const noexcept;

private:
    // Small streams are read 64 bytes at a time; a few cached blocks turn that into few reads.
    // One block is not enough: a stored collection's own "Contents" streams sit together, away
    // from its items' streams, and a reader that goes from one to the other would reload the
    // block every time.
    bool read_cached(std::uint64_t off, std::uint8_t* out, std::size_t n) const noexcept;
    struct cached_block {
        std::uint64_t off = ~0ull;
        std::uint64_t last_use = 0;
        std::vector<std::uint8_t> bytes;
    };
    mutable cached_block cache[4];
    mutable std::uint64_t cache_clock = 0;
};

// Sector reads and chain walks of a file being opened. Every sector may belong to one
// structure only: a second claim is a cross-link, and a chain that loops claims a sector twice,
// so every walk ends within the file's sector count.
class chain_walker {
public:
    chain_walker(byte_source& io, source_map& map) : io_(io), map_(map), used_(map.sector_count) {}

    // Reads one sector; a last sector cut short by the end of the file reads as zeros.
    bool read_sector(std::uint32_t s, std::uint8_t* out) noexcept;
    // Reads the listed sectors into out, one call per run of consecutive sectors.
    bool read_sectors(const std::uint32_t* secs, std::size_t count, std::uint8_t* out) noexcept;
    // Marks a sector as taken; STG_E_DOCFILECORRUPT when it is outside the file or taken already.
    [[nodiscard]] HRESULT claim(std::uint32_t s) noexcept;
    // Follows a FAT chain of unknown length (directory, mini FAT).
    [[nodiscard]] HRESULT chain(std::uint32_t start, std::vector<std::uint32_t>& out);
    // Follows a chain that must be exactly `count` sectors long.
    [[nodiscard]] HRESULT chain_of(std::uint32_t start, std::uint64_t count, std::vector<std::uint32_t>* out);

private:
    byte_source& io_;
    source_map& map_;
    std::vector<bool> used_;
};

}  // namespace platform::storage
