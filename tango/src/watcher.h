#pragma once
// The host's watcher: a thread of its own that notices when what a watched property reads
// changes, whoever changed it. An attribute whose device sends Tango change events is read
// again when an event arrives; any other is read every period (VS_TANGO_POLL_MS, default
// 500 ms), one read_attributes per device. Watched attributes are those read or written through
// the host, on devices that have sinks. Changes go to the change queue.
#include <memory>

#include "platform/com.h"

namespace vstango {

class device_state;

// Starts the watcher thread if it does not run yet (it stops at the end of the process), and has
// it look at the watched attributes now.
void start_watcher();
// What a read through the host saw: the value to compare the next reads with.
void note_read(const std::shared_ptr<device_state>& device, DISPID id, const VARIANT& value);
// A write through the host: its sinks have heard it; the next read sets the value compared with.
void note_written(device_state& device, DISPID id);
// The polling period of the process in milliseconds.
int poll_period_ms() noexcept;

}  // namespace vstango
