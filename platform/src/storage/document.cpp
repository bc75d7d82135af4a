#include "storage/document.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/strings.h"
#include "platform/storage.h"
#include "storage/format.h"

namespace platform::storage {

int compare_names(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x == y) continue;
        // Names are mostly ASCII: fold those here, the rest through the platform's case mapping.
        x = x < 0x80 ? (x >= u'a' && x <= u'z' ? char16_t(x - 32) : x) : to_upper(x);
        y = y < 0x80 ? (y >= u'a' && y <= u'z' ? char16_t(y - 32) : y) : to_upper(y);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool valid_element_name(const char16_t* name) noexcept {
    if (!name) return false;
    std::size_t n = 0;
    for (; name[n]; ++n) {
        if (n >= max_name_chars) return false;
        char16_t c = name[n];
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return false;
    }
    return n > 0;
}

std::uint64_t filetime_now() noexcept {
    using namespace std::chrono;
    auto t = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<std::uint64_t>(t / 100) + 116444736000000000ull;
}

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
    if (cache_off != start) {
        const std::uint64_t len = std::min<std::uint64_t>(block, io->size() > start ? io->size() - start : 0);
        cache.resize(static_cast<std::size_t>(len));
        cache_off = ~0ull;
        if (!io->read_at(start, cache.data(), cache.size())) return false;
        cache_off = start;
    }
    if (off + n > cache_off + cache.size()) return false;
    std::memcpy(out, cache.data() + (off - start), n);
    return true;
} catch (...) {
    return false;
}

document::document() { reset(); }

void document::reset() {
    nodes.clear();
    free_head_ = nil;
    live_ = 0;
    root = alloc_node();
    node& r = nodes[root];
    r.type = STGTY_STORAGE;
    static constexpr char16_t root_name[] = u"Root Entry";
    r.name_len = 10;
    std::memcpy(r.name, root_name, sizeof(char16_t) * 10);
}

std::uint32_t document::alloc_node() {
    std::uint32_t n;
    if (free_head_ != nil) {
        n = free_head_;
        free_head_ = nodes[n].parent;
        nodes[n] = node{};
    } else {
        n = static_cast<std::uint32_t>(nodes.size());
        nodes.emplace_back();
    }
    // Unique in the process, so an object on an element of a reverted tree never matches a new one.
    static std::atomic<std::uint64_t> next_uid{1};
    nodes[n].uid = next_uid.fetch_add(1, std::memory_order_relaxed);
    ++live_;
    return n;
}

void document::free_node(std::uint32_t n) noexcept {
    node& x = nodes[n];
    x.uid = 0;
    std::vector<std::uint8_t>().swap(x.data);
    x.parent = free_head_;
    free_head_ = n;
    --live_;
}

std::uint32_t document::find_child(std::uint32_t storage, std::u16string_view name) const noexcept {
    std::uint32_t x = nodes[storage].children;
    while (x != nil) {
        int c = compare_names(name, nodes[x].name_view());
        if (c == 0) return x;
        x = c < 0 ? nodes[x].left : nodes[x].right;
    }
    return nil;
}

std::uint32_t document::add_child(std::uint32_t storage, std::u16string_view name, std::uint8_t type) {
    std::uint32_t n = alloc_node();
    node& x = nodes[n];
    x.type = type;
    x.parent = storage;
    x.name_len = static_cast<std::uint8_t>(name.size());
    std::memcpy(x.name, name.data(), name.size() * sizeof(char16_t));
    if (!link(n)) {
        free_node(n);
        return nil;
    }
    return n;
}

bool document::link(std::uint32_t n) noexcept {
    std::uint32_t& root_ref = nodes[nodes[n].parent].children;
    std::uint32_t y = nil, x = root_ref;
    int c = 0;
    std::u16string_view name = nodes[n].name_view();
    while (x != nil) {
        y = x;
        c = compare_names(name, nodes[x].name_view());
        if (c == 0) return false;
        x = c < 0 ? nodes[x].left : nodes[x].right;
    }
    node& z = nodes[n];
    z.up = y;
    z.left = z.right = nil;
    z.red = true;
    if (y == nil)
        root_ref = n;
    else if (c < 0)
        nodes[y].left = n;
    else
        nodes[y].right = n;
    insert_fixup(root_ref, n);
    return true;
}

void document::unlink(std::uint32_t n) noexcept { erase(nodes[nodes[n].parent].children, n); }

