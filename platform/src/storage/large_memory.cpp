#include "storage/large_memory.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>

namespace platform::storage {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t mapped_from = std::size_t{256} << 10;
constexpr unsigned size_classes = 64;

// The smallest mappings are asked for several at a time (a tree's arena chunks and node blocks
// of 256 KiB to 2 MiB all take one), so more of them are kept: at most 16 MiB.
constexpr unsigned kept_smallest = 8;

struct mapping_cache {
    std::mutex lock;
    void* kept[size_classes][kept_smallest] = {};  // free mappings of 2^k bytes at k
    unsigned count[size_classes] = {};
} cache;

unsigned keep_limit(unsigned k) noexcept { return (std::size_t{1} << k) == huge_page ? kept_smallest : 1; }

void* map_aligned(std::size_t bytes) {
    const std::size_t len = bytes + huge_page;
    void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<char*>(p);
    const std::size_t lead = (huge_page - reinterpret_cast<std::uintptr_t>(base) % huge_page) % huge_page;
    if (lead) ::munmap(base, lead);
    ::munmap(base + lead + bytes, huge_page - lead);
    (void)::madvise(base + lead, bytes, MADV_HUGEPAGE);
    return base + lead;
}

// The size of the mapping that serves a request of `bytes` (from mapped_from up).
std::size_t mapping_size(std::size_t bytes) noexcept { return std::max(huge_page, std::bit_ceil(bytes)); }

}  // namespace

void* allocate_large(std::size_t bytes) {
    if (bytes < mapped_from) return ::operator new(bytes);
    if (bytes > (std::size_t{1} << (size_classes - 2))) throw std::bad_alloc();
    const std::size_t size = mapping_size(bytes);
    const unsigned k = static_cast<unsigned>(std::countr_zero(size));
    {
        std::lock_guard<std::mutex> hold(cache.lock);
        if (cache.count[k] > 0) return cache.kept[k][--cache.count[k]];
    }
    return map_aligned(size);
}

void free_large(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < mapped_from) {
        ::operator delete(p);
        return;
    }
    const std::size_t size = mapping_size(bytes);
    const unsigned k = static_cast<unsigned>(std::countr_zero(size));
    {
        std::lock_guard<std::mutex> hold(cache.lock);
        if (cache.count[k] < keep_limit(k)) {
            cache.kept[k][cache.count[k]++] = p;
            return;
        }
    }
    ::munmap(p, size);
}

}  // namespace platform::storage
