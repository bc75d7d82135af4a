// The queue of changes between the threads that hear them and the thread that owns the objects.
#include "change_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "device_state.h"
#include "platform/dual.h"

namespace vstango {
namespace {

struct pending_change {
    std::weak_ptr<device_state> device;
    DISPID id;
    change_kind kind;
};

struct change_queue {
    std::mutex mutex;
    std::vector<pending_change> pending;
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

change_queue& queue() {
    static change_queue* q = new change_queue;  // kept to the end: Tango's threads may post at exit
    return *q;
}

}  // namespace

void notify_now(device_state& device, DISPID id, change_kind kind) noexcept try {
    attribute_sinks& sinks = device.sinks_of(id);
    if (kind == change_kind::value) {
        device.notify.for_each<IPropertyNotifySink>([id](IPropertyNotifySink* sink) { (void)sink->OnChanged(id); });
        sinks.events.for_each<IDispatch>([](IDispatch* sink) {
            (void)platform::invoke_sink(sink, host_contract::DISPID_MipParameterChanged);
        });
    } else {
        sinks.events.for_each<IDispatch>([](IDispatch* sink) {
            (void)platform::invoke_sink(sink, host_contract::DISPID_MipParameterLimitsChanged);
        });
    }
} catch (...) {
    // Without memory for the sink list there is nobody to tell.
}

void post_change(const std::shared_ptr<device_state>& device, DISPID id, change_kind kind) {
    change_queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        for (const pending_change& p : q.pending)
            if (p.id == id && p.kind == kind && p.device.lock() == device) return;
        q.pending.push_back({device, id, kind});
    }
    const std::uint64_t one = 1;
    (void)!::write(q.fd, &one, sizeof one);
}

int change_handle() noexcept { return queue().fd; }

bool deliver_changes() {
    change_queue& q = queue();
    std::vector<pending_change> taken;
    {
        std::lock_guard lock(q.mutex);
        std::uint64_t count = 0;
        (void)!::read(q.fd, &count, sizeof count);
        taken.swap(q.pending);
    }
    for (const pending_change& p : taken)
        if (auto device = p.device.lock()) notify_now(*device, p.id, p.kind);
    return !taken.empty();
}

}  // namespace vstango
