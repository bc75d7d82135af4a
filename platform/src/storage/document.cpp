#include "storage/document.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "platform/storage.h"
#include "platform/strings.h"
#include "storage/format.h"

namespace platform::storage {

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

// At the granularity the kernel gives file times (its coarse clock): a storage is stamped when
// it is made, and a save makes thousands of them, so the cheaper clock counts.
std::uint64_t filetime_now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull + static_cast<std::uint64_t>(ts.tv_nsec) / 100 +
           116444736000000000ull;
}

document::document() { reset(); }

void document::reset() {
    nodes.clear();
    arena.clear();
    free_head_ = nil;
    live_ = 0;
    root = alloc_node();
    node& r = nodes[root];
    r.type = STGTY_STORAGE;
    static constexpr char16_t root_name[] = u"Root Entry";
    r.name.assign(root_name);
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
    if (uid_next_ == uid_end_) {
        constexpr std::uint64_t batch = 256;
        uid_next_ = take_uids(batch);
        uid_end_ = uid_next_ + batch;
    }
    nodes[n].uid = uid_next_++;
    ++live_;
    return n;
}

void document::free_node(std::uint32_t n) noexcept {
    node& x = nodes[n];
    // Objects still open on it find it gone and no longer count themselves.
    if (x.type == STGTY_STREAM) open_streams -= x.open_count;
    x.uid = 0;
    x.data.release(arena);
    x.parent = free_head_;
    free_head_ = n;
    --live_;
}

// Unique in the process, so an object on an element of a reverted tree never matches a new one.
std::uint64_t document::take_uids(std::uint64_t n) noexcept {
    static std::atomic<std::uint64_t> next_uid{1};
    return next_uid.fetch_add(n, std::memory_order_relaxed);
}

void document::adopt_nodes() noexcept {
    free_head_ = nil;
    live_ = 0;
    for (std::size_t i = nodes.size(); i-- > 0;) {
        node& x = nodes[i];
        if (x.uid != 0) {
            ++live_;
            continue;
        }
        x.parent = free_head_;
        free_head_ = static_cast<std::uint32_t>(i);
    }
}

std::uint32_t document::find_child(std::uint32_t storage, std::u16string_view name) const noexcept {
    return siblings::find(nodes, nodes[storage].children, name);
}

std::uint32_t document::add_child(std::uint32_t storage, std::u16string_view name, std::uint8_t type) {
    std::uint32_t n = alloc_node();
    node& x = nodes[n];
    x.type = type;
    x.parent = storage;
    x.name.assign(name);
    if (!link(n)) {
        free_node(n);
        return nil;
    }
    return n;
}

bool document::link(std::uint32_t n) noexcept {
    node& parent = nodes[nodes[n].parent];
    return siblings::insert(nodes, parent.children, parent.last_child, n);
}

void document::unlink(std::uint32_t n) noexcept {
    node& parent = nodes[nodes[n].parent];
    siblings::erase(nodes, parent.children, parent.last_child, n);
}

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

HRESULT document::load(std::uint32_t n) noexcept try {
    node& x = nodes[n];
    if (x.state != data_state::source) return S_OK;
    if (!src) return STG_E_DOCFILECORRUPT;
    std::uint8_t* bytes = x.data.overwrite(arena, static_cast<std::size_t>(x.size));
    if (HRESULT hr = src->read_stream(x.start, x.size, bytes); FAILED(hr)) {
        x.data.release(arena);
        return hr;
    }
    x.state = data_state::loaded;
    return S_OK;
}
CATCH_RETURN()

void document::unload_if_clean(std::uint32_t n) noexcept {
    node& x = nodes[n];
    if (x.state == data_state::loaded && x.open_count == 0) {
        x.data.release(arena);
        x.state = data_state::source;
    }
}

}  // namespace platform::storage
