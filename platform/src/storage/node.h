#pragma once
// One element of a compound file held in memory, and the store that holds them all.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/guid.h"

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

// The elements of a document in blocks that double in size: growing never moves a node already
// there (references stay valid), one allocation serves a whole block, and a node's memory is
// first touched when the node is made, so a block's unused tail costs address space only.
// Large blocks are backed by huge pages where the system offers them: a tree of a million
// elements then takes a few hundred page faults instead of tens of thousands.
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
