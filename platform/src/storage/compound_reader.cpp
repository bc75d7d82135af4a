// Reading the stored form. Nothing here recurses on the file's structure and nothing
// allocates more than the file's own size justifies.
#include <algorithm>
#include <cstring>

#include "platform/storage.h"
#include "storage/compound_io.h"
#include "storage/format.h"

namespace platform::storage {
namespace {

struct reader {
    byte_source& io;
    source_map& map;
    std::vector<bool> used;  // sectors claimed by some structure: a second claim is a cross-link

    bool read_sector(std::uint32_t s, std::uint8_t* out) {
        std::uint64_t off = (std::uint64_t(s) + 1) * map.sector_size;
        if (io.read_at(off, out, map.sector_size)) return true;
        // The last sector may be cut short by writers that do not pad the file.
        std::uint64_t avail = io.size() > off ? io.size() - off : 0;
        if (avail >= map.sector_size || !io.read_at(off, out, avail)) return false;
        std::memset(out + avail, 0, map.sector_size - avail);
        return true;
    }

    // Reads the listed sectors into out, one call per run of consecutive sectors.
    bool read_sectors(const std::vector<std::uint32_t>& secs, std::uint8_t* out) {
        const unsigned ssz = map.sector_size;
        for (std::size_t i = 0; i < secs.size();) {
            std::size_t j = i + 1;
            while (j < secs.size() && secs[j] == secs[j - 1] + 1 && j - i < 2048) ++j;
            std::uint64_t off = (std::uint64_t(secs[i]) + 1) * ssz;
            std::size_t n = (j - i) * ssz;
            if (!io.read_at(off, out + i * ssz, n)) {
                for (std::size_t k = i; k < j; ++k)
                    if (!read_sector(secs[k], out + k * ssz)) return false;
            }
            i = j;
        }
        return true;
    }

    // Follows a FAT chain of unknown length (directory, mini FAT).
    HRESULT chain(std::uint32_t start, std::vector<std::uint32_t>& out) {
        std::uint32_t s = start;
        while (s != ENDOFCHAIN) {
            if (s >= map.sector_count || s >= map.fat.size() || used[s]) return STG_E_DOCFILECORRUPT;
            used[s] = true;
            out.push_back(s);
            s = map.fat[s];
        }
        return S_OK;
    }
    // Follows a chain that must be exactly `count` sectors long.
    HRESULT chain_of(std::uint32_t start, std::uint64_t count, std::vector<std::uint32_t>* out) {
        std::uint32_t s = start;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (s >= map.sector_count || s >= map.fat.size() || used[s]) return STG_E_DOCFILECORRUPT;
            used[s] = true;
            if (out) out->push_back(s);
            s = map.fat[s];
        }
        return s == ENDOFCHAIN ? S_OK : STG_E_DOCFILECORRUPT;
    }
};

}  // namespace

