// The library's entry points for object creation: the class table, in the order the classes are
// registered, with one class object per row made on first request and kept until unload.
#include "module/class_table.h"

#include <mutex>

#include "acquiremode/interfaces.h"
#include "active/acquire_active_profiles.h"
#include "active/acquire_all_profiles.h"
#include "module/class_objects.h"
#include "module/singleton_class_factory.h"
#include "module/type_library.h"
#include "platform/activation.h"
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

// The active profiles and the all-profiles object: one live instance each.
template <class T>
HRESULT create_singleton_class_object(IClassFactory** out) noexcept {
    return CreateSingletonClassObject(&create_aggregated<T>, out);
}

class_row g_rows[] = {
    {&CLSID_AcquireSetting, &create_standard_class_object<CAcquireSetting>, nullptr},
    {&CLSID_AcquireProfile, &create_standard_class_object<CAcquireSettings>, nullptr},
    {&CLSID_AcquireProfiles, &create_standard_class_object<CAcquireSettingsList>, nullptr},
    {&CLSID_AcquireActiveProfiles, &create_singleton_class_object<CAcquireActiveProfiles>, nullptr},
    {&CLSID_AcquireAllProfiles, &create_singleton_class_object<CAcquireAllProfiles>, nullptr},
    {&CLSID_IndexedAcquireSetting, &create_standard_class_object<CIndexedAcquireSetting>, nullptr},
};

std::mutex g_class_table_lock;

}  // namespace

HRESULT create_class_object(REFCLSID clsid, IClassFactory** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    for (const class_row& row : g_rows)
        if (*row.clsid == clsid) return row.create_class_object(out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT register_class_object(REFCLSID clsid, DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(create_class_object(clsid, factory.put()));
    return CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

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
