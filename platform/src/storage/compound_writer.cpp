// Writing the stored form in one sequential pass: stream sectors, the mini stream, the
// directory, the mini FAT, the FAT and the DIFAT, each laid out contiguously.
#include <algorithm>
#include <cstring>

#include "platform/storage.h"
#include "storage/compound_io.h"
#include "storage/format.h"

namespace platform::storage {
namespace {

constexpr std::uint64_t div_up(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Balanced sibling tree over the consecutive ids [lo, hi), sorted by name: the midpoint is
// the root, so every level but the deepest is full; nodes on that deepest partial level
// are red, all others black, which meets every red-black rule. Depth is log2 of the count.
std::uint32_t build_balanced(std::uint32_t lo, std::uint32_t hi, unsigned depth, unsigned red_depth, std::vector<std::uint32_t>& left,
                             std::vector<std::uint32_t>& right, std::vector<std::uint8_t>& color) {
    if (lo >= hi) return NOSTREAM;
    std::uint32_t mid = lo + (hi - lo) / 2;
    left[mid] = build_balanced(lo, mid, depth + 1, red_depth, left, right, color);
    right[mid] = build_balanced(mid + 1, hi, depth + 1, red_depth, left, right, color);
    color[mid] = depth == red_depth ? color_red : color_black;
    return mid;
}

unsigned floor_log2(std::uint64_t v) {
    unsigned r = 0;
    while (v >>= 1) ++r;
    return r;
}

}  // namespace

HRESULT write_compound(const document& doc, byte_sink& out, written_layout* layout) noexcept try {
    const unsigned ssz = doc.sector_size;
    const unsigned per = ssz / 4;
    const bool v3 = ssz == 512;

    // Entry ids in breadth-first order, so each storage's children get consecutive ids in name order.
    std::vector<std::uint32_t> order;
    order.reserve(doc.live_count());
    order.push_back(doc.root);
    std::vector<std::uint32_t> left, right, child;
    std::vector<std::uint8_t> color;
    // One walk of the tree: each storage's children, in name order, take the next ids.
    struct child_run {
        std::uint32_t storage, first, count;
    };
    std::vector<child_run> runs;
    // Each entry's stream size (not_stream for storages), gathered on the way so that the passes
    // below read one compact array instead of visiting every node again.
    constexpr std::uint64_t not_stream = ~std::uint64_t{0};
    std::vector<std::uint64_t> stream_size;
    stream_size.reserve(doc.live_count());
    stream_size.push_back(not_stream);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (stream_size[i] != not_stream) continue;
        const auto first = static_cast<std::uint32_t>(order.size());
        for (std::uint32_t c = doc.first_child(order[i]); c != nil; c = doc.next_sibling(c)) {
            const node& x = doc.nodes[c];
            order.push_back(c);
            stream_size.push_back(x.type == STGTY_STREAM ? x.size : not_stream);
        }
        runs.push_back({static_cast<std::uint32_t>(i), first, static_cast<std::uint32_t>(order.size()) - first});
    }
    const std::uint32_t D = static_cast<std::uint32_t>(order.size());
    left.assign(D, NOSTREAM);
    right.assign(D, NOSTREAM);
    child.assign(D, NOSTREAM);
    color.assign(D, color_black);
    for (const child_run& r : runs)
        child[r.storage] = build_balanced(r.first, r.first + r.count, 0, floor_log2(std::uint64_t(r.count) + 1), left, right, color);

