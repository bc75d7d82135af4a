// Writing the stored form in one sequential pass, in a few steps: number the entries, place the
// streams, build the FAT and mini FAT, then write the header, the stream sectors, the mini
// stream, the directory, the mini FAT, the FAT and the DIFAT, each laid out contiguously.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/storage.h"
#include "storage/compound_io.h"
#include "storage/format.h"
#include "storage/large_memory.h"

namespace platform::storage {
namespace {

constexpr std::uint64_t div_up(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Where each part of the file goes, in sectors after the header.
struct sector_plan {
    std::uint64_t big = 0;           // B: sectors of streams from the cutoff up
    std::uint64_t mini_sectors = 0;  // 64-byte sectors in the mini stream
    std::uint64_t mini_stream = 0;   // MS: sectors holding the mini stream
    std::uint64_t directory = 0;     // DS
    std::uint64_t minifat = 0;       // MF
    std::uint64_t fat = 0;           // F
    std::uint64_t difat = 0;         // X
    std::uint64_t fat_first() const noexcept { return big + mini_stream + directory + minifat; }
    std::uint64_t total() const noexcept { return fat_first() + fat + difat; }
};

// Entry ids depth first: each storage's children get consecutive ids in name order (their
// sibling tree is the balanced shape over those ids), and a child storage's own entries come
// before the next sibling storage's. Elements are mostly made in that order, so this walk and
// the later passes, which read the entries in id order, go through the nodes front to back.
entry_table number_entries(const document& doc) {
    entry_table entries;
    entries.reserve(doc.live_count());
    entries.push_back({doc.root});
    std::vector<std::uint32_t> pending{0};  // storages whose children are still to be numbered
    while (!pending.empty()) {
        const std::uint32_t i = pending.back();
        pending.pop_back();
        const auto first = static_cast<std::uint32_t>(entries.size());
        for (std::uint32_t c = doc.first_child(entries[i].node); c != nil; c = doc.next_sibling(c)) {
            const node& x = doc.nodes[c];
            entries.push_back({c});
            if (x.type == STGTY_STREAM) entries.back().size = x.size;
        }
        const auto count = static_cast<std::uint32_t>(entries.size()) - first;
        const std::uint32_t top =
            siblings::build_balanced(count, [&](std::uint32_t pos, std::uint32_t l, std::uint32_t r, bool red) {
                entry_plan& e = entries[first + pos];
                e.left = l == nil ? NOSTREAM : first + l;
                e.right = r == nil ? NOSTREAM : first + r;
                e.color = red ? color_red : color_black;
            });
        entries[i].child = top == nil ? NOSTREAM : first + top;
        for (std::uint32_t k = count; k-- > 0;)
            if (entries[first + k].size == not_stream) pending.push_back(first + k);
    }
    return entries;
}

// Big streams get runs of sectors and small ones runs of mini sectors, in entry order; then the
// sizes of the mini stream, the directory and the tables. The FAT must also describe its own
// sectors and the DIFAT's, so its size is found by iterating to a fixed point.
HRESULT place_streams(entry_table& entries, unsigned ssz, sector_plan& p) {
    const unsigned per = ssz / 4;
    for (entry_plan& e : entries) {
        if (e.size == not_stream) continue;
        if (ssz == 512 && e.size > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;
        if (e.size == 0) {
            e.start = ENDOFCHAIN;
        } else if (e.size < mini_stream_cutoff) {
            e.start = static_cast<std::uint32_t>(p.mini_sectors);
            p.mini_sectors += div_up(e.size, mini_sector_size);
        } else {
            e.start = static_cast<std::uint32_t>(p.big);
            p.big += div_up(e.size, ssz);
        }
    }
    p.mini_stream = div_up(p.mini_sectors * mini_sector_size, ssz);
    p.directory = div_up(std::uint64_t(entries.size()) * dir_entry_size, ssz);
    p.minifat = div_up(p.mini_sectors * 4, ssz);
    const std::uint64_t base = p.fat_first();
    p.fat = div_up(base, per);
    for (;;) {
        p.difat = p.fat > header_difat_entries ? div_up(p.fat - header_difat_entries, per - 1) : 0;
        const std::uint64_t need = div_up(base + p.fat + p.difat, per);
        if (need <= p.fat) break;
        p.fat = need;
    }
    return p.total() >= MAXREGSECT ? STG_E_MEDIUMFULL : S_OK;
}

void build_fat(const entry_table& entries, unsigned ssz, const sector_plan& p, sector_table& fat,
               sector_table& minifat) {
    const unsigned per = ssz / 4;
    fat.assign(p.fat * per, FREESECT);
    minifat.assign(p.minifat * per, FREESECT);
    auto run = [](sector_table& table, std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t k = 0; k < count; ++k)
            table[first + k] = k + 1 < count ? static_cast<std::uint32_t>(first + k + 1) : ENDOFCHAIN;
    };
    for (const entry_plan& e : entries) {
        if (e.size == not_stream || e.size == 0) continue;
        if (e.size < mini_stream_cutoff) run(minifat, e.start, div_up(e.size, mini_sector_size));
        else run(fat, e.start, div_up(e.size, ssz));
    }
    run(fat, p.big, p.mini_stream);
    run(fat, p.big + p.mini_stream, p.directory);
    run(fat, p.big + p.mini_stream + p.directory, p.minifat);
    const std::uint64_t base = p.fat_first();
    for (std::uint64_t k = 0; k < p.fat; ++k) fat[base + k] = FATSECT;
    for (std::uint64_t k = 0; k < p.difat; ++k) fat[base + p.fat + k] = DIFSECT;
}

HRESULT write_header(unsigned ssz, const sector_plan& p, byte_sink& out) {
    const bool v3 = ssz == 512;
    std::vector<std::uint8_t> sec(ssz, 0);
    std::uint8_t* h = sec.data();
    const std::uint64_t dir_first = p.big + p.mini_stream, minifat_first = dir_first + p.directory,
                        base = p.fat_first();
    std::memcpy(h, file_signature, 8);
    put16(h + hdr::minor_version, 0x003E);
    put16(h + hdr::major_version, v3 ? 3 : 4);
    put16(h + hdr::byte_order, 0xFFFE);
    put16(h + hdr::sector_shift, v3 ? 9 : 12);
    put16(h + hdr::mini_sector_shift, 6);
    put32(h + hdr::dir_sector_count, v3 ? 0 : static_cast<std::uint32_t>(p.directory));
    put32(h + hdr::fat_sector_count, static_cast<std::uint32_t>(p.fat));
    put32(h + hdr::first_dir_sector, static_cast<std::uint32_t>(dir_first));
    put32(h + hdr::cutoff, mini_stream_cutoff);
    put32(h + hdr::first_minifat_sector, p.minifat ? static_cast<std::uint32_t>(minifat_first) : ENDOFCHAIN);
    put32(h + hdr::minifat_sector_count, static_cast<std::uint32_t>(p.minifat));
    put32(h + hdr::first_difat_sector, p.difat ? static_cast<std::uint32_t>(base + p.fat) : ENDOFCHAIN);
    put32(h + hdr::difat_sector_count, static_cast<std::uint32_t>(p.difat));
    for (unsigned k = 0; k < header_difat_entries; ++k)
        put32(h + hdr::difat + 4 * k, k < p.fat ? static_cast<std::uint32_t>(base + k) : FREESECT);
    return out.write(h, ssz);
}

// The big streams' sectors, then the mini stream: every small stream padded to its mini sectors.
HRESULT write_stream_bytes(const document& doc, const entry_table& entries, unsigned ssz, const sector_plan& p,
                           byte_sink& out) {
    std::vector<std::uint8_t> tmp;
    for (const bool mini_pass : {false, true}) {
        std::uint64_t written = 0;
        for (const entry_plan& e : entries) {
            if (e.size == not_stream || e.size == 0 || (e.size < mini_stream_cutoff) != mini_pass) continue;
            const node& x = doc.nodes[e.node];
            const std::uint8_t* bytes = x.data.data();
            if (x.state == data_state::source) {
                // Not read since the file was opened: copied from the source as it is.
                if (!doc.src) return STG_E_DOCFILECORRUPT;
                tmp.resize(static_cast<std::size_t>(x.size));
                RETURN_IF_FAILED(doc.src->read_stream(x.start, x.size, tmp.data()));
                bytes = tmp.data();
            }
            RETURN_IF_FAILED(out.write(bytes, static_cast<std::size_t>(x.size)));
            const std::uint64_t unit = mini_pass ? mini_sector_size : ssz;
            const std::uint64_t padded = div_up(x.size, unit) * unit;
            RETURN_IF_FAILED(out.zeros(static_cast<std::size_t>(padded - x.size)));
            written += padded;
        }
        if (mini_pass) RETURN_IF_FAILED(out.zeros(static_cast<std::size_t>(p.mini_stream * ssz - written)));
    }
    return S_OK;
}

void encode_entry(const document& doc, const entry_plan& e, bool is_root, const sector_plan& p,
                  std::uint8_t* b) noexcept {
    const node& x = doc.nodes[e.node];
    std::memset(b, 0, dir_entry_size);
    const std::u16string_view name = x.name_view();
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(b, name.data(), name.size() * 2);  // stored little-endian, as held
    else
        for (std::size_t k = 0; k < name.size(); ++k) put16(b + 2 * k, name[k]);
    put16(b + ent::name_bytes, static_cast<std::uint16_t>((name.size() + 1) * 2));
    b[ent::type] = is_root ? type_root : (x.type == STGTY_STORAGE ? type_storage : type_stream);
    b[ent::color] = e.color;
    put32(b + ent::left, e.left);
    put32(b + ent::right, e.right);
    put32(b + ent::child, e.child);
    if (x.type == STGTY_STORAGE) {
        std::memcpy(b + ent::clsid, &x.clsid, 16);
        put32(b + ent::state_bits, x.state_bits);
        put64(b + ent::ctime, is_root ? 0 : x.ctime);
        put64(b + ent::mtime, x.mtime);
    }
    if (is_root) {
        put32(b + ent::start, p.mini_stream ? static_cast<std::uint32_t>(p.big) : ENDOFCHAIN);
        put64(b + ent::size, p.mini_sectors * mini_sector_size);
    } else if (x.type == STGTY_STREAM) {
        put32(b + ent::start, e.start);
        put64(b + ent::size, x.size);
    }
}

// The directory, serialised a block of entries at a time; unused entries fill its last sector.
HRESULT write_directory(const document& doc, const entry_table& entries, unsigned ssz, const sector_plan& p,
                        byte_sink& out) {
    constexpr std::size_t block_entries = 512;
    std::vector<std::uint8_t> block(block_entries * dir_entry_size);
    const std::uint64_t slots = p.directory * (ssz / dir_entry_size);
    for (std::uint64_t i = 0; i < slots;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block_entries, slots - i));
        for (std::size_t k = 0; k < n; ++k, ++i) {
            std::uint8_t* b = block.data() + k * dir_entry_size;
            if (i < entries.size()) {
                encode_entry(doc, entries[i], i == 0, p, b);
                continue;
            }
            std::memset(b, 0, dir_entry_size);
            put32(b + ent::left, NOSTREAM);
            put32(b + ent::right, NOSTREAM);
            put32(b + ent::child, NOSTREAM);
        }
        RETURN_IF_FAILED(out.write(block.data(), n * dir_entry_size));
    }
    return S_OK;
}

// The mini FAT, the FAT and the DIFAT sectors.
HRESULT write_tables(const sector_table& minifat, const sector_table& fat, unsigned ssz, const sector_plan& p,
                     byte_sink& out) {
    const unsigned per = ssz / 4;
    std::vector<std::uint8_t> sec(ssz);
    auto write_table = [&](const sector_table& t) -> HRESULT {
        for (std::size_t k = 0; k < t.size(); k += per) {
            for (unsigned j = 0; j < per; ++j) put32(sec.data() + 4 * j, t[k + j]);
            RETURN_IF_FAILED(out.write(sec.data(), ssz));
        }
        return S_OK;
    };
    RETURN_IF_FAILED(write_table(minifat));
    RETURN_IF_FAILED(write_table(fat));
    const std::uint64_t base = p.fat_first();
    for (std::uint64_t d = 0; d < p.difat; ++d) {
        for (unsigned j = 0; j + 1 < per; ++j) {
            const std::uint64_t k = header_difat_entries + d * (per - 1) + j;
            put32(sec.data() + 4 * j, k < p.fat ? static_cast<std::uint32_t>(base + k) : FREESECT);
        }
        put32(sec.data() + 4 * (per - 1),
              d + 1 < p.difat ? static_cast<std::uint32_t>(base + p.fat + d + 1) : ENDOFCHAIN);
        RETURN_IF_FAILED(out.write(sec.data(), ssz));
    }
    return S_OK;
}

// The new file's sector maps and the entries, whose streams hold where they now start, for
// adopt_layout.
void record_layout(entry_table& entries, unsigned ssz, const sector_plan& p, sector_table& fat, sector_table& minifat,
                   written_layout& layout) {
    auto map = std::make_unique<source_map>();
    map->sector_size = ssz;
    map->sector_count = static_cast<std::uint32_t>(p.total());
    fat.resize(p.total());
    map->fat = std::move(fat);
    minifat.resize(p.mini_sectors);
    map->minifat = std::move(minifat);
    map->mini_stream_size = p.mini_sectors * mini_sector_size;
    map->mini_stream_sectors.resize(p.mini_stream);
    for (std::uint64_t k = 0; k < p.mini_stream; ++k)
        map->mini_stream_sectors[k] = static_cast<std::uint32_t>(p.big + k);
    layout.map = std::move(map);
    layout.entries = std::move(entries);
}

}  // namespace

