// Reading the stored form in a few steps: the header, the FAT, the directory (decoded straight
// into the document's nodes, one node per entry), the mini FAT and mini stream, and the links
// between the entries. Nothing here recurses on the file's structure and nothing allocates more
// than the file's own size justifies.
#include <algorithm>
#include <cstring>

#include "platform/storage.h"
#include "storage/compound_io.h"
#include "storage/format.h"

namespace platform::storage {
namespace {

struct opened_file {
    std::uint8_t header[header_size];
    std::uint16_t major = 0;
    unsigned sector_size = 0;

    std::uint64_t stream_size(const std::uint8_t* e) const noexcept {
        // Version 3 files may carry garbage in the high half of the size.
        return major == 3 ? std::uint64_t(get32(e + ent::size)) : get64(e + ent::size);
    }
};

HRESULT read_header(byte_source& io, opened_file& f) noexcept {
    std::uint8_t* h = f.header;
    if (io.size() < 8) return STG_E_INVALIDHEADER;
    if (!io.read_at(0, h, 8) || std::memcmp(h, file_signature, 8) != 0) return STG_E_INVALIDHEADER;
    if (!io.read_at(0, h, header_size)) return STG_E_DOCFILECORRUPT;
    f.major = get16(h + hdr::major_version);
    const std::uint16_t shift = get16(h + hdr::sector_shift);
    if (get16(h + hdr::byte_order) != 0xFFFE) return STG_E_INVALIDHEADER;
    if (!((f.major == 3 && shift == 9) || (f.major == 4 && shift == 12))) return STG_E_INVALIDHEADER;
    if (get16(h + hdr::mini_sector_shift) != 6 || get32(h + hdr::cutoff) != mini_stream_cutoff)
        return STG_E_INVALIDHEADER;
    f.sector_size = 1u << shift;
    if (io.size() < f.sector_size) return STG_E_DOCFILECORRUPT;
    return S_OK;
}

// Reads a table of 32-bit entries stored in the listed sectors.
HRESULT read_table(chain_walker& walk, const std::vector<std::uint32_t>& secs, unsigned ssz, sector_table& out) {
    std::vector<std::uint8_t> raw(secs.size() * ssz);
    if (!walk.read_sectors(secs.data(), secs.size(), raw.data())) return STG_E_DOCFILECORRUPT;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = get32(raw.data() + 4 * i);
    return S_OK;
}

// The FAT's sector numbers (109 in the header, the rest in the DIFAT chain), then the FAT.
HRESULT read_fat(const opened_file& f, chain_walker& walk, source_map& map) {
    const unsigned ssz = f.sector_size, per_sector = ssz / 4;
    const std::uint32_t fat_sectors = get32(f.header + hdr::fat_sector_count);
    if (fat_sectors > map.sector_count) return STG_E_DOCFILECORRUPT;
    std::vector<std::uint32_t> fat_locs;
    fat_locs.reserve(fat_sectors);
    for (unsigned i = 0; i < header_difat_entries && fat_locs.size() < fat_sectors; ++i)
        fat_locs.push_back(get32(f.header + hdr::difat + 4 * i));
    std::vector<std::uint8_t> buf(ssz);
    for (std::uint32_t d = get32(f.header + hdr::first_difat_sector); fat_locs.size() < fat_sectors;) {
        RETURN_IF_FAILED(walk.claim(d));
        if (!walk.read_sector(d, buf.data())) return STG_E_DOCFILECORRUPT;
        for (unsigned i = 0; i + 1 < per_sector && fat_locs.size() < fat_sectors; ++i)
            fat_locs.push_back(get32(buf.data() + 4 * i));
        d = get32(buf.data() + 4 * (per_sector - 1));
    }
    // A FAT sector that only describes sectors past the end of the file is not needed; some
    // writers count one more than they store, so it is not even required to exist.
    fat_locs.resize(
        std::min<std::uint64_t>(fat_locs.size(), (std::uint64_t(map.sector_count) + per_sector - 1) / per_sector));
    for (std::uint32_t s : fat_locs) RETURN_IF_FAILED(walk.claim(s));
    map.fat.resize(std::min<std::uint64_t>(std::uint64_t(fat_locs.size()) * per_sector, map.sector_count));
    return read_table(walk, fat_locs, ssz, map.fat);
}

// Copies one stored entry into node x as it stands: links, name, type, times and stream place.
// Nothing is judged here (an unusable name is left empty); only entries the tree reaches are
// checked, when they are linked.
void decode_entry(const opened_file& f, const std::uint8_t* e, node& x) {
    x.left = get32(e + ent::left);
    x.right = get32(e + ent::right);
    x.children = get32(e + ent::child);
    std::memcpy(&x.clsid, e + ent::clsid, 16);
    x.state_bits = get32(e + ent::state_bits);
    x.ctime = get64(e + ent::ctime);
    x.mtime = get64(e + ent::mtime);
    x.size = f.stream_size(e);
    x.start = get32(e + ent::start);
    x.type = e[ent::type];
    const unsigned name_bytes = get16(e + ent::name_bytes);
    if (name_bytes < 4 || name_bytes > 64 || name_bytes % 2) return;
    const unsigned len = name_bytes / 2 - 1;
    char16_t name[max_name_chars];
    for (unsigned k = 0; k < len; ++k) {
        name[k] = static_cast<char16_t>(get16(e + 2 * k));
        if (name[k] == 0) return;
    }
    x.name.assign(std::u16string_view(name, len));
}

// The directory, a few sectors at a time, into nodes: node i is entry i, the root node entry 0.
HRESULT read_directory(const opened_file& f, chain_walker& walk, document& doc, std::uint32_t& entry_count) {
    std::vector<std::uint32_t> secs;
    RETURN_IF_FAILED(walk.chain(get32(f.header + hdr::first_dir_sector), secs));
    if (secs.empty()) return STG_E_DOCFILECORRUPT;
    const unsigned ssz = f.sector_size, per_sector = ssz / dir_entry_size;
    if (std::uint64_t(secs.size()) * per_sector >= nil) return STG_E_DOCFILECORRUPT;
    entry_count = static_cast<std::uint32_t>(secs.size() * per_sector);
    constexpr std::size_t chunk_bytes = 128 * 1024;
    const std::size_t chunk = std::max<std::size_t>(1, chunk_bytes / ssz);
    std::vector<std::uint8_t> buf(std::min(secs.size(), chunk) * ssz);
    std::uint32_t i = 0;
    for (std::size_t k = 0; k < secs.size(); k += chunk) {
        const std::size_t n = std::min(chunk, secs.size() - k);
        if (!walk.read_sectors(secs.data() + k, n, buf.data())) return STG_E_DOCFILECORRUPT;
        for (std::size_t j = 0; j < n * per_sector; ++j, ++i) {
            const std::uint8_t* e = buf.data() + j * dir_entry_size;
            if (i == 0) {
                if (e[ent::type] != type_root) return STG_E_DOCFILECORRUPT;
                // The root keeps its own name and type.
                node& root = doc.nodes[doc.root];
                const std::uint8_t type = root.type;
                const element_name name = root.name;
                decode_entry(f, e, root);
                root.type = type;
                root.name = name;
                root.left = root.right = nil;
                continue;
            }
            decode_entry(f, e, doc.nodes.emplace_back());
        }
    }
    return S_OK;
}

// The mini FAT, and the mini stream held in the root's chain.
HRESULT read_mini_fat(const opened_file& f, chain_walker& walk, source_map& map, const node& root) {
    const unsigned ssz = f.sector_size;
    std::vector<std::uint32_t> secs;
    const std::uint32_t start = get32(f.header + hdr::first_minifat_sector);
    if (start != ENDOFCHAIN && get32(f.header + hdr::minifat_sector_count) != 0)
        RETURN_IF_FAILED(walk.chain(start, secs));
    map.minifat.resize(secs.size() * (ssz / 4));
    RETURN_IF_FAILED(read_table(walk, secs, ssz, map.minifat));
    map.mini_stream_size = root.size;
    if (map.mini_stream_size > std::uint64_t(map.sector_count) * ssz) return STG_E_DOCFILECORRUPT;
    if (map.mini_stream_size > 0)
        RETURN_IF_FAILED(walk.chain_of(root.start, (map.mini_stream_size + ssz - 1) / ssz, &map.mini_stream_sectors));
    map.minifat.resize(std::min<std::uint64_t>(map.minifat.size(), map.mini_stream_size / mini_sector_size));
    return S_OK;
}

// Links the decoded entries into the document's tree. Each storage's stored sibling tree is
// walked in order with an explicit stack, every entry reachable once only (so cycles and
// shared links are caught); the siblings, in name order, are then linked as the balanced tree
// of sibling_tree.h. A stored tree out of name order is sorted first, and two siblings of one
// name are refused. Every stream's chain is checked on the way.
class tree_linker {
public:
    tree_linker(document& doc, chain_walker& walk, const source_map& map, std::uint32_t entry_count)
        : doc_(doc), walk_(walk), map_(map), seen_(entry_count), mini_used_(map.minifat.size()) {}

