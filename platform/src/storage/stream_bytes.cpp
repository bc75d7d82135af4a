#include "storage/stream_bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "storage/large_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define VS_ARENA_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VS_ARENA_POISONS 1
#endif
#endif
#ifdef VS_ARENA_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace platform::storage {
namespace {

// Room that is not handed out is out of bounds for the address sanitizer; nothing otherwise.
#ifdef VS_ARENA_POISONS
void poison(const void* p, std::size_t n) noexcept { ASAN_POISON_MEMORY_REGION(p, n); }
void unpoison(const void* p, std::size_t n) noexcept { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
void poison(const void*, std::size_t) noexcept {}
void unpoison(const void*, std::size_t) noexcept {}
#endif

}  // namespace

std::uint8_t* byte_arena::take(std::size_t bytes, std::size_t& granted) {
    const std::size_t size = std::max<std::size_t>(64, std::bit_ceil(bytes));
    if (size > largest_slot) throw std::bad_alloc();
    const unsigned k = static_cast<unsigned>(std::countr_zero(size)) - 6;
    granted = size;
    if (!free_[k].empty()) {
        std::uint8_t* p = free_[k].back();
        free_[k].pop_back();
        unpoison(p, size);
        return p;
    }
    if (left_ < size) {
        // Slots are cut one after another; what is left of the old chunk is too small for this
        // slot and stays unused.
        const std::size_t chunk_size = chunks_.empty() ? first_chunk : std::min(last_chunk, 2 * chunks_.back().size);
        chunks_.reserve(chunks_.size() + 1);
        auto* p = static_cast<std::uint8_t*>(allocate_large(chunk_size));
        chunks_.push_back({p, chunk_size});
        poison(p, chunk_size);
        next_ = p;
        left_ = chunk_size;
    }
    std::uint8_t* p = next_;
    next_ += size;
    left_ -= size;
    unpoison(p, size);
    return p;
}

void byte_arena::give(std::uint8_t* p, std::size_t granted) noexcept {
    const unsigned k = static_cast<unsigned>(std::countr_zero(granted)) - 6;
    poison(p, granted);
    try {
        free_[k].push_back(p);
    } catch (...) {
        // Not listed, the slot stays unused until the arena is cleared.
    }
}

byte_arena& byte_arena::operator=(byte_arena&& other) noexcept {
    if (this != &other) {
        clear();
        chunks_ = std::move(other.chunks_);
        next_ = std::exchange(other.next_, nullptr);
        left_ = std::exchange(other.left_, 0);
        for (unsigned k = 0; k < slot_classes; ++k) {
            free_[k] = std::move(other.free_[k]);
            other.free_[k].clear();
        }
        other.chunks_.clear();
    }
    return *this;
}

void byte_arena::clear() noexcept {
    for (const chunk& c : chunks_) {
        unpoison(c.p, c.size);
        free_large(c.p, c.size);
    }
    chunks_.clear();
    next_ = nullptr;
    left_ = 0;
    for (auto& list : free_) list.clear();
}

stream_bytes& stream_bytes::operator=(stream_bytes&& other) noexcept {
    if (this != &other) {
        free_heap();
        p_ = other.p_;
        size_ = other.size_;
        cap_ = other.cap_;
        other.forget();
    }
    return *this;
}

void stream_bytes::free_heap() noexcept {
    if (cap_ > byte_arena::largest_slot) ::operator delete(p_);
}

void stream_bytes::reserve(byte_arena& arena, std::size_t n) {
    if (n <= cap_) return;
    std::size_t granted = n;
    std::uint8_t* p =
        n <= byte_arena::largest_slot ? arena.take(n, granted) : static_cast<std::uint8_t*>(::operator new(n));
    if (size_) std::memcpy(p, p_, size_);
    const std::size_t size = size_;
    release(arena);
    p_ = p;
    size_ = size;
    cap_ = granted;
}

void stream_bytes::resize(byte_arena& arena, std::size_t n) {
    const std::size_t old = size_;
    overwrite(arena, n);
    if (n > old) std::memset(p_ + old, 0, n - old);
}

std::uint8_t* stream_bytes::overwrite(byte_arena& arena, std::size_t n) {
    reserve(arena, n);
    size_ = n;
    if (in_arena()) {
        // The room past the stream's end is out of bounds too.
        unpoison(p_, n);
        poison(p_ + n, cap_ - n);
    }
    return p_;
}

void stream_bytes::release(byte_arena& arena) noexcept {
    if (in_arena()) arena.give(p_, cap_);
    else free_heap();
    forget();
}

}  // namespace platform::storage
