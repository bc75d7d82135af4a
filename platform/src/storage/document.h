#pragma once
// The tree of a compound file held in memory: one node per element, siblings kept in an
// intrusive red-black tree ordered as the stored form orders them. Streams not yet read
// stay in the file they came from (the source) until someone opens them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"
#include "platform/errors.h"
#include "storage/byte_io.h"

namespace platform::storage {

inline constexpr std::uint32_t nil = 0xFFFFFFFFu;

enum class data_state : std::uint8_t {
    source,  // bytes only in the source file, at `start`
    loaded,  // a clean copy of the source bytes in `data` (dropped again when the stream closes)
    owned,   // `data` is the truth; the source no longer matches
};

struct node {
    std::uint64_t uid = 0;  // 0: a free slot
    std::uint32_t parent = nil;
    std::uint32_t left = nil, right = nil, up = nil;  // sibling tree
    std::uint32_t children = nil;                      // root of the children's tree (storages)
    std::uint32_t open_count = 0;                      // objects open on this element
    std::uint8_t type = 0;                             // STGTY_STORAGE or STGTY_STREAM
    bool red = false;
    std::uint8_t name_len = 0;
    data_state state = data_state::owned;
    char16_t name[32] = {};
    CLSID clsid{};
    std::uint32_t state_bits = 0;
    std::uint64_t ctime = 0, mtime = 0, atime = 0;
    std::uint64_t size = 0;
    std::uint32_t start = 0;  // first sector (or mini sector) in the source
    std::vector<std::uint8_t> data;

    std::u16string_view name_view() const noexcept { return {name, name_len}; }
};

// The stored ordering of sibling names: shorter first, then by upper-cased code units.
int compare_names(std::u16string_view a, std::u16string_view b) noexcept;

// The sector maps of a compound file that stream bytes are read from.
struct source_map {
    std::shared_ptr<byte_source> io;
    unsigned sector_size = 512;
    std::uint32_t sector_count = 0;
    std::vector<std::uint32_t> fat;
    std::vector<std::uint32_t> minifat;
    std::vector<std::uint32_t> mini_stream_sectors;  // the root's chain, holding the mini stream
    std::uint64_t mini_stream_size = 0;

    // Reads a whole stream whose chain was checked when the file was opened.
    [[nodiscard]] HRESULT read_stream(std::uint32_t start, std::uint64_t size, std::uint8_t* out) const noexcept;

private:
    // Small streams are read 64 bytes at a time; a block cache turns that into few reads.
    bool read_cached(std::uint64_t off, std::uint8_t* out, std::size_t n) const noexcept;
    mutable std::vector<std::uint8_t> cache;
    mutable std::uint64_t cache_off = ~0ull;
};

// The elements of a document in blocks of a fixed number of nodes: growing never moves a node
// already there (references stay valid), and one allocation serves a whole block, so a tree of
// many thousand elements is not built one small allocation at a time.
class node_store {
public:
    node& operator[](std::size_t i) noexcept { return blocks_[i >> block_shift][i & block_mask]; }
    const node& operator[](std::size_t i) const noexcept { return blocks_[i >> block_shift][i & block_mask]; }
    std::size_t size() const noexcept { return size_; }
    // A fresh node at the end. Throws bad_alloc.
    node& emplace_back() {
        if (size_ == blocks_.size() << block_shift) blocks_.push_back(std::make_unique<node[]>(std::size_t{1} << block_shift));
        return (*this)[size_++];
    }
    void clear() noexcept {
        blocks_.clear();
        size_ = 0;
    }

private:
    static constexpr unsigned block_shift = 8;
    static constexpr std::size_t block_mask = (std::size_t{1} << block_shift) - 1;
    std::vector<std::unique_ptr<node[]>> blocks_;
    std::size_t size_ = 0;
};

class document {
public:
    document();

    node_store nodes;
    std::uint32_t root = nil;
    std::unique_ptr<source_map> src;  // null when nothing was ever read or written
    unsigned sector_size = 512;
    bool dirty = false;

    // File-backed roots.
    std::string path;
    bool transacted = false;
    bool writable = true;

    bool valid(std::uint32_t n, std::uint64_t uid) const noexcept {
        return n < nodes.size() && nodes[n].uid == uid && uid != 0;
    }

    // Drops every element and starts over with an empty root.
    void reset();
    [[nodiscard]] std::uint32_t find_child(std::uint32_t storage, std::u16string_view name) const noexcept;
    // A new element under storage; the name must be valid and free. Throws bad_alloc.
    std::uint32_t add_child(std::uint32_t storage, std::u16string_view name, std::uint8_t type);
    // Takes an element out of its parent's sibling tree and frees it with everything below it.
    void destroy(std::uint32_t n) noexcept;
    // Takes an element out of its parent's tree without freeing it (renaming).
    void unlink(std::uint32_t n) noexcept;
    // Puts an unlinked element back in its parent's tree; false if the name is taken.
    bool link(std::uint32_t n) noexcept;

    std::uint32_t first_child(std::uint32_t storage) const noexcept;
    std::uint32_t next_sibling(std::uint32_t n) const noexcept;

    // Makes `data` hold the stream's bytes.
    [[nodiscard]] HRESULT load(std::uint32_t n) noexcept;
    // Called when the last object on a stream goes away: a clean copy is given back to the source.
    void unload_if_clean(std::uint32_t n) noexcept;

    std::size_t live_count() const noexcept { return live_; }

private:
    std::uint32_t alloc_node();
    void free_node(std::uint32_t n) noexcept;

    void rotate_left(std::uint32_t& root, std::uint32_t x) noexcept;
    void rotate_right(std::uint32_t& root, std::uint32_t x) noexcept;
    void insert_fixup(std::uint32_t& root, std::uint32_t z) noexcept;
    void erase(std::uint32_t& root, std::uint32_t z) noexcept;

    std::uint32_t free_head_ = nil;
    std::size_t live_ = 0;
};

std::uint64_t filetime_now() noexcept;

// Checks an element name: 1 to 31 code units, none of / \ : !.
bool valid_element_name(const char16_t* name) noexcept;

}  // namespace platform::storage
