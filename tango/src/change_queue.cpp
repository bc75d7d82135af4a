// The queue of changes between the threads that hear them and the thread that owns the objects.
#include "change_queue.h"

#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "device_state.h"
#include "platform/dual.h"

namespace vstango {
namespace {

struct pending_change {
    std::weak_ptr<device_state> device;
    DISPID id;
    change_kind kind;
    std::shared_ptr<platform::unique_variant> value;  // what the property read, when known
};

// The value change being told on this thread, with its value.
struct telling {
    const device_state* device = nullptr;
    DISPID id = 0;
    const VARIANT* value = nullptr;
};
thread_local telling t_telling;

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
    if (kind == change_kind::value)
        device.notify.for_each<IPropertyNotifySink>([id](IPropertyNotifySink* sink) { (void)sink->OnChanged(id); });
    const DISPID event = kind == change_kind::value ? host_contract::DISPID_MipParameterChanged
                                                    : host_contract::DISPID_MipParameterLimitsChanged;
    for (const parameter_sinks& table : device.parameter_sinks_of(id))
        table->for_each<IDispatch>([event](IDispatch* sink) { (void)platform::invoke_sink(sink, event); });
} catch (...) {
    // Without memory for the sink list there is nobody to tell.
}

void post_change(const std::shared_ptr<device_state>& device, DISPID id, change_kind kind, const VARIANT* value) {
    std::shared_ptr<platform::unique_variant> copy;
    if (value) {
        copy = std::make_shared<platform::unique_variant>();
        if (FAILED(VariantCopy(copy.get(), value))) copy.reset();  // the sinks' reads ask the device
    }
    change_queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        for (pending_change& p : q.pending)
            if (p.id == id && p.kind == kind && p.device.lock() == device) {
                p.value = std::move(copy);
                return;
            }
        q.pending.push_back({device, id, kind, std::move(copy)});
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
        if (auto device = p.device.lock()) {
            const telling outer = t_telling;  // a sink may take pending changes from inside
            if (p.value) t_telling = {device.get(), p.id, p.value.get()};
            notify_now(*device, p.id, p.kind);
            t_telling = outer;
        }
    return !taken.empty();
}

const VARIANT* value_being_told(const device_state& device, DISPID id) noexcept {
    return t_telling.device == &device && t_telling.id == id ? t_telling.value : nullptr;
}

}  // namespace vstango
