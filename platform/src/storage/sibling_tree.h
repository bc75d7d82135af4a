#pragma once
// The siblings below one storage: a red-black tree threaded through the nodes' left, right, up
// and red fields, in the stored naming order. The same order and balance are what the stored
// form's directory holds, so a tree read from a file is linked in one pass and a written tree
// is laid out without any rebalancing.
#include <cstdint>
#include <string_view>

#include "storage/node.h"

namespace platform::storage {

// The stored ordering of sibling names: shorter first, then by upper-cased code units.
int compare_names(std::u16string_view a, std::u16string_view b) noexcept;

namespace siblings {

[[nodiscard]] std::uint32_t find(const node_store& nodes, std::uint32_t root, std::u16string_view name) noexcept;
// Links n into the tree; false (and nothing changed) when its name is taken. `last` is the
// tree's rightmost node, or nil when not known; both calls keep it true. A name that sorts after
// it (siblings made in order, as a writer makes them) is linked after one comparison.
bool insert(node_store& nodes, std::uint32_t& root, std::uint32_t& last, std::uint32_t n) noexcept;
void erase(node_store& nodes, std::uint32_t& root, std::uint32_t& last, std::uint32_t n) noexcept;
// In-order walking, inline: the writer walks every storage's children this way.
[[nodiscard]] inline std::uint32_t first(const node_store& nodes, std::uint32_t root) noexcept {
    std::uint32_t x = root;
    if (x == nil) return nil;
    while (nodes[x].left != nil) x = nodes[x].left;
    return x;
}
[[nodiscard]] inline std::uint32_t next(const node_store& nodes, std::uint32_t x) noexcept {
    if (nodes[x].right != nil) {
        x = nodes[x].right;
        while (nodes[x].left != nil) x = nodes[x].left;
        return x;
    }
    std::uint32_t p = nodes[x].up;
    while (p != nil && x == nodes[p].right) {
        x = p;
        p = nodes[p].up;
    }
    return p;
}

// The balanced shape of `count` siblings in name order, positions 0..count-1: each range's
// midpoint is its root, so every level but the deepest is full; the nodes of that deepest,
// partial level are red and all others black, which meets every red-black rule. Calls
// link(position, left, right, red) once per position (nil for a missing child) and returns
// the root's position (nil when count is 0). Recursion depth is log2 of count.
template <class Link>
std::uint32_t build_balanced(std::uint32_t count, Link&& link) {
    unsigned red_depth = 0;
    for (std::uint64_t v = std::uint64_t(count) + 1; v >>= 1;) ++red_depth;
    struct builder {
        Link& link;
        unsigned red_depth;
        std::uint32_t operator()(std::uint32_t lo, std::uint32_t hi, unsigned depth) {
            if (lo >= hi) return nil;
            const std::uint32_t mid = lo + (hi - lo) / 2;
            const std::uint32_t l = (*this)(lo, mid, depth + 1);
            const std::uint32_t r = (*this)(mid + 1, hi, depth + 1);
            link(mid, l, r, depth == red_depth);
            return mid;
        }
    };
    return builder{link, red_depth}(0, count, 0);
}

}  // namespace siblings
}  // namespace platform::storage
