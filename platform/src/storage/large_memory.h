#pragma once
// Memory for the large arrays of a big tree (node blocks, stream bytes, the writer's entry
// table). From 256 KiB up it is mapped on its own, at least 2 MiB, aligned to and marked for
// huge pages, so that first touching it takes one page fault per 2 MiB instead of one per 4 KiB
// (a fault costs about as much as zeroing the page it brings); smaller requests go to the heap.
// Sizes are rounded up to a power of two, and freed mappings are kept for the next request of
// their size: a program that saves or opens a big tree again and again reuses memory already in
// place, and keeps no more than the most it ever had in use at once.
#include <cstddef>
#include <new>

namespace platform::storage {

// Throws bad_alloc.
void* allocate_large(std::size_t bytes);
void free_large(void* p, std::size_t bytes) noexcept;

template <class T>
struct large_allocator {
    using value_type = T;
    large_allocator() noexcept = default;
    template <class U>
    large_allocator(const large_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocate_large(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { free_large(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const large_allocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace platform::storage
