// The sector-chain layer: reading sectors, runs of sectors and whole streams by their chains.
#include "storage/sector_chain.h"

#include <algorithm>
#include <cstring>

#include "storage/format.h"

namespace platform::storage {

HRESULT source_map::read_stream(std::uint32_t start, std::uint64_t size, std::uint8_t* out) const noexcept {
    if (size == 0) return S_OK;
    if (size < mini_stream_cutoff) {
        // Mini sectors live inside the mini stream, which lives in the root's regular sectors.
        std::uint32_t ms = start;
        std::uint64_t done = 0;
        while (done < size) {
            if (ms >= minifat.size()) return STG_E_DOCFILECORRUPT;
            std::uint64_t off = std::uint64_t(ms) * mini_sector_size;
            std::uint64_t k = std::min<std::uint64_t>(mini_sector_size, size - done);
            if (off + k > mini_stream_size) return STG_E_DOCFILECORRUPT;
            std::uint32_t sec = mini_stream_sectors[off / sector_size];
            std::uint64_t file_off = (std::uint64_t(sec) + 1) * sector_size + off % sector_size;
            if (!read_cached(file_off, out + done, static_cast<std::size_t>(k))) return STG_E_READFAULT;
            done += k;
            ms = minifat[ms];
        }
        return S_OK;
    }
    std::uint32_t sec = start;
    std::uint64_t done = 0;
    while (done < size) {
        if (sec >= sector_count || sec >= fat.size()) return STG_E_DOCFILECORRUPT;
        // Runs of consecutive sectors are read with one call.
        std::uint32_t first = sec;
        std::uint64_t run = 0;
        while (done + run < size) {
            run += sector_size;
            std::uint32_t next = fat[sec];
            if (next != sec + 1 || done + run >= size) {
                sec = next;
                break;
            }
            sec = next;
        }
        std::uint64_t k = std::min<std::uint64_t>(run, size - done);
        if (!io->read_at((std::uint64_t(first) + 1) * sector_size, out + done, k)) {
            // A last sector cut short by the end of the file reads as zeros.
            std::uint64_t file_off = (std::uint64_t(first) + 1) * sector_size;
            std::uint64_t avail = io->size() > file_off ? io->size() - file_off : 0;
            if (avail >= k || !io->read_at(file_off, out + done, avail)) return STG_E_READFAULT;
            std::memset(out + done + avail, 0, k - avail);
        }
        done += k;
    }
    return S_OK;
}

bool source_map::read_cached(std::uint64_t off, std::uint8_t* out, std::size_t n) const noexcept try {
    constexpr std::uint64_t block = 64 * 1024;
    const std::uint64_t start = off - off % block;
    if (off + n > start + block) return io->read_at(off, out, n);
    cached_block* hit = nullptr;
    for (cached_block& c : cache) {
        if (c.off == start) {
            hit = &c;
            break;
        }
        if (!hit || c.last_use < hit->last_use) hit = &c;  // the least recently used, if none holds it
    }
    if (hit->off != start) {
        const std::uint64_t len = std::min<std::uint64_t>(block, io->size() > start ? io->size() - start : 0);
        hit->bytes.resize(static_cast<std::size_t>(len));
        hit->off = ~0ull;
        if (!io->read_at(start, hit->bytes.data(), hit->bytes.size())) return false;
        hit->off = start;
    }
    hit->last_use = ++cache_clock;
    if (off + n > hit->off + hit->bytes.size()) return false;
    std::memcpy(out, hit->bytes.data() + (off - start), n);
    return true;
} catch (...) {
    return false;
}

bool chain_walker::read_sector(std::uint32_t s, std::uint8_t* out) noexcept {
    const unsigned ssz = map_.sector_size;
    const std::uint64_t off = (std::uint64_t(s) + 1) * ssz;
    if (io_.read_at(off, out, ssz)) return true;
    // The last sector may be cut short by writers that do not pad the file.
    const std::uint64_t avail = io_.size() > off ? io_.size() - off : 0;
    if (avail >= ssz || !io_.read_at(off, out, avail)) return false;
    std::memset(out + avail, 0, ssz - avail);
    return true;
}

bool chain_walker::read_sectors(const std::uint32_t* secs, std::size_t count, std::uint8_t* out) noexcept {
    const unsigned ssz = map_.sector_size;
    for (std::size_t i = 0; i < count;) {
        std::size_t j = i + 1;
        while (j < count && secs[j] == secs[j - 1] + 1 && j - i < 2048) ++j;
        const std::uint64_t off = (std::uint64_t(secs[i]) + 1) * ssz;
        if (!io_.read_at(off, out + i * ssz, (j - i) * ssz)) {
            for (std::size_t k = i; k < j; ++k)
                if (!read_sector(secs[k], out + k * ssz)) return false;
        }
        i = j;
    }
    return true;
}

HRESULT chain_walker::claim(std::uint32_t s) noexcept {
    if (s >= map_.sector_count || used_[s]) return STG_E_DOCFILECORRUPT;
    used_[s] = true;
    return S_OK;
}

HRESULT chain_walker::chain(std::uint32_t start, std::vector<std::uint32_t>& out) {
    for (std::uint32_t s = start; s != ENDOFCHAIN; s = map_.fat[s]) {
        if (s >= map_.fat.size()) return STG_E_DOCFILECORRUPT;
        RETURN_IF_FAILED(claim(s));
        out.push_back(s);
    }
    return S_OK;
}

HRESULT chain_walker::chain_of(std::uint32_t start, std::uint64_t count, std::vector<std::uint32_t>* out) {
    std::uint32_t s = start;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (s >= map_.fat.size()) return STG_E_DOCFILECORRUPT;
        RETURN_IF_FAILED(claim(s));
        if (out) out->push_back(s);
        s = map_.fat[s];
    }
    return s == ENDOFCHAIN ? S_OK : STG_E_DOCFILECORRUPT;
}

}  // namespace platform::storage
