// The library's entry points for object creation: the class table, in the order the classes are
// registered, with one class object per row made on first request and kept until unload.
#include <mutex>

#include "acquiremode/interfaces.h"
#include "active/active_profiles_class_object.h"
#include "active/all_profiles_class_object.h"
#include "module/class_objects.h"
#include "module/class_table.h"
#include "module/type_library.h"
#include "profiles/acquire_profile.h"
#include "profiles/profile_list.h"
#include "settings/acquire_setting.h"
#include "settings/indexed_acquire_setting.h"

namespace acquiremode {
namespace {

struct class_row {
    const CLSID* clsid;
    HRESULT (*create_class_object)(IClassFactory**) noexcept;
    IClassFactory* class_object;  // the table's own reference, which does not lock the module
};

class_row g_rows[] = {
    {&CLSID_AcquireSetting, &create_standard_class_object<CAcquireSetting>, nullptr},
    {&CLSID_AcquireProfile, &create_standard_class_object<CAcquireSettings>, nullptr},
    {&CLSID_AcquireProfiles, &create_standard_class_object<CAcquireSettingsList>, nullptr},
    {&CLSID_AcquireActiveProfiles, &CreateAcquireActiveProfilesClassObject, nullptr},
    {&CLSID_AcquireAllProfiles, &CreateAcquireAllProfilesClassObject, nullptr},
    {&CLSID_IndexedAcquireSetting, &create_standard_class_object<CIndexedAcquireSetting>, nullptr},
};

std::mutex g_class_table_lock;

}  // namespace

void release_class_objects() noexcept {
    std::lock_guard lock(g_class_table_lock);
    for (class_row& row : g_rows)
        if (IClassFactory* object = std::exchange(row.class_object, nullptr)) object->Release();
}

HRESULT get_class_object(REFCLSID clsid, REFIID riid, void** ppv) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppv);
    *ppv = nullptr;
    // Dispatch by name on every object of the library needs its type information: made
    // findable before the first class object is handed out (not while the library loads, when a
    // program's own set-up, such as the registry it uses, may not be done yet).
    (void)ensure_type_information();
    for (class_row& row : g_rows) {
        if (*row.clsid != clsid) continue;
        IClassFactory* object = nullptr;
        {
            std::lock_guard lock(g_class_table_lock);
            if (!row.class_object) RETURN_IF_FAILED(row.create_class_object(&row.class_object));
            object = row.class_object;
            object->AddRef();  // held across the request, outside the lock
        }
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        if (FAILED(hr)) return hr;
        return *ppv ? S_OK : CLASS_E_CLASSNOTAVAILABLE;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace acquiremode

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return acquiremode::get_class_object(rclsid, riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return acquiremode::module_lock_count() == 0 ? S_OK : S_FALSE;
}
