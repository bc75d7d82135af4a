#pragma once
// The host's pending-changes pair, as the serve command's loop uses it: a descriptor that poll()
// reports readable while changes made elsewhere (another process, the hardware) wait, and the
// call that delivers them on the apartment's thread, through the objects, so that every sink
// hears them. Reached late-bound on the host's root object (ChangeHandle, ApplyPendingChanges),
// whichever host the registry serves; from a host without that pair nothing arrives.
#include "platform/com.h"

namespace acqmode {

class host_changes {
public:
    host_changes();

    // -1 when nothing can arrive (no host, or a host that keeps its state to itself).
    int fd() const noexcept { return fd_; }
    enum class outcome { changed, unchanged, failed };
    // Delivers what waits. After a failure the descriptor may stay readable.
    outcome apply();

private:
    platform::com_ptr<IDispatch> root_;
    bool late_bound_ = false;
    int fd_ = -1;
};

}  // namespace acqmode
