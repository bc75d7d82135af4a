// The watcher thread: Tango change events as cues, polling where a device sends none.
#include "watcher.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "change_queue.h"
#include "device_state.h"

namespace vstango {
namespace {

// What the watcher knows of one watched attribute.
struct watched_attribute {
    std::optional<std::u16string> last;  // what the property read last; none until read
    bool subscribe_tried = false;
    bool evented = false;  // change events arrive: read it when one does, not every period
    // Polls left at which an evented attribute is read all the same: a change made just after
    // subscribing may be sent before Tango's event channel to the device is connected.
    int settling_polls = 0;
    bool cued = false;  // an event arrived: read it at once
    bool configuration_cued = false;
    std::vector<int> subscriptions;
};

class watcher;

// Tango's callback for one attribute: events arrive on Tango's threads and only cue the watcher.
class event_cue final : public Tango::CallBack {
public:
    event_cue(watcher& w, std::weak_ptr<device_state> device, DISPID id)
        : watcher_(w), device_(std::move(device)), id_(id) {}
    void push_event(Tango::EventData* e) override;
    void push_event(Tango::AttrConfEventData* e) override;

private:
    watcher& watcher_;
    std::weak_ptr<device_state> device_;
    DISPID id_;
};

class watcher {
public:
    void start() {
        std::lock_guard lock(mutex_);
        nudged_ = true;  // a newly watched attribute: subscribed now, not at the next period
        wake_.notify_all();
        if (thread_.joinable()) return;
        thread_ = std::thread([this] { run(); });
    }
    // Called after the first subscription: the watcher is stopped and its subscriptions ended at
    // the end of the process before the client library's own cleanup, which it registers when it
    // first subscribes (exit handlers run last registered first). That cleanup does not survive
    // channels to device servers that went away, and after it an unsubscription waits forever
    // for the library's event thread, which it has ended.
    static void end_at_exit() {
        static std::once_flag once;
        std::call_once(once, [] {
            std::atexit([] {
                the().stop();
                for (const auto& device : open_devices()) the().unsubscribe_all(device);
            });
        });
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void note_read(const std::shared_ptr<device_state>& device, DISPID id, const VARIANT& value) {
        std::u16string key = value_key(value);
        std::lock_guard lock(mutex_);
        states_[device.get()][id].last = std::move(key);
    }
    void note_written(device_state& device, DISPID id) {
        std::lock_guard lock(mutex_);
        states_[&device][id].last.reset();
    }
    void cue(const std::weak_ptr<device_state>& device, DISPID id, bool configuration) {
        auto d = device.lock();
        if (!d) return;
        {
            std::lock_guard lock(mutex_);
            auto& w = states_[d.get()][id];
            (configuration ? w.configuration_cued : w.cued) = true;
        }
        wake_.notify_all();
    }

    // Ends the event subscriptions of a device nobody listens to any longer.
    void unsubscribe_all(const std::shared_ptr<device_state>& device) {
        std::vector<int> ids;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, w] : states_[device.get()]) {
                ids.insert(ids.end(), w.subscriptions.begin(), w.subscriptions.end());
                w.subscriptions.clear();
                w.subscribe_tried = w.evented = false;
            }
        }
        for (int id : ids) device->unsubscribe(id);
    }

