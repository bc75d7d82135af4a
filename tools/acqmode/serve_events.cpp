/*
 * Numbers events consecutively from 1 and keeps at most 256 formatted frames, dropping the oldest
 * and advancing first_id_ as new ones arrive. Readers wait on the condition variable until their
 * position is below the next id or the hub closes.
 */
#include "serve_events.h"

#include <fmt/format.h>

namespace acqmode {

void event_hub::publish(const std::string& name, const std::string& data) {
    {
        std::lock_guard guard(lock_);
        const std::uint64_t id = first_id_ + ring_.size();
        ring_.push_back(fmt::format("id: {}\nevent: {}\ndata: {}\n\n", id, name, data));
        if (ring_.size() > kept) {
            ring_.pop_front();
            ++first_id_;
        }
    }
    arrived_.notify_all();
}

std::uint64_t event_hub::next_id() {
    std::lock_guard guard(lock_);
    return first_id_ + ring_.size();
}

std::optional<std::string> event_hub::read(std::uint64_t& from, std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    arrived_.wait_for(guard, wait, [&] { return closed_ || from < first_id_ + ring_.size(); });
    if (closed_) return std::nullopt;
    // Example: a reader at 3 when first_id_ is 10 jumps to 10 and receives every kept frame from
    // 10 on.
    if (from < first_id_) from = first_id_;
    std::string text;
    for (; from < first_id_ + ring_.size(); ++from) text += ring_[from - first_id_];
    return text;
}

void event_hub::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    arrived_.notify_all();
}

}  // namespace acqmode