HRESULT read_compound(std::shared_ptr<byte_source> io_ptr, document& doc) noexcept try {
    byte_source& io = *io_ptr;
    std::uint8_t h[header_size];
    if (io.size() < 8) return STG_E_INVALIDHEADER;
    if (!io.read_at(0, h, 8) || std::memcmp(h, file_signature, 8) != 0) return STG_E_INVALIDHEADER;
    if (!io.read_at(0, h, header_size)) return STG_E_DOCFILECORRUPT;
    const std::uint16_t major = get16(h + hdr::major_version);
    const std::uint16_t shift = get16(h + hdr::sector_shift);
    if (get16(h + hdr::byte_order) != 0xFFFE) return STG_E_INVALIDHEADER;
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return STG_E_INVALIDHEADER;
    if (get16(h + hdr::mini_sector_shift) != 6 || get32(h + hdr::cutoff) != mini_stream_cutoff) return STG_E_INVALIDHEADER;

    auto map = std::make_unique<source_map>();
    map->io = io_ptr;
    map->sector_size = 1u << shift;
    const unsigned ssz = map->sector_size;
    const unsigned per_sector = ssz / 4;
    if (io.size() < ssz) return STG_E_DOCFILECORRUPT;
    const std::uint64_t sectors = (io.size() - ssz + ssz - 1) / ssz;
    if (sectors > MAXREGSECT) return STG_E_DOCFILECORRUPT;
    map->sector_count = static_cast<std::uint32_t>(sectors);
    reader rd{io, *map, std::vector<bool>(map->sector_count)};

    // FAT sector numbers: 109 in the header, the rest in the DIFAT chain.
    const std::uint32_t fat_sectors = get32(h + hdr::fat_sector_count);
    if (fat_sectors > map->sector_count) return STG_E_DOCFILECORRUPT;
    std::vector<std::uint32_t> fat_locs;
    fat_locs.reserve(fat_sectors);
    for (unsigned i = 0; i < header_difat_entries && fat_locs.size() < fat_sectors; ++i) fat_locs.push_back(get32(h + hdr::difat + 4 * i));
    std::vector<std::uint8_t> buf(ssz);
    {
        std::uint32_t d = get32(h + hdr::first_difat_sector);
        std::uint32_t steps = 0;
        while (fat_locs.size() < fat_sectors) {
            if (d >= map->sector_count || rd.used[d] || ++steps > map->sector_count) return STG_E_DOCFILECORRUPT;
            rd.used[d] = true;
            if (!rd.read_sector(d, buf.data())) return STG_E_DOCFILECORRUPT;
            for (unsigned i = 0; i + 1 < per_sector && fat_locs.size() < fat_sectors; ++i) fat_locs.push_back(get32(buf.data() + 4 * i));
            d = get32(buf.data() + 4 * (per_sector - 1));
        }
    }
    // A FAT sector that only describes sectors past the end of the file is not needed; some
    // writers count one more than they store, so it is not even required to exist.
    fat_locs.resize(std::min<std::uint64_t>(fat_locs.size(), (std::uint64_t(map->sector_count) + per_sector - 1) / per_sector));
    for (std::uint32_t s : fat_locs) {
        if (s >= map->sector_count || rd.used[s]) return STG_E_DOCFILECORRUPT;
        rd.used[s] = true;
    }
    {
        std::vector<std::uint8_t> raw(fat_locs.size() * ssz);
        if (!rd.read_sectors(fat_locs, raw.data())) return STG_E_DOCFILECORRUPT;
        map->fat.resize(std::min<std::uint64_t>(std::uint64_t(fat_locs.size()) * per_sector, map->sector_count));
        for (std::size_t idx = 0; idx < map->fat.size(); ++idx) map->fat[idx] = get32(raw.data() + 4 * idx);
    }

    // Directory.
    std::vector<std::uint32_t> dir_secs;
    RETURN_IF_FAILED(rd.chain(get32(h + hdr::first_dir_sector), dir_secs));
    if (dir_secs.empty()) return STG_E_DOCFILECORRUPT;
    const std::size_t per_dir_sector = ssz / dir_entry_size;
    std::vector<std::uint8_t> dir(dir_secs.size() * ssz);
    if (!rd.read_sectors(dir_secs, dir.data())) return STG_E_DOCFILECORRUPT;
    const std::size_t entry_count = dir_secs.size() * per_dir_sector;
    auto entry = [&](std::size_t i) { return dir.data() + i * dir_entry_size; };
    auto stream_size = [&](const std::uint8_t* e) {
        // Version 3 files may carry garbage in the high half of the size.
        return major == 3 ? std::uint64_t(get32(e + ent::size)) : get64(e + ent::size);
    };

    // Mini FAT and the mini stream (the root's chain).
    std::vector<std::uint32_t> minifat_secs;
    const std::uint32_t minifat_start = get32(h + hdr::first_minifat_sector);
    if (minifat_start != ENDOFCHAIN && get32(h + hdr::minifat_sector_count) != 0) RETURN_IF_FAILED(rd.chain(minifat_start, minifat_secs));
    map->minifat.resize(minifat_secs.size() * per_sector);
    {
        std::vector<std::uint8_t> raw(minifat_secs.size() * ssz);
        if (!rd.read_sectors(minifat_secs, raw.data())) return STG_E_DOCFILECORRUPT;
        for (std::size_t idx = 0; idx < map->minifat.size(); ++idx) map->minifat[idx] = get32(raw.data() + 4 * idx);
    }
    const std::uint8_t* root_e = entry(0);
    if (root_e[ent::type] != type_root) return STG_E_DOCFILECORRUPT;
    map->mini_stream_size = stream_size(root_e);
    if (map->mini_stream_size > std::uint64_t(map->sector_count) * ssz) return STG_E_DOCFILECORRUPT;
    if (map->mini_stream_size > 0)
        RETURN_IF_FAILED(rd.chain_of(get32(root_e + ent::start), (map->mini_stream_size + ssz - 1) / ssz, &map->mini_stream_sectors));
    const std::uint64_t mini_count = std::min<std::uint64_t>(map->minifat.size(), map->mini_stream_size / mini_sector_size);
    map->minifat.resize(mini_count);
    std::vector<bool> mini_used(mini_count);

    // The tree: an explicit work list of storages; each sibling tree is walked with an explicit
    // stack, and every entry may be reached once only, so cycles and shared links are caught.
    doc.reset();
    doc.sector_size = ssz;
    std::vector<bool> seen(entry_count);
    seen[0] = true;
    auto read_common = [&](const std::uint8_t* e, node& x) {
        std::memcpy(&x.clsid, e + ent::clsid, 16);
        x.state_bits = get32(e + ent::state_bits);
        x.ctime = get64(e + ent::ctime);
        x.mtime = get64(e + ent::mtime);
    };
    read_common(root_e, doc.nodes[doc.root]);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> storages{{0u, doc.root}};  // (entry, node)
    std::vector<std::uint32_t> stack;
    char16_t name[32];
    while (!storages.empty()) {
        auto [sentry, snode] = storages.back();
        storages.pop_back();
        stack.clear();
        std::uint32_t c = get32(entry(sentry) + ent::child);
        if (c != NOSTREAM) stack.push_back(c);
        while (!stack.empty()) {
            std::uint32_t i = stack.back();
            stack.pop_back();
            if (i >= entry_count || seen[i]) return STG_E_DOCFILECORRUPT;
            seen[i] = true;
            const std::uint8_t* e = entry(i);
            for (unsigned link : {ent::left, ent::right}) {
                std::uint32_t l = get32(e + link);
                if (l != NOSTREAM) stack.push_back(l);
            }
            const std::uint8_t type = e[ent::type];
            if (type != type_storage && type != type_stream) return STG_E_DOCFILECORRUPT;
            const unsigned name_bytes = get16(e + ent::name_bytes);
            if (name_bytes < 4 || name_bytes > 64 || name_bytes % 2) return STG_E_DOCFILECORRUPT;
            const unsigned len = name_bytes / 2 - 1;
            for (unsigned k = 0; k < len; ++k) {
                name[k] = static_cast<char16_t>(get16(e + 2 * k));
                if (name[k] == 0) return STG_E_DOCFILECORRUPT;
            }
            std::uint32_t n = doc.add_child(snode, std::u16string_view(name, len), type == type_storage ? STGTY_STORAGE : STGTY_STREAM);
            if (n == nil) return STG_E_DOCFILECORRUPT;  // two siblings of one name
            node& x = doc.nodes[n];
            read_common(e, x);
            if (type == type_storage) {
                if (get32(e + ent::child) != NOSTREAM) storages.emplace_back(i, n);
                continue;
            }
            x.size = stream_size(e);
            x.start = get32(e + ent::start);
            x.state = data_state::source;
            if (x.size == 0) continue;
            if (x.size < mini_stream_cutoff) {
                std::uint64_t need = (x.size + mini_sector_size - 1) / mini_sector_size;
                std::uint32_t s = x.start;
                for (std::uint64_t k = 0; k < need; ++k) {
                    if (s >= mini_count || mini_used[s]) return STG_E_DOCFILECORRUPT;
                    mini_used[s] = true;
                    s = map->minifat[s];
                }
                if (s != ENDOFCHAIN) return STG_E_DOCFILECORRUPT;
            } else {
                if (x.size > std::uint64_t(map->sector_count) * ssz) return STG_E_DOCFILECORRUPT;
                RETURN_IF_FAILED(rd.chain_of(x.start, (x.size + ssz - 1) / ssz, nullptr));
            }
        }
    }
    doc.src = std::move(map);
    doc.dirty = false;
    return S_OK;
}
CATCH_RETURN()

}  // namespace platform::storage