    // Stream placement.
    std::vector<std::uint32_t> start(D, 0);
    std::uint64_t big_sectors = 0, mini_sectors = 0;
    for (std::uint32_t i = 0; i < D; ++i) {
        const std::uint64_t size = stream_size[i];
        if (size == not_stream) continue;
        if (v3 && size > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;
        if (size == 0) {
            start[i] = ENDOFCHAIN;
        } else if (size < mini_stream_cutoff) {
            start[i] = static_cast<std::uint32_t>(mini_sectors);
            mini_sectors += div_up(size, mini_sector_size);
        } else {
            start[i] = static_cast<std::uint32_t>(big_sectors);
            big_sectors += div_up(size, ssz);
        }
    }
    const std::uint64_t B = big_sectors;
    const std::uint64_t MS = div_up(mini_sectors * mini_sector_size, ssz);
    const std::uint64_t DS = div_up(std::uint64_t(D) * dir_entry_size, ssz);
    const std::uint64_t MF = div_up(mini_sectors * 4, ssz);
    const std::uint64_t base = B + MS + DS + MF;
    std::uint64_t F = div_up(base, per), X = 0;
    for (;;) {
        X = F > header_difat_entries ? div_up(F - header_difat_entries, per - 1) : 0;
        std::uint64_t need = div_up(base + F + X, per);
        if (need <= F) break;
        F = need;
    }
    const std::uint64_t T = base + F + X;
    if (T >= MAXREGSECT) return STG_E_MEDIUMFULL;

    // FAT and mini FAT.
    std::vector<std::uint32_t> fat(F * per, FREESECT);
    auto chain_run = [&](std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t k = 0; k < count; ++k) fat[first + k] = k + 1 < count ? static_cast<std::uint32_t>(first + k + 1) : ENDOFCHAIN;
    };
    std::vector<std::uint32_t> minifat(MF * per, FREESECT);
    for (std::uint32_t i = 0; i < D; ++i) {
        const std::uint64_t size = stream_size[i];
        if (size == not_stream || size == 0) continue;
        if (size < mini_stream_cutoff) {
            std::uint64_t n = div_up(size, mini_sector_size);
            for (std::uint64_t k = 0; k < n; ++k) minifat[start[i] + k] = k + 1 < n ? static_cast<std::uint32_t>(start[i] + k + 1) : ENDOFCHAIN;
        } else {
            chain_run(start[i], div_up(size, ssz));
        }
    }
    chain_run(B, MS);
    chain_run(B + MS, DS);
    chain_run(B + MS + DS, MF);
    for (std::uint64_t k = 0; k < F; ++k) fat[base + k] = FATSECT;
    for (std::uint64_t k = 0; k < X; ++k) fat[base + F + k] = DIFSECT;

    // Header.
    std::vector<std::uint8_t> sec(ssz, 0);
    {
        std::uint8_t* h = sec.data();
        std::memcpy(h, file_signature, 8);
        put16(h + hdr::minor_version, 0x003E);
        put16(h + hdr::major_version, v3 ? 3 : 4);
        put16(h + hdr::byte_order, 0xFFFE);
        put16(h + hdr::sector_shift, v3 ? 9 : 12);
        put16(h + hdr::mini_sector_shift, 6);
        put32(h + hdr::dir_sector_count, v3 ? 0 : static_cast<std::uint32_t>(DS));
        put32(h + hdr::fat_sector_count, static_cast<std::uint32_t>(F));
        put32(h + hdr::first_dir_sector, static_cast<std::uint32_t>(B + MS));
        put32(h + hdr::cutoff, mini_stream_cutoff);
        put32(h + hdr::first_minifat_sector, MF ? static_cast<std::uint32_t>(B + MS + DS) : ENDOFCHAIN);
        put32(h + hdr::minifat_sector_count, static_cast<std::uint32_t>(MF));
        put32(h + hdr::first_difat_sector, X ? static_cast<std::uint32_t>(base + F) : ENDOFCHAIN);
        put32(h + hdr::difat_sector_count, static_cast<std::uint32_t>(X));
        for (unsigned k = 0; k < header_difat_entries; ++k)
            put32(h + hdr::difat + 4 * k, k < F ? static_cast<std::uint32_t>(base + k) : FREESECT);
        RETURN_IF_FAILED(out.write(h, ssz));
    }

    // Stream bytes: large streams, then the mini stream.
    std::vector<std::uint8_t> tmp;
    auto bytes_of = [&](const node& x, const std::uint8_t*& p) -> HRESULT {
        if (x.state != data_state::source) {
            p = x.data.data();
            return S_OK;
        }
        if (!doc.src) return STG_E_DOCFILECORRUPT;
        tmp.resize(static_cast<std::size_t>(x.size));
        RETURN_IF_FAILED(doc.src->read_stream(x.start, x.size, tmp.data()));
        p = tmp.data();
        return S_OK;
    };
    for (int pass = 0; pass < 2; ++pass) {
        std::uint64_t written = 0;
        for (std::uint32_t i = 0; i < D; ++i) {
            if (stream_size[i] == not_stream || stream_size[i] == 0) continue;
            const bool mini = stream_size[i] < mini_stream_cutoff;
            if (mini != (pass == 1)) continue;
            const node& x = doc.nodes[order[i]];
            const std::uint8_t* p = nullptr;
            RETURN_IF_FAILED(bytes_of(x, p));
            RETURN_IF_FAILED(out.write(p, static_cast<std::size_t>(x.size)));
            std::uint64_t unit = mini ? mini_sector_size : ssz;
            std::uint64_t padded = div_up(x.size, unit) * unit;
            RETURN_IF_FAILED(out.zeros(static_cast<std::size_t>(padded - x.size)));
            written += padded;
        }
        if (pass == 1) RETURN_IF_FAILED(out.zeros(static_cast<std::size_t>(MS * ssz - written)));
    }
    std::vector<std::uint8_t>().swap(tmp);

