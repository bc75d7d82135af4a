// The sibling tree: the classic red-black algorithms over node indices, with nil instead of a
// sentinel node.
#include "storage/sibling_tree.h"

#include <cstring>

#include "platform/strings.h"

namespace platform::storage {

int compare_names(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Siblings often share a long prefix ("Object12", "Object13"): skip equal code units four
    // at a time.
    std::size_t i = 0;
    for (; i + 4 <= a.size(); i += 4) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y) break;
    }
    for (; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x == y) continue;
        // Names are mostly ASCII: fold those here, the rest through the platform's case mapping.
        x = x < 0x80 ? (x >= u'a' && x <= u'z' ? char16_t(x - 32) : x) : to_upper(x);
        y = y < 0x80 ? (y >= u'a' && y <= u'z' ? char16_t(y - 32) : y) : to_upper(y);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

namespace siblings {
namespace {

void rotate_left(node_store& nodes, std::uint32_t& root_ref, std::uint32_t x) noexcept {
    std::uint32_t y = nodes[x].right;
    nodes[x].right = nodes[y].left;
    if (nodes[y].left != nil) nodes[nodes[y].left].up = x;
    nodes[y].up = nodes[x].up;
    if (nodes[x].up == nil) root_ref = y;
    else if (x == nodes[nodes[x].up].left) nodes[nodes[x].up].left = y;
    else nodes[nodes[x].up].right = y;
    nodes[y].left = x;
    nodes[x].up = y;
}

void rotate_right(node_store& nodes, std::uint32_t& root_ref, std::uint32_t x) noexcept {
    std::uint32_t y = nodes[x].left;
    nodes[x].left = nodes[y].right;
    if (nodes[y].right != nil) nodes[nodes[y].right].up = x;
    nodes[y].up = nodes[x].up;
    if (nodes[x].up == nil) root_ref = y;
    else if (x == nodes[nodes[x].up].right) nodes[nodes[x].up].right = y;
    else nodes[nodes[x].up].left = y;
    nodes[y].right = x;
    nodes[x].up = y;
}

void insert_fixup(node_store& nodes, std::uint32_t& root_ref, std::uint32_t z) noexcept {
    auto is_red = [&](std::uint32_t i) { return i != nil && nodes[i].red; };
    while (z != root_ref && is_red(nodes[z].up)) {
        std::uint32_t p = nodes[z].up, g = nodes[p].up;
        if (p == nodes[g].left) {
            std::uint32_t y = nodes[g].right;
            if (is_red(y)) {
                nodes[p].red = false;
                nodes[y].red = false;
                nodes[g].red = true;
                z = g;
            } else {
                if (z == nodes[p].right) {
                    z = p;
                    rotate_left(nodes, root_ref, z);
                    p = nodes[z].up;
                }
                nodes[p].red = false;
                nodes[g].red = true;
                rotate_right(nodes, root_ref, g);
            }
        } else {
            std::uint32_t y = nodes[g].left;
            if (is_red(y)) {
                nodes[p].red = false;
                nodes[y].red = false;
                nodes[g].red = true;
                z = g;
            } else {
                if (z == nodes[p].left) {
                    z = p;
                    rotate_right(nodes, root_ref, z);
                    p = nodes[z].up;
                }
                nodes[p].red = false;
                nodes[g].red = true;
                rotate_left(nodes, root_ref, g);
            }
        }
    }
    nodes[root_ref].red = false;
}

}  // namespace

std::uint32_t find(const node_store& nodes, std::uint32_t root, std::u16string_view name) noexcept {
    std::uint32_t x = root;
    while (x != nil) {
        const int c = compare_names(name, nodes[x].name_view());
        if (c == 0) return x;
        x = c < 0 ? nodes[x].left : nodes[x].right;
    }
    return nil;
}

bool insert(node_store& nodes, std::uint32_t& root_ref, std::uint32_t& last, std::uint32_t n) noexcept {
    const std::u16string_view name = nodes[n].name_view();
    std::uint32_t y = nil;
    int c = 1;
    bool rightmost = true;
    if (last != nil && (c = compare_names(name, nodes[last].name_view())) >= 0) {
        if (c == 0) return false;
        y = last;  // the rightmost node has no right child
    } else {
        for (std::uint32_t x = root_ref; x != nil; x = c < 0 ? nodes[x].left : nodes[x].right) {
            y = x;
            c = compare_names(name, nodes[x].name_view());
            if (c == 0) return false;
            rightmost = rightmost && c > 0;
        }
    }
    node& z = nodes[n];
    z.up = y;
    z.left = z.right = nil;
    z.red = true;
    if (y == nil) root_ref = n;
    else if (c < 0) nodes[y].left = n;
    else nodes[y].right = n;
    // Rotations keep the order, so the rightmost node stays what it is.
    if (rightmost) last = n;
    insert_fixup(nodes, root_ref, n);
    return true;
}

void erase(node_store& nodes, std::uint32_t& root_ref, std::uint32_t& last, std::uint32_t z) noexcept {
    if (z == last) last = nil;
    auto is_red = [&](std::uint32_t i) { return i != nil && nodes[i].red; };
    auto replace_in_parent = [&](std::uint32_t old_child, std::uint32_t new_child, std::uint32_t parent) {
        if (parent == nil) root_ref = new_child;
        else if (nodes[parent].left == old_child) nodes[parent].left = new_child;
        else nodes[parent].right = new_child;
    };
    std::uint32_t y = z, x, x_parent;
    bool removed_red;
    if (nodes[z].left == nil || nodes[z].right == nil) {
        x = nodes[z].left == nil ? nodes[z].right : nodes[z].left;
        x_parent = nodes[z].up;
        if (x != nil) nodes[x].up = x_parent;
        replace_in_parent(z, x, x_parent);
        removed_red = nodes[z].red;
    } else {
        y = nodes[z].right;
        while (nodes[y].left != nil) y = nodes[y].left;
        x = nodes[y].right;
        removed_red = nodes[y].red;
        if (nodes[y].up == z) {
            x_parent = y;
        } else {
            x_parent = nodes[y].up;
            if (x != nil) nodes[x].up = x_parent;
            nodes[x_parent].left = x;
            nodes[y].right = nodes[z].right;
            nodes[nodes[y].right].up = y;
        }
        replace_in_parent(z, y, nodes[z].up);
        nodes[y].up = nodes[z].up;
        nodes[y].left = nodes[z].left;
        nodes[nodes[y].left].up = y;
        nodes[y].red = nodes[z].red;
    }
    nodes[z].left = nodes[z].right = nodes[z].up = nil;
    if (removed_red) return;
    while (x != root_ref && !is_red(x)) {
        if (x == nodes[x_parent].left) {
            std::uint32_t w = nodes[x_parent].right;
            if (is_red(w)) {
                nodes[w].red = false;
                nodes[x_parent].red = true;
                rotate_left(nodes, root_ref, x_parent);
                w = nodes[x_parent].right;
            }
            if (!is_red(nodes[w].left) && !is_red(nodes[w].right)) {
                nodes[w].red = true;
                x = x_parent;
                x_parent = nodes[x_parent].up;
            } else {
                if (!is_red(nodes[w].right)) {
                    nodes[nodes[w].left].red = false;
                    nodes[w].red = true;
                    rotate_right(nodes, root_ref, w);
                    w = nodes[x_parent].right;
                }
                nodes[w].red = nodes[x_parent].red;
                nodes[x_parent].red = false;
                if (nodes[w].right != nil) nodes[nodes[w].right].red = false;
                rotate_left(nodes, root_ref, x_parent);
                x = root_ref;
                break;
            }
        } else {
            std::uint32_t w = nodes[x_parent].left;
            if (is_red(w)) {
                nodes[w].red = false;
                nodes[x_parent].red = true;
                rotate_right(nodes, root_ref, x_parent);
                w = nodes[x_parent].left;
            }
            if (!is_red(nodes[w].right) && !is_red(nodes[w].left)) {
                nodes[w].red = true;
                x = x_parent;
                x_parent = nodes[x_parent].up;
            } else {
                if (!is_red(nodes[w].left)) {
                    nodes[nodes[w].right].red = false;
                    nodes[w].red = true;
                    rotate_left(nodes, root_ref, w);
                    w = nodes[x_parent].left;
                }
                nodes[w].red = nodes[x_parent].red;
                nodes[x_parent].red = false;
                if (nodes[w].left != nil) nodes[nodes[w].left].red = false;
                rotate_right(nodes, root_ref, x_parent);
                x = root_ref;
                break;
            }
        }
    }
    if (x != nil) nodes[x].red = false;
}

}  // namespace siblings
}  // namespace platform::storage