    HRESULT link() {
        seen_[doc_.root] = true;
        const std::uint64_t uid_base = document::take_uids(seen_.size());
        std::vector<std::uint32_t> storages{doc_.root};
        while (!storages.empty()) {
            const std::uint32_t s = storages.back();
            storages.pop_back();
            RETURN_IF_FAILED(collect(doc_.nodes[s].children));
            for (std::uint32_t m : members_) {
                node& x = doc_.nodes[m];
                if (x.type != type_storage && x.type != type_stream) return STG_E_DOCFILECORRUPT;
                if (x.name.size() == 0) return STG_E_DOCFILECORRUPT;
                x.uid = uid_base + m;
                x.parent = s;
                if (x.type == type_storage) {
                    x.type = STGTY_STORAGE;
                    if (x.children != NOSTREAM) storages.push_back(m);
                    continue;
                }
                x.type = STGTY_STREAM;
                x.children = nil;
                x.state = data_state::source;
                RETURN_IF_FAILED(check_stream(x));
            }
            RETURN_IF_FAILED(order_members());
            doc_.nodes[s].children = link_balanced();
        }
        return S_OK;
    }

private:
    // The entries of one stored sibling tree, in its own order.
    HRESULT collect(std::uint32_t top) {
        members_.clear();
        stack_.clear();
        std::uint32_t cur = top;
        while (cur != NOSTREAM || !stack_.empty()) {
            for (; cur != NOSTREAM; cur = doc_.nodes[cur].left) {
                if (cur >= seen_.size() || seen_[cur]) return STG_E_DOCFILECORRUPT;
                seen_[cur] = true;
                stack_.push_back(cur);
            }
            cur = stack_.back();
            stack_.pop_back();
            members_.push_back(cur);
            cur = doc_.nodes[cur].right;
        }
        return S_OK;
    }

