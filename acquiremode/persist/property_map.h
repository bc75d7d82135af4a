#pragma once
// Property maps: the fixed, ordered list of properties each persistable class stores, by the
// name a property bag uses and the DISPID on the class's default dispatch interface. The
// order is the order of writing and of reading, so loading runs the class's own setters in
// that order (a setting's path is set before its display text, both before value and name).
#include <span>

#include "acquiremode/interfaces.h"

namespace acquiremode::persist {

struct property_entry {
    const char16_t* name;
    DISPID dispid;
};

using property_map = std::span<const property_entry>;

inline constexpr property_entry setting_properties[] = {
    {u"Path", vsAcquireSettingPath},
    {u"DisplayString", vsAcquireSettingDisplayString},
    {u"Value", vsAcquireSettingValue},
    {u"Name", vsAcquireSettingName},
};

// The indexed setting stores the same four properties as the setting.
inline constexpr property_map indexed_setting_properties{setting_properties};

inline constexpr property_entry profile_properties[] = {
    {u"Name", vsAcquireProfileName},
    {u"Category", vsAcquireProfileCategory},
    {u"IsDefaultProfile", vsAcquireProfileIsDefaultProfile},
};

// The profile list and the active profiles store no properties of their own: their record
// is the version word alone.
inline constexpr property_map no_properties{};

}  // namespace acquiremode::persist
