#include "active_watch.h"

#include "com_text.h"
#include "failure.h"
#include "host_root.h"
#include "session.h"

namespace acqmode {

active_watch::active_watch() {
    active_ = create_object<IAcquireActiveProfiles>(CLSID_AcquireActiveProfiles, "the active profiles");
    auto container = active_.try_as<IConnectionPointContainer>();
    if (!container) throw failure("the active profiles raise no events", exit_environment);
    check(container->FindConnectionPoint(uuidof<IAcquireActiveProfilesEvents>(), point_.put()),
          "the active profiles' events", exit_environment);
    sink_ = platform::make<CWatchSink>();
    check(point_->Advise(static_cast<IAcquireActiveProfilesEvents*>(sink_.get()), &cookie_),
          "the active profiles' events", exit_environment);
    check(active_->put_AutoApply(VARIANT_TRUE), "the active profiles", exit_environment);
}

active_watch::~active_watch() {
    if (point_ && cookie_) (void)point_->Unadvise(cookie_);
}

void active_watch::activate(IAcquireProfile* profile, const std::string& where) {
    clear_error();
    check(active_->Add(profile), where, exit_environment);
}

// Changes made elsewhere (another process, another client of the host) arrive here, on the
// thread that holds the objects, through the host root's pending-changes pair: the trackers
// hear them and the events follow. Any host that offers the pair is served alike.
void active_watch::wait(int milliseconds) { (void)wait_for_host_changes(milliseconds); }

}  // namespace acqmode