    HRESULT order_members() {
        auto less = [&](std::uint32_t a, std::uint32_t b) {
            return compare_names(doc_.nodes[a].name_view(), doc_.nodes[b].name_view()) < 0;
        };
        // Strictly increasing already: the usual case, from any writer that keeps the stored order.
        std::size_t k = 1;
        while (k < members_.size() && less(members_[k - 1], members_[k])) ++k;
        if (k >= members_.size()) return S_OK;
        std::sort(members_.begin(), members_.end(), less);
        for (k = 1; k < members_.size(); ++k)
            if (!less(members_[k - 1], members_[k])) return STG_E_DOCFILECORRUPT;  // two siblings of one name
        return S_OK;
    }

    std::uint32_t link_balanced() {
        const std::uint32_t top =
            siblings::build_balanced(static_cast<std::uint32_t>(members_.size()),
                                     [&](std::uint32_t pos, std::uint32_t l, std::uint32_t r, bool red) {
                                         const std::uint32_t n = members_[pos];
                                         node& x = doc_.nodes[n];
                                         x.left = l == nil ? nil : members_[l];
                                         x.right = r == nil ? nil : members_[r];
                                         x.red = red;
                                         if (x.left != nil) doc_.nodes[x.left].up = n;
                                         if (x.right != nil) doc_.nodes[x.right].up = n;
                                     });
        if (top == nil) return nil;
        doc_.nodes[members_[top]].up = nil;
        return members_[top];
    }

    HRESULT check_stream(const node& x) {
        if (x.size == 0) return S_OK;
        if (x.size >= mini_stream_cutoff) {
            if (x.size > std::uint64_t(map_.sector_count) * map_.sector_size) return STG_E_DOCFILECORRUPT;
            return walk_.chain_of(x.start, (x.size + map_.sector_size - 1) / map_.sector_size, nullptr);
        }
        const std::uint64_t need = (x.size + mini_sector_size - 1) / mini_sector_size;
        std::uint32_t s = x.start;
        for (std::uint64_t k = 0; k < need; ++k) {
            if (s >= mini_used_.size() || mini_used_[s]) return STG_E_DOCFILECORRUPT;
            mini_used_[s] = true;
            s = map_.minifat[s];
        }
        return s == ENDOFCHAIN ? S_OK : STG_E_DOCFILECORRUPT;
    }

    document& doc_;
    chain_walker& walk_;
    const source_map& map_;
    std::vector<bool> seen_;
    std::vector<bool> mini_used_;
    std::vector<std::uint32_t> members_, stack_;
};

}  // namespace

HRESULT read_compound(std::shared_ptr<byte_source> io_ptr, document& doc) noexcept try {
    byte_source& io = *io_ptr;
    opened_file f;
    RETURN_IF_FAILED(read_header(io, f));
    const unsigned ssz = f.sector_size;
    auto map = std::make_unique<source_map>();
    map->io = io_ptr;
    map->sector_size = ssz;
    const std::uint64_t sectors = (io.size() - ssz + ssz - 1) / ssz;
    if (sectors > MAXREGSECT) return STG_E_DOCFILECORRUPT;
    map->sector_count = static_cast<std::uint32_t>(sectors);
    chain_walker walk(io, *map);
    RETURN_IF_FAILED(read_fat(f, walk, *map));

    doc.reset();
    doc.sector_size = ssz;
    std::uint32_t entry_count = 0;
    RETURN_IF_FAILED(read_directory(f, walk, doc, entry_count));
    RETURN_IF_FAILED(read_mini_fat(f, walk, *map, doc.nodes[doc.root]));
    RETURN_IF_FAILED(tree_linker(doc, walk, *map, entry_count).link());
    doc.nodes[doc.root].size = 0;
    doc.nodes[doc.root].start = 0;
    doc.adopt_nodes();
    doc.src = std::move(map);
    doc.dirty = false;
    return S_OK;
}
CATCH_RETURN()

}  // namespace platform::storage
