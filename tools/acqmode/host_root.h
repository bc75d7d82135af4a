#pragma once
// The host as acqmode reaches it, whichever host the registry serves: the root object made by
// class identifier, property paths walked late-bound from it, and the pending-changes pair
// through which changes made elsewhere arrive. Every call into a host object runs under the
// platform's guard: a member that crashes fails the call, and acqmode says so.
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace acqmode {

// The root object, made on first use (the session begun first) and held until released.
IDispatch* host_root();
void release_host_root() noexcept;

// A late-bound call of a named member of a host object under the guard: a member that crashes
// ends the command with one line naming `what`. The host's message, if any, in `why`.
HRESULT call_host(const std::string& what, IDispatch* object, std::u16string_view name, WORD flags,
                  const std::vector<VARIANT>& args, VARIANT* result, std::u16string* why);

// The value at a path written as in macro text ("Camera.Gain", "Lasers(2).Power",
// "Channel('Red')", "Parameters('Voltage')", "Devices('sys/tg_test/1').double_scalar");
// an object at the end of the path gives its default value. Throws failure with the host's
// message (status 2, or 3 where the host cannot keep or reach its state).
platform::unique_variant read_path(const std::string& path);
// The same, without throwing for a host failure: S_OK, or the failure with `why` filled.
HRESULT try_read_path(const std::string& path, VARIANT* value, std::string* why);
// What the host says when reading the path fails for a reason other than a name it does not
// have (a device that does not answer, a member that throws); empty when the read succeeds or
// the host has no such name. It is why a path did not bind, which the binding does not keep.
std::string path_read_failure(const std::string& path);
// Puts `value` at the path, as a client of the host does.
void write_path(const std::string& path, const VARIANT& value);

// The root's pending-changes pair. host_change_handle: a descriptor that poll() reports
// readable when changes made elsewhere wait (-1 for a host that has none); apply_host_changes:
// delivers them to the sinks on this thread, true when something changed.
int host_change_handle();
bool apply_host_changes();

// Waits up to `milliseconds` for changes made elsewhere (another process, another client of
// the host) and delivers them on this thread, through the root object's ChangeHandle and
// ApplyPendingChanges. True when something changed.
bool wait_for_host_changes(int milliseconds);

}  // namespace acqmode