    static watcher& the() {
        static watcher* w = new watcher;  // kept to the end: Tango's threads may still call back
        return *w;
    }

private:
    void run() {
        // The ORB's thread object for the thread's life: each call's deadline then costs no
        // thread object of its own (device_state.cpp).
        omni_thread::ensure_self omni_self;
        auto next_poll = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait_until(lock, next_poll, [&] { return stopping_ || nudged_ || any_cued(); });
                if (stopping_) return;
                nudged_ = false;
            }
            // Polls keep to their period however long a pass takes, so that a change waits at most
            // one period (and the read) to be heard.
            const auto now = std::chrono::steady_clock::now();
            const bool poll = now >= next_poll;
            if (poll) {
                next_poll += std::chrono::milliseconds(poll_period_ms());
                if (next_poll <= now) next_poll = now + std::chrono::milliseconds(poll_period_ms());
            }
            for (const auto& device : open_devices()) {
                if (!device->has_listeners()) {
                    unsubscribe_all(device);
                    continue;
                }
                subscribe(device);
                check(device, poll);
            }
        }
    }

    bool any_cued() const {
        for (const auto& [device, attributes] : states_)
            for (const auto& [id, w] : attributes)
                if (w.cued || w.configuration_cued) return true;
        return false;
    }

    // Tries change events once for each watched attribute; those Tango refuses are polled.
    void subscribe(const std::shared_ptr<device_state>& device) {
        for (DISPID id : device->watched()) {
            {
                std::lock_guard lock(mutex_);
                auto& w = states_[device.get()][id];
                if (w.subscribe_tried) continue;
                w.subscribe_tried = true;
            }
            const auto a = device->attribute(id);
            if (!a) continue;
            std::vector<int> ids;
            bool evented = false;
            auto* cue = new event_cue(*this, device, id);  // lives as long as the process: Tango keeps it
            try {
                ids.push_back(device->subscribe(a->name, Tango::ATTR_CONF_EVENT, cue));
            } catch (...) {
            }
            try {
                ids.push_back(device->subscribe(a->name, Tango::CHANGE_EVENT, cue));
                evented = true;
            } catch (...) {
                // No change events for it (no polling on the device, no pushed events): polled.
            }
            end_at_exit();
            std::lock_guard lock(mutex_);
            auto& w = states_[device.get()][id];
            w.evented = evented;
            w.settling_polls = evented ? 2 : 0;
            w.subscriptions = std::move(ids);
        }
    }

    // Reads the watched attributes that are due in one call and queues those that changed.
    void check(const std::shared_ptr<device_state>& device, bool poll) {
        std::vector<DISPID> due, configuration_due;
        {
            std::lock_guard lock(mutex_);
            auto& attributes = states_[device.get()];
            for (DISPID id : device->watched()) {
                auto& w = attributes[id];
                if (w.configuration_cued) configuration_due.push_back(id);
                const bool polled = poll && (!w.evented || w.settling_polls > 0);
                if (poll && w.settling_polls > 0) --w.settling_polls;
                if (w.cued || polled) due.push_back(id);
                w.cued = w.configuration_cued = false;
            }
        }
        for (DISPID id : configuration_due) {
            try {
                if (device->refresh_configuration(id)) post_change(device, id, change_kind::configuration);
            } catch (...) {
                // The device does not answer: its next event cues it again.
            }
        }
        if (due.empty()) return;
        std::vector<std::shared_ptr<const attribute_info>> attributes;
        std::vector<std::string> names;
        for (DISPID id : due)
            if (auto a = device->attribute(id); a && a->served()) {
                attributes.push_back(a);
                names.push_back(a->name);
            }
        if (names.empty()) return;
        std::vector<Tango::DeviceAttribute> values;
        try {
            values = device->read_many(names);
        } catch (...) {
            return;  // a device that does not answer now is read again next period
        }
        for (std::size_t i = 0; i < values.size() && i < attributes.size(); ++i) {
            const attribute_info& a = *attributes[i];
            platform::unique_variant value;
            try {
                const bool set_point = a.writable == Tango::READ_WRITE || a.writable == Tango::READ_WITH_WRITE;
                to_variant(values[i], a.shape, set_point ? value_part::set_point : value_part::read, value);
            } catch (...) {
                continue;
            }
            std::u16string key = value_key(value);
            bool changed;
            {
                std::lock_guard lock(mutex_);
                auto& w = states_[device.get()][a.dispid];
                changed = w.last && *w.last != key;
                w.last = std::move(key);
            }
            if (changed) post_change(device, a.dispid, change_kind::value, &value);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stopping_ = false;
    bool nudged_ = false;
    std::map<const device_state*, std::map<DISPID, watched_attribute>> states_;
};

// Every event is a cue to read again and compare with what was read last: the subscription's
// first event (the value as it is) then reports nothing, and a change made while subscribing is
// not lost. An event carries the measured value, while the property may read the set point.
void event_cue::push_event(Tango::EventData* e) {
    if (e->err) return;  // the device went away: Tango subscribes again when it comes back
    watcher_.cue(device_, id_, false);
}

void event_cue::push_event(Tango::AttrConfEventData* e) {
    if (e->err) return;
    watcher_.cue(device_, id_, true);
}

}  // namespace

int poll_period_ms() noexcept {
    static const int value = [] {
        const char* text = std::getenv("VS_TANGO_POLL_MS");
        const int ms = text ? std::atoi(text) : 0;
        return ms > 0 ? ms : 500;
    }();
    return value;
}

void start_watcher() { watcher::the().start(); }

void note_read(const std::shared_ptr<device_state>& device, DISPID id, const VARIANT& value) {
    try {
        watcher::the().note_read(device, id, value);
    } catch (...) {
        // Without memory the next poll sets what is compared with.
    }
}

void note_written(device_state& device, DISPID id) { watcher::the().note_written(device, id); }

}  // namespace vstango