HRESULT write_compound(const document& doc, byte_sink& out, written_layout* layout) noexcept try {
    const unsigned ssz = doc.sector_size;
    entry_table entries = number_entries(doc);
    sector_plan plan;
    RETURN_IF_FAILED(place_streams(entries, ssz, plan));
    sector_table fat, minifat;
    build_fat(entries, ssz, plan, fat, minifat);
    RETURN_IF_FAILED(write_header(ssz, plan, out));
    RETURN_IF_FAILED(write_stream_bytes(doc, entries, ssz, plan, out));
    RETURN_IF_FAILED(write_directory(doc, entries, ssz, plan, out));
    RETURN_IF_FAILED(write_tables(minifat, fat, ssz, plan, out));
    if (layout) record_layout(entries, ssz, plan, fat, minifat, *layout);
    return S_OK;
}
CATCH_RETURN()

void adopt_layout(document& doc, written_layout& layout, std::shared_ptr<byte_source> io) noexcept {
    layout.map->io = std::move(io);
    doc.src = std::move(layout.map);
    // With no stream held open, every stream's bytes are now in the file only: the arena is
    // emptied whole instead of taking its slots back one by one.
    const bool drop_all = doc.open_streams == 0;
    for (std::size_t i = 1; i < layout.entries.size(); ++i) {
        const entry_plan& e = layout.entries[i];
        if (e.size == not_stream) continue;
        node& x = doc.nodes[e.node];
        x.start = e.start;
        if (x.state == data_state::owned) x.state = data_state::loaded;
        if (!drop_all) {
            doc.unload_if_clean(e.node);
        } else if (x.state == data_state::loaded) {
            x.data.abandon();
            x.state = data_state::source;
        }
    }
    if (drop_all) doc.arena.clear();
    doc.dirty = false;
}

}  // namespace platform::storage
