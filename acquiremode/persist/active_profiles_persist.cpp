// The active profiles' stored forms differ from the other collections' only in the dirty rule;
// restoring goes through Add (see appends_loaded_items in the class).
#include "active/acquire_active_profiles.h"

namespace acquiremode {

HRESULT CAcquireActiveProfiles::IsDirty() noexcept { return is_changed() ? S_OK : S_FALSE; }

}  // namespace acquiremode