void document::destroy(std::uint32_t n) noexcept {
    unlink(n);
    // Free the element and everything below it without recursion: a work list threaded
    // through `parent`, which freed elements no longer need.
    nodes[n].parent = nil;
    std::uint32_t work = n;
    while (work != nil) {
        std::uint32_t cur = work;
        work = nodes[cur].parent;
        for (std::uint32_t c = first_child(cur); c != nil; c = next_sibling(c)) {
            nodes[c].parent = work;
            work = c;
        }
        free_node(cur);
    }
}

std::uint32_t document::first_child(std::uint32_t storage) const noexcept {
    std::uint32_t x = nodes[storage].children;
    if (x == nil) return nil;
    while (nodes[x].left != nil) x = nodes[x].left;
    return x;
}

std::uint32_t document::next_sibling(std::uint32_t x) const noexcept {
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

HRESULT document::load(std::uint32_t n) noexcept try {
    node& x = nodes[n];
    if (x.state != data_state::source) return S_OK;
    if (!src) return STG_E_DOCFILECORRUPT;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(x.size));
    RETURN_IF_FAILED(src->read_stream(x.start, x.size, bytes.data()));
    x.data = std::move(bytes);
    x.state = data_state::loaded;
    return S_OK;
}
CATCH_RETURN()

void document::unload_if_clean(std::uint32_t n) noexcept {
    node& x = nodes[n];
    if (x.state == data_state::loaded && x.open_count == 0) {
        std::vector<std::uint8_t>().swap(x.data);
        x.state = data_state::source;
    }
}

// Red-black tree over node indices (the classic algorithms, with nil instead of a sentinel).
void document::rotate_left(std::uint32_t& root_ref, std::uint32_t x) noexcept {
    std::uint32_t y = nodes[x].right;
    nodes[x].right = nodes[y].left;
    if (nodes[y].left != nil) nodes[nodes[y].left].up = x;
    nodes[y].up = nodes[x].up;
    if (nodes[x].up == nil)
        root_ref = y;
    else if (x == nodes[nodes[x].up].left)
        nodes[nodes[x].up].left = y;
    else
        nodes[nodes[x].up].right = y;
    nodes[y].left = x;
    nodes[x].up = y;
}

void document::rotate_right(std::uint32_t& root_ref, std::uint32_t x) noexcept {
    std::uint32_t y = nodes[x].left;
    nodes[x].left = nodes[y].right;
    if (nodes[y].right != nil) nodes[nodes[y].right].up = x;
    nodes[y].up = nodes[x].up;
    if (nodes[x].up == nil)
        root_ref = y;
    else if (x == nodes[nodes[x].up].right)
        nodes[nodes[x].up].right = y;
    else
        nodes[nodes[x].up].left = y;
    nodes[y].right = x;
    nodes[x].up = y;
}

void document::insert_fixup(std::uint32_t& root_ref, std::uint32_t z) noexcept {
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
                    rotate_left(root_ref, z);
                    p = nodes[z].up;
                }
                nodes[p].red = false;
                nodes[g].red = true;
                rotate_right(root_ref, g);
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
                    rotate_right(root_ref, z);
                    p = nodes[z].up;
                }
                nodes[p].red = false;
                nodes[g].red = true;
                rotate_left(root_ref, g);
            }
        }
    }
    nodes[root_ref].red = false;
}

void document::erase(std::uint32_t& root_ref, std::uint32_t z) noexcept {
    auto is_red = [&](std::uint32_t i) { return i != nil && nodes[i].red; };
    auto replace_in_parent = [&](std::uint32_t old_child, std::uint32_t new_child, std::uint32_t parent) {
        if (parent == nil)
            root_ref = new_child;
        else if (nodes[parent].left == old_child)
            nodes[parent].left = new_child;
        else
            nodes[parent].right = new_child;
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
                rotate_left(root_ref, x_parent);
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
                    rotate_right(root_ref, w);
                    w = nodes[x_parent].right;
                }
                nodes[w].red = nodes[x_parent].red;
                nodes[x_parent].red = false;
                if (nodes[w].right != nil) nodes[nodes[w].right].red = false;
                rotate_left(root_ref, x_parent);
                x = root_ref;
                break;
            }
        } else {
            std::uint32_t w = nodes[x_parent].left;
            if (is_red(w)) {
                nodes[w].red = false;
                nodes[x_parent].red = true;
                rotate_right(root_ref, x_parent);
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
                    rotate_left(root_ref, w);
                    w = nodes[x_parent].left;
                }
                nodes[w].red = nodes[x_parent].red;
                nodes[x_parent].red = false;
                if (nodes[w].left != nil) nodes[nodes[w].left].red = false;
                rotate_right(root_ref, x_parent);
                x = root_ref;
                break;
            }
        }
    }
    if (x != nil) nodes[x].red = false;
}

}  // namespace platform::storage
