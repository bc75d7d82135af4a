#pragma once
// The bytes of streams held in memory. A small stream (under the mini-stream cutoff) takes its
// room from its document's arena: slots of 64 bytes to 4 KiB, in powers of two, cut from a few
// large chunks and reused by size once given back. A tree of a hundred thousand small streams so
// costs a few dozen allocations instead of one per stream, and its bytes sit together as they
// will in the file. Bigger streams have an allocation of their own.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform::storage {

class byte_arena {
public:
    static constexpr std::size_t largest_slot = 4096;

    byte_arena() noexcept = default;
    byte_arena(byte_arena&& other) noexcept { *this = std::move(other); }
    byte_arena& operator=(byte_arena&& other) noexcept;
    ~byte_arena() { clear(); }

    // A slot of at least `bytes` (at most largest_slot); its size in `granted`. Throws bad_alloc.
    std::uint8_t* take(std::size_t bytes, std::size_t& granted);
    // Gives back a slot that take() granted.
    void give(std::uint8_t* p, std::size_t granted) noexcept;
    // Frees every chunk; every slot taken before is gone.
    void clear() noexcept;

private:
    static constexpr unsigned slot_classes = 7;  // 64 B .. 4 KiB
    static constexpr std::size_t first_chunk = 64 * 1024, last_chunk = 16u << 20;

    struct chunk {
        std::uint8_t* p;
        std::size_t size;
    };
    std::vector<chunk> chunks_;
    std::uint8_t* next_ = nullptr;
    std::size_t left_ = 0;
    // Given-back slots of each class, listed outside them: under the address sanitizer a slot
    // that is not handed out is poisoned whole, so a stream that reads or writes past its room
    // is caught as it would be with a heap allocation.
    std::vector<std::uint8_t*> free_[slot_classes];
};

// A stream's bytes: in an arena slot while its capacity fits one, on the heap beyond. The arena
// is passed to every call that may allocate or free; destroying the holder frees heap bytes only
// (arena slots go with their arena).
class stream_bytes {
public:
    stream_bytes() noexcept = default;
    stream_bytes(stream_bytes&& other) noexcept : p_(other.p_), size_(other.size_), cap_(other.cap_) { other.forget(); }
    stream_bytes& operator=(stream_bytes&& other) noexcept;
    ~stream_bytes() { free_heap(); }

    std::uint8_t* data() noexcept { return p_; }
    const std::uint8_t* data() const noexcept { return p_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return cap_; }
    bool empty() const noexcept { return size_ == 0; }

    // Room for n bytes, keeping the bytes held. Throws bad_alloc.
    void reserve(byte_arena& arena, std::size_t n);
    // n bytes: the bytes held are kept and new ones are zeros. Throws bad_alloc.
    void resize(byte_arena& arena, std::size_t n);
    // n bytes whose contents the caller fills. Throws bad_alloc.
    std::uint8_t* overwrite(byte_arena& arena, std::size_t n);
    // Gives the room back.
    void release(byte_arena& arena) noexcept;
    // Lets go of the room without giving arena room back (heap bytes are freed): for when the
    // arena is about to be emptied whole.
    void abandon() noexcept {
        free_heap();
        forget();
    }

private:
    bool in_arena() const noexcept { return cap_ != 0 && cap_ <= byte_arena::largest_slot; }
    void free_heap() noexcept;
    void forget() noexcept { p_ = nullptr, size_ = cap_ = 0; }

    std::uint8_t* p_ = nullptr;
    std::size_t size_ = 0, cap_ = 0;
};

}  // namespace platform::storage
