#include <atomic>

#include "platform/implements.h"

namespace platform {
namespace {
std::atomic<long> g_live{0};
}
long live_objects() noexcept { return g_live.load(std::memory_order_acquire); }
namespace kit_detail {
void object_born() noexcept { g_live.fetch_add(1, std::memory_order_relaxed); }
void object_died() noexcept { g_live.fetch_sub(1, std::memory_order_acq_rel); }
}  // namespace kit_detail
}  // namespace platform
