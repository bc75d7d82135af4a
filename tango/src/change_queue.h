#pragma once
// Changes heard on Tango's threads and the host's watcher thread wait here until the thread
// that owns the objects asks for them: a descriptor that poll() reports readable while
// something waits, and a call that tells the sinks on the calling thread.
#include <memory>

#include "platform/com.h"

namespace vstango {

class device_state;

enum class change_kind { value, configuration };

// Queues a change of attribute `id` of `device` (from any thread), with what the property reads
// now when the caller has just read it. A change already waiting for the same attribute is not
// queued twice (it takes the newer value).
void post_change(const std::shared_ptr<device_state>& device, DISPID id, change_kind kind,
                 const VARIANT* value = nullptr);
// Readable while changes wait (an eventfd of the process).
int change_handle() noexcept;
// Tells the sinks of attribute `id` of `device` now, on this thread.
void notify_now(device_state& device, DISPID id, change_kind kind) noexcept;
// Tells the sinks of every waiting change on this thread; true when there was one.
bool deliver_changes();
// While the sinks of a value change that came with its value are told, on the thread telling
// them: that value, for attribute `id` of `device`; otherwise null. The sinks' reads of the
// property are answered with it: a sink reads what changed at once, and it was read just now.
const VARIANT* value_being_told(const device_state& device, DISPID id) noexcept;

}  // namespace vstango
