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

// Freed mappings kept for reuse: up to eight of each size, as long as all that is kept stays
// within the most the process ever had in use at once. A tree asks for several mappings of one
// size (arena chunks, node blocks and the writer's entry table can round to the same size), so
// keeping one of each would fault and zero the others again on every save or open.
constexpr unsigned kept_per_size = 8;

struct mapping_cache {
    std::mutex lock;
    void* kept[size_classes][kept_per_size] = {};  // free mappings of 2^k bytes at k
    unsigned count[size_classes] = {};
    std::size_t kept_bytes = 0, in_use = 0, peak_in_use = 0;

    void handed_out(std::size_t size) noexcept {
        in_use += size;
        peak_in_use = std::max(peak_in_use, in_use);
    }
} cache;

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
        if (cache.count[k] > 0) {
            cache.kept_bytes -= size;
            cache.handed_out(size);
            return cache.kept[k][--cache.count[k]];
        }
    }
    void* p = map_aligned(size);
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.handed_out(size);
    return p;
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
        cache.in_use -= size;
        if (cache.count[k] < kept_per_size && cache.kept_bytes + size <= cache.peak_in_use) {
            cache.kept[k][cache.count[k]++] = p;
            cache.kept_bytes += size;
            return;
        }
    }
    ::munmap(p, size);
}

}  // namespace platform::storage
