#pragma once
// One element of a compound file held in memory, and the store that holds them all.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/guid.h"
#include "storage/stream_bytes.h"

namespace platform::storage {

inline constexpr std::uint32_t nil = 0xFFFFFFFFu;

enum class data_state : std::uint8_t {
    source,  // bytes only in the source file, at `start`
    loaded,  // a clean copy of the source bytes in `data` (dropped again when the stream closes)
    owned,   // `data` is the truth; the source no longer matches
};

// An element's name, 1 to 31 code units: short names (most of them) inside the node, longer
// ones in an allocation of their own, so that a node stays small.
class element_name {
public:
    element_name() noexcept = default;
    element_name(const element_name& other) : element_name() { assign(other.view()); }
    element_name& operator=(const element_name& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    ~element_name() { release(); }

    std::u16string_view view() const noexcept { return {len_ > inline_units ? heap() : units_, len_}; }
    std::size_t size() const noexcept { return len_; }
    // Takes a name of at most 31 units. Throws bad_alloc.
    void assign(std::u16string_view name);

private:
    static constexpr std::size_t inline_units = 11;
    char16_t* heap() const noexcept {
        char16_t* p;
        std::memcpy(&p, units_, sizeof p);
        return p;
    }
    void release() noexcept {
        if (len_ > inline_units) delete[] heap();
        len_ = 0;
    }
    char16_t units_[inline_units] = {};  // the name, or where it is held
    std::uint8_t len_ = 0;
};

struct node {
    std::uint64_t uid = 0;  // 0: a free slot
    std::uint32_t parent = nil;
    std::uint32_t left = nil, right = nil, up = nil;  // sibling tree
    std::uint32_t children = nil;                     // root of the children's tree (storages)
    std::uint32_t open_count = 0;                     // objects open on this element
    std::uint8_t type = 0;                            // STGTY_STORAGE or STGTY_STREAM
    bool red = false;
    data_state state = data_state::owned;
    std::uint32_t state_bits = 0;
    element_name name;  // empty only in a free slot
    CLSID clsid{};
    std::uint64_t ctime = 0, mtime = 0, atime = 0;
    std::uint64_t size = 0;
    std::uint32_t start = 0;         // first sector (or mini sector) in the source
    std::uint32_t last_child = nil;  // the rightmost of the children's tree, nil when not known
    stream_bytes data;               // its room comes from the document's arena

    std::u16string_view name_view() const noexcept { return name.view(); }
};

// The elements of a document in blocks that double in size: growing never moves a node already
// there (references stay valid), one allocation serves a whole block, and a node's memory is
// first touched when the node is made, so a block's unused tail costs address space only.
// Blocks come from large_memory.h: a tree of a million elements takes a few hundred page faults
// instead of tens of thousands.
class node_store {
public:
    node_store() noexcept = default;
    node_store(node_store&& other) noexcept;
    node_store& operator=(node_store&& other) noexcept;
    ~node_store() { clear(); }

    node& operator[](std::size_t i) noexcept { return at(i); }
    const node& operator[](std::size_t i) const noexcept { return const_cast<node_store*>(this)->at(i); }
    std::size_t size() const noexcept { return size_; }
    // A fresh node at the end. Throws bad_alloc.
    node& emplace_back();
    void clear() noexcept;

private:
    static constexpr unsigned first_shift = 8;  // the first block holds 256 nodes
    static constexpr unsigned max_blocks = 25;  // enough for every 32-bit index

    static std::size_t block_capacity(unsigned k) noexcept { return std::size_t{1} << (first_shift + k); }
    node& at(std::size_t i) noexcept {
        const std::size_t q = (i >> first_shift) + 1;
        const unsigned k = static_cast<unsigned>(std::bit_width(q)) - 1;
        return blocks_[k][i - ((std::size_t{1} << (first_shift + k)) - (std::size_t{1} << first_shift))];
    }

    node* blocks_[max_blocks] = {};
    std::size_t size_ = 0;
};

}  // namespace platform::storage