    // Directory.
    {
        std::uint8_t e[dir_entry_size];
        for (std::uint32_t i = 0; i < D; ++i) {
            const node& x = doc.nodes[order[i]];
            std::memset(e, 0, sizeof e);
            for (unsigned k = 0; k < x.name_len; ++k) put16(e + 2 * k, x.name[k]);
            put16(e + ent::name_bytes, static_cast<std::uint16_t>((x.name_len + 1) * 2));
            e[ent::type] = i == 0 ? type_root : (x.type == STGTY_STORAGE ? type_storage : type_stream);
            e[ent::color] = color[i];
            put32(e + ent::left, left[i]);
            put32(e + ent::right, right[i]);
            put32(e + ent::child, child[i]);
            if (x.type == STGTY_STORAGE) {
                std::memcpy(e + ent::clsid, &x.clsid, 16);
                put32(e + ent::state_bits, x.state_bits);
                put64(e + ent::ctime, i == 0 ? 0 : x.ctime);
                put64(e + ent::mtime, x.mtime);
            }
            if (i == 0) {
                put32(e + ent::start, MS ? static_cast<std::uint32_t>(B) : ENDOFCHAIN);
                put64(e + ent::size, mini_sectors * mini_sector_size);
            } else if (x.type == STGTY_STREAM) {
                put32(e + ent::start, start[i]);
                put64(e + ent::size, x.size);
            }
            RETURN_IF_FAILED(out.write(e, sizeof e));
        }
        std::memset(e, 0, sizeof e);
        put32(e + ent::left, NOSTREAM);
        put32(e + ent::right, NOSTREAM);
        put32(e + ent::child, NOSTREAM);
        for (std::uint64_t i = D; i < DS * (ssz / dir_entry_size); ++i) RETURN_IF_FAILED(out.write(e, sizeof e));
    }

    // Mini FAT, FAT, DIFAT.
    auto write_table = [&](const std::vector<std::uint32_t>& t) -> HRESULT {
        for (std::size_t k = 0; k < t.size(); k += per) {
            for (unsigned j = 0; j < per; ++j) put32(sec.data() + 4 * j, t[k + j]);
            RETURN_IF_FAILED(out.write(sec.data(), ssz));
        }
        return S_OK;
    };
    RETURN_IF_FAILED(write_table(minifat));
    RETURN_IF_FAILED(write_table(fat));
    for (std::uint64_t d = 0; d < X; ++d) {
        for (unsigned j = 0; j + 1 < per; ++j) {
            std::uint64_t k = header_difat_entries + d * (per - 1) + j;
            put32(sec.data() + 4 * j, k < F ? static_cast<std::uint32_t>(base + k) : FREESECT);
        }
        put32(sec.data() + 4 * (per - 1), d + 1 < X ? static_cast<std::uint32_t>(base + F + d + 1) : ENDOFCHAIN);
        RETURN_IF_FAILED(out.write(sec.data(), ssz));
    }

    if (layout) {
        auto map = std::make_unique<source_map>();
        map->sector_size = ssz;
        map->sector_count = static_cast<std::uint32_t>(T);
        fat.resize(T);
        map->fat = std::move(fat);
        minifat.resize(mini_sectors);
        map->minifat = std::move(minifat);
        map->mini_stream_size = mini_sectors * mini_sector_size;
        map->mini_stream_sectors.resize(MS);
        for (std::uint64_t k = 0; k < MS; ++k) map->mini_stream_sectors[k] = static_cast<std::uint32_t>(B + k);
        layout->map = std::move(map);
        layout->new_start.assign(doc.nodes.size(), nil);
        for (std::uint32_t i = 1; i < D; ++i)
            if (stream_size[i] != not_stream) layout->new_start[order[i]] = start[i];
    }
    return S_OK;
}
CATCH_RETURN()

void adopt_layout(document& doc, written_layout& layout, std::shared_ptr<byte_source> io) noexcept {
    layout.map->io = std::move(io);
    doc.src = std::move(layout.map);
    for (std::size_t n = 0; n < layout.new_start.size(); ++n) {
        if (layout.new_start[n] == nil) continue;
        node& x = doc.nodes[n];
        x.start = layout.new_start[n];
        if (x.state == data_state::owned) x.state = data_state::loaded;
        doc.unload_if_clean(static_cast<std::uint32_t>(n));
    }
    doc.dirty = false;
}

}  // namespace platform::storage
