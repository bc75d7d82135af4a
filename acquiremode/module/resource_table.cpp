// The resources the component's library carries, found through its file name: the type
// library and one registry script per class.
#include <iterator>

#include "module/registration.h"
#include "module/type_library.h"
#include "platform/resources.h"

// One class's script. The CLSID key and its Programmable key are removed whole on unregistering
// (and replaced whole on registering); the key CLSID itself is never removed.
#define ACQUIREMODE_CLASS_SCRIPT(progid, description, clsid)                                                           \
    "HKCR\n"                                                                                                           \
    "{\n"                                                                                                              \
    "    " progid ".1 = s '" description "'\n"                                                                         \
    "    {\n"                                                                                                          \
    "        CLSID = s '" clsid "'\n"                                                                                  \
    "    }\n"                                                                                                          \
    "    " progid " = s '" description "'\n"                                                                           \
    "    {\n"                                                                                                          \
    "        CLSID = s '" clsid "'\n"                                                                                  \
    "        CurVer = s '" progid ".1'\n"                                                                              \
    "    }\n"                                                                                                          \
    "    NoRemove CLSID\n"                                                                                             \
    "    {\n"                                                                                                          \
    "        ForceRemove " clsid " = s '" description "'\n"                                                            \
    "        {\n"                                                                                                      \
    "            ProgID = s '" progid ".1'\n"                                                                          \
    "            VersionIndependentProgID = s '" progid "'\n"                                                          \
    "            ForceRemove Programmable\n"                                                                           \
    "            InprocServer32 = s '%Module%'\n"                                                                      \
    "            {\n"                                                                                                  \
    "                val ThreadingModel = s 'Apartment'\n"                                                             \
    "            }\n"                                                                                                  \
    "            TypeLib = s '{E2F420E0-773A-47D8-B98A-7C9AB7A76633}'\n"                                               \
    "        }\n"                                                                                                      \
    "    }\n"                                                                                                          \
    "}\n"

namespace {

// Each use of ACQUIREMODE_CLASS_SCRIPT becomes one string literal by joining adjacent literals, so
// the six scripts differ only in ProgID, description and CLSID. This one writes
// Vostra.Korrin.Acquire.Setting.1 and Vostra.Korrin.Acquire.Setting, the second pointing at the
// first through CurVer. It also writes a CLSID key whose InprocServer32 value is '%Module%', which
// run_scripts replaces with the library's quoted file name. The table below gives each script's
// length as sizeof minus one, leaving out the terminating null.
constexpr char k_setting_script[] = ACQUIREMODE_CLASS_SCRIPT("Vostra.Korrin.Acquire.Setting", "AcquireSetting Class",
                                                             "{8DBC2E38-9A5D-4E17-A6ED-EE89BD247699}");
// The profile class's script, registered as resource 102, the second script id.
constexpr char k_profile_script[] = ACQUIREMODE_CLASS_SCRIPT("Vostra.Korrin.Acquire.Profile", "AcquireProfile Class",
                                                             "{C3E60DB7-46EF-4633-969D-BBCA6796AE1F}");
// The profiles collection's script, resource 103.
constexpr char k_profiles_script[] = ACQUIREMODE_CLASS_SCRIPT("Vostra.Korrin.Acquire.Profiles", "AcquireProfiles Class",
                                                              "{1523A795-4984-4E5B-8570-001A9588F2B7}");
// The active profiles' script, resource 104. Its ProgID extends the collection's with ".Active",
// so it gets its own keys, including the ".1" versioned one.
constexpr char k_active_profiles_script[] = ACQUIREMODE_CLASS_SCRIPT(
    "Vostra.Korrin.Acquire.Profiles.Active", "AcquireActiveProfiles Class", "{47207484-3D40-4587-AD9F-A6C20C34CE2C}");
// The all-profiles script, resource 105, with ".All" on the collection's ProgID.
constexpr char k_all_profiles_script[] = ACQUIREMODE_CLASS_SCRIPT(
    "Vostra.Korrin.Acquire.Profiles.All", "AcquireAllProfiles Class", "{CC3BF850-4F89-4DDF-B2D5-F39DD83C57C1}");
// The indexed setting's script, resource 106, the last id that run_scripts reaches (101 plus a
// count of 6, minus one).
constexpr char k_indexed_setting_script[] = ACQUIREMODE_CLASS_SCRIPT(
    "Vostra.Korrin.Acquire.Setting.Indexed", "IndexedAcquireSetting Class", "{187E8A7B-FBEF-4CC4-A4CC-6C8F460F9514}");

// Script ids follow the class table's order.
const platform::resource_entry k_resources[] = {
    {u"TYPELIB", 1, nullptr, nullptr, 0, &acquiremode::make_type_library},
    {u"REGISTRY", 101, nullptr, k_setting_script, sizeof k_setting_script - 1, nullptr},
    {u"REGISTRY", 102, nullptr, k_profile_script, sizeof k_profile_script - 1, nullptr},
    {u"REGISTRY", 103, nullptr, k_profiles_script, sizeof k_profiles_script - 1, nullptr},
    {u"REGISTRY", 104, nullptr, k_active_profiles_script, sizeof k_active_profiles_script - 1, nullptr},
    {u"REGISTRY", 105, nullptr, k_all_profiles_script, sizeof k_all_profiles_script - 1, nullptr},
    {u"REGISTRY", 106, nullptr, k_indexed_setting_script, sizeof k_indexed_setting_script - 1, nullptr},
};
// Holds the table to the type library plus one script per class. With a count of 6 there must be 7
// entries, so adding a class without raising k_class_script_count, or the reverse, stops the
// build. It does not check that the ids run from 101 in order.
static_assert(std::size(k_resources) == 1 + acquiremode::k_class_script_count);

}  // namespace

// Makes k_resources the library's resource table, where the registrar's ResourceRegister and
// ResourceUnregister look up ids 101 to 106 of type "REGISTRY". The TYPELIB entry has no bytes;
// make_type_library builds it instead.
PLATFORM_RESOURCE_TABLE(k_resources);
