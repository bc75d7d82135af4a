#pragma once
// Reading profiles and settings through the component's interfaces.
#include <string>
#include <vector>

#include "acquiremode/interfaces.h"
#include "platform/com.h"

namespace acqmode {

std::vector<platform::com_ptr<IAcquireProfile>> list_profiles(IAcquireProfiles* list);
std::vector<platform::com_ptr<IAcquireSetting>> profile_settings(IAcquireProfile* profile);
// The profiles the all-profiles object lists.
std::vector<platform::com_ptr<IAcquireProfile>> listed_profiles(IAcquireAllProfiles* all);
// The element settings of an indexed setting; empty for a plain one.
std::vector<platform::com_ptr<IAcquireSetting>> setting_elements(IAcquireSetting* setting);
bool is_indexed(IAcquireSetting* setting);

std::string profile_name(IAcquireProfile* profile);
std::string profile_category(IAcquireProfile* profile);
bool profile_is_default(IAcquireProfile* profile);

std::string setting_name(IAcquireSetting* setting);
std::string setting_path(IAcquireSetting* setting);
std::string setting_display(IAcquireSetting* setting);
// "NAME (PATH)", or the one of them that is set.
std::string setting_label(IAcquireSetting* setting);
// Whether the setting's path resolved to an instrument property.
bool setting_bound(IAcquireSetting* setting);

// Fails when a setting cannot be written to a file (a plain setting without a value), naming it,
// so that a save never drops part of a profile.
void check_storable(IAcquireProfile* profile, const std::string& file);

}  // namespace acqmode
