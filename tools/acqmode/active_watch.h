#pragma once
// The active profiles with a printing sink connected: profiles handed to it are applied,
// tracked, and every event they raise is printed.
#include "acquiremode/interfaces.h"
#include "platform/com.h"
#include "watch_sink.h"

namespace acqmode {

class active_watch {
public:
    active_watch();
    ~active_watch();
    active_watch(const active_watch&) = delete;
    active_watch& operator=(const active_watch&) = delete;

    void activate(IAcquireProfile* profile, const std::string& where);
    const CWatchSink& sink() const { return *sink_; }
    // Lets changes made elsewhere (another process, the hardware) arrive as events, for up to
    // `milliseconds`.
    void wait(int milliseconds);

private:
    platform::com_ptr<IAcquireActiveProfiles> active_;
    platform::com_ptr<IConnectionPoint> point_;
    platform::com_ptr<CWatchSink> sink_;
    DWORD cookie_ = 0;
};

}  // namespace acqmode
