#pragma once
// Server-sent events of the serve command: the apartment publishes, each open event stream of
// a page reads from where it joined. The last events are kept in a ring; a stream that falls
// further behind skips to the oldest kept (the page reads the state again on every event, so
// nothing shown goes stale).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace acqmode {

class event_hub {
public:
    // Publishes `data` (one line of JSON) as an event of that name; from any thread.
    void publish(const std::string& name, const std::string& data);

    // The id the next event will have: where a new stream starts reading.
    std::uint64_t next_id();

    // The text of the events from `from` on (advancing it), waiting up to `wait` for one:
    // empty when none came, nothing once the hub is closed.
    std::optional<std::string> read(std::uint64_t& from, std::chrono::milliseconds wait);

    // Ends every stream: readers return at once.
    void close();

private:
    static constexpr std::size_t kept = 256;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::string> ring_;  // ring_[i] has id first_id_ + i
    std::uint64_t first_id_ = 1;
    bool closed_ = false;
};

}  // namespace acqmode
