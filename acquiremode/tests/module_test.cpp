// The component's library as a server: its class table and class objects, the lock count that
// lets the platform unload it, and registration with the count of installations sharing it.
// Everything goes through the entry points of the built libVsAcquireMode.so, as the platform
// calls them.
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "module/module_state.h"
#include "platform/activation.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "private_registry.h"

namespace {

using platform::com_ptr;

vstest::PrivateRegistry* const g_registry =
    static_cast<vstest::PrivateRegistry*>(::testing::AddGlobalTestEnvironment(new vstest::PrivateRegistry));

// The same bare name is used to open the library, to probe with RTLD_NOLOAD whether it is in
// memory, and as the expected InprocServer32 value after registration.
constexpr char k_library[] = "libVsAcquireMode.so";

// The library's four entry points, from the library itself.
struct entry_points {
    // Returns at once while a handle is held, so library() can call this on every use; after
    // close() the next library() call loads and resolves everything again.
    void open() {
        if (handle) return;
        std::string error;
        handle = platform::open_library(k_library, RTLD_NOW, &error);
        if (!handle) ADD_FAILURE() << error;
        get_class_object = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
        can_unload_now = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
        register_server = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
        unregister_server = reinterpret_cast<DllUnregisterServerFn>(dlsym(handle, "DllUnregisterServer"));
    }
    // Drops only this program's own handle. Whether the library then leaves memory depends on any
    // other handle, which is what library_loaded() checks.
    void close() {
        if (handle) dlclose(handle);
        handle = nullptr;
    }
    ~entry_points() { close(); }
    void* handle = nullptr;
    DllGetClassObjectFn get_class_object = nullptr;
    DllCanUnloadNowFn can_unload_now = nullptr;
    DllRegisterServerFn register_server = nullptr;
    DllUnregisterServerFn unregister_server = nullptr;
};

// The function-local static is built on first use and closes its handle at process exit; each call
// reopens the library if a test closed it.
entry_points& library() {
    static entry_points e;
    e.open();
    return e;
}

// RTLD_NOLOAD yields a handle only if the library is already mapped and never loads it; the
// dlclose gives back the reference that this probe itself added.
bool library_loaded() {
    void* h = dlopen(k_library, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// On failure this records a non-fatal failure and returns an empty pointer. On success the caller
// owns the reference the entry point added.
com_ptr<IClassFactory> class_object(REFCLSID clsid) {
    com_ptr<IClassFactory> f;
    EXPECT_EQ(library().get_class_object(clsid, IID_IClassFactory, f.put_void()), S_OK);
    return f;
}

// The classes the library serves, in the order of its class table.
struct served_class {
    const CLSID* clsid;
    const char16_t* progid;
};
// Each row pairs a class with the ProgID that the registration test resolves back to it; the
// threading test walks every row.
const served_class k_classes[] = {
    {&CLSID_AcquireSetting, u"Vostra.Korrin.Acquire.Setting"},
    {&CLSID_AcquireProfile, u"Vostra.Korrin.Acquire.Profile"},
    {&CLSID_AcquireProfiles, u"Vostra.Korrin.Acquire.Profiles"},
    {&CLSID_AcquireActiveProfiles, u"Vostra.Korrin.Acquire.Profiles.Active"},
    {&CLSID_AcquireAllProfiles, u"Vostra.Korrin.Acquire.Profiles.All"},
    {&CLSID_IndexedAcquireSetting, u"Vostra.Korrin.Acquire.Setting.Indexed"},
};

TEST(ClassTable, AnswersOnlyTheClassesItServes) {
    const GUID unknown = platform::make_guid("0D9C3C5B-0F41-4E6B-9E0B-8D2B1D2C3E4F");
    for (const GUID* clsid : {&CLSID_AcquireProfile2, &unknown}) {
        // The output is preset to a non-null value so the checks below prove that a refusal clears
        // it.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(library().get_class_object(*clsid, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(library().get_class_object(CLSID_AcquireSetting, IID_IClassFactory, nullptr), E_POINTER);
    void* p = reinterpret_cast<void*>(1);
    // A served class asked for any interface but IClassFactory is refused, again with the output
    // cleared.
    EXPECT_EQ(library().get_class_object(CLSID_AcquireSetting, IID_IDispatch, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST(ClassTableThreads, RacingRequestsGetTheSameClassObject) {
    for (const served_class& c : k_classes) {
        com_ptr<IClassFactory> first = class_object(*c.clsid);
        // seen is sized before any thread starts, so the &seen[i] each thread writes through never
        // moves.
        std::vector<IClassFactory*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                (void)library().get_class_object(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&seen[i]));
            });
        for (auto& t : threads) t.join();
        for (IClassFactory* f : seen) {
            EXPECT_EQ(f, first.get());
            // Each successful call added a reference of its own, so every non-null answer is
            // released here.
            if (f) f->Release();
        }
    }
}

TEST(ClassTable, SingletonRowsShareTheirLiveInstanceAndRefuseAggregation) {
    for (const CLSID* clsid : {&CLSID_AcquireActiveProfiles, &CLSID_AcquireAllProfiles}) {
        com_ptr<IClassFactory> f = class_object(*clsid);
        ASSERT_TRUE(f);
        com_ptr<IUnknown> first, second;
        ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, first.put_void()), S_OK);
        ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, second.put_void()), S_OK);
        // Both creations return the one live object of the row.
        EXPECT_EQ(first.get(), second.get());
        vstest::CountingUnknown outer;
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(f->CreateInstance(&outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(p, nullptr);
        f = nullptr;
        // The class object is already released here; only the singleton instance still holds the
        // library.
        EXPECT_EQ(library().can_unload_now(), S_FALSE) << "a live singleton holds the library";
        first = nullptr;
        second = nullptr;
        EXPECT_EQ(library().can_unload_now(), S_OK);
    }
}

TEST(LockCount, FollowsInstancesLocksAndExtraClassObjectReferences) {
    {
        // Only the table's own references: the library may go.
        com_ptr<IClassFactory> f = class_object(CLSID_AcquireSetting);
        EXPECT_EQ(library().can_unload_now(), S_FALSE) << "a client's reference to a class object holds the library";
    }
    EXPECT_EQ(library().can_unload_now(), S_OK);

    com_ptr<IClassFactory> f = class_object(CLSID_AcquireSetting);
    // raw is used after f is cleared, relying on the class table still holding the object.
    // LockServer(TRUE) alone must keep the library, and the matching FALSE must give it back.
    IClassFactory* raw = f.get();
    f = nullptr;
    EXPECT_EQ(raw->LockServer(TRUE), S_OK);
    EXPECT_EQ(library().can_unload_now(), S_FALSE);
    EXPECT_EQ(raw->LockServer(FALSE), S_OK);
    EXPECT_EQ(library().can_unload_now(), S_OK);

    com_ptr<IAcquireSetting> setting;
    {
        // The class object is scoped so that, after the block, only the created instance can be
        // what holds the library.
        com_ptr<IClassFactory> factory = class_object(CLSID_AcquireSetting);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAcquireSetting, setting.put_void()), S_OK);
    }
    EXPECT_EQ(library().can_unload_now(), S_FALSE) << "a live instance holds the library";
    setting = nullptr;
    EXPECT_EQ(library().can_unload_now(), S_OK);
}

// An instance holds the library over its whole life: the lock is taken before its class is
// constructed and given back after its class is destroyed, so an unload never races the end of
// a destructor. (Checked on the module state linked into this program.)
struct lock_witness {
    // Both start at -1 so a test can tell whether the constructor and destructor ran at all.
    static inline LONG at_construction = -1, at_destruction = -1;
    lock_witness() noexcept { at_construction = acquiremode::module_lock_count(); }
    virtual ~lock_witness() { at_destruction = acquiremode::module_lock_count(); }
};

TEST(LockCount, HeldFromBeforeConstructionToAfterDestruction) {
    const LONG before = acquiremode::module_lock_count();
    { acquiremode::module_instance<lock_witness> instance; }
    EXPECT_EQ(lock_witness::at_construction, before + 1);
    EXPECT_EQ(lock_witness::at_destruction, before + 1);
    EXPECT_EQ(acquiremode::module_lock_count(), before);
}

TEST(StandardClassObject, AggregatesOnlyForIUnknown) {
    com_ptr<IClassFactory> f = class_object(CLSID_AcquireSetting);
    vstest::CountingUnknown outer;
    void* p = reinterpret_cast<void*>(1);
    // Aggregation is allowed only when IUnknown is asked for; any other interface with an outer
    // object is refused and the output cleared.
    EXPECT_EQ(f->CreateInstance(&outer, IID_IDispatch, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);

    com_ptr<IUnknown> inner;
    ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);
    // The inner object's interfaces delegate their counts to the outer object.
    com_ptr<IAcquireSetting> setting;
    ASSERT_EQ(inner->QueryInterface(IID_IAcquireSetting, setting.put_void()), S_OK);
    // The QueryInterface through the inner object added one reference to the outer object, taking
    // its count from 1 to 2; releasing setting takes it back to 1.
    EXPECT_EQ(outer.refs, 2u);
    setting = nullptr;
    EXPECT_EQ(outer.refs, 1u);
    inner = nullptr;
    f = nullptr;
    EXPECT_EQ(library().can_unload_now(), S_OK);
}

// --- registration --------------------------------------------------------------------------

constexpr char16_t k_count_key[] = u"SOFTWARE\\Vostra\\Shared\\Bin\\VsAcquireMode.dll";

// "RefCount", or -1 when the value is missing.
long ref_count() {
    HKEY key = nullptr;
    // A missing key and a missing value both give -1, so a test cannot tell them apart.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, k_count_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD type = 0, value = 0, size = sizeof value;
    const LSTATUS st = RegQueryValueEx(key, u"RefCount", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    (void)RegCloseKey(key);
    if (st != ERROR_SUCCESS) return -1;
    // The count must be stored as a DWORD; any other type is reported but its bytes are still
    // returned.
    EXPECT_EQ(type, REG_DWORD);
    return static_cast<long>(value);
}

bool key_exists(HKEY root, const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    (void)RegCloseKey(key);
    return true;
}

std::u16string clsid_key(REFCLSID clsid) { return u"CLSID\\" + platform::to_u16string(clsid); }

std::u16string default_value(const std::u16string& path) {
    HKEY key = nullptr;
    // The two sentinel texts let a failed comparison show whether the key or its default value was
    // missing.
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
    // The buffer starts zeroed so that a stored text without its own terminator still ends inside
    // it.
    char16_t buffer[512] = {};
    DWORD size = sizeof buffer, type = 0;
    const LSTATUS st = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    (void)RegCloseKey(key);
    return st == ERROR_SUCCESS ? std::u16string(buffer) : u"<no value>";
}

// The whole machine SOFTWARE tree of the private registry goes, so each registration test starts
// with no installation count.
void clear_registry() { (void)RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE"); }

class Registration : public ::testing::Test {
protected:
    void SetUp() override { clear_registry(); }
    void TearDown() override { clear_registry(); }
};

TEST_F(Registration, CountsInstallationsAndRemovesClassesOnlyAtZero) {
    ASSERT_EQ(library().register_server(), S_OK);
    ASSERT_EQ(library().register_server(), S_OK);
    // Two installations give a count of 2. The first unregistration only lowers it to 1 and leaves
    // every class key in place.
    EXPECT_EQ(ref_count(), 2);

    ASSERT_EQ(library().unregister_server(), S_OK);
    EXPECT_EQ(ref_count(), 1);
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, clsid_key(CLSID_AcquireSetting)));
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, u"Vostra.Korrin.Acquire.Profile.1"));

    ASSERT_EQ(library().unregister_server(), S_OK);
    // At zero the RefCount value itself is removed, not left at 0.
    EXPECT_EQ(ref_count(), -1);
    // The count's keys go from the bottom up while they are empty.
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, k_count_key));
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vostra"));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, clsid_key(CLSID_AcquireSetting)));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, u"Vostra.Korrin.Acquire.Setting"));
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, u"CLSID")) << "the CLSID key is never removed";
}

TEST_F(Registration, CountKeysWithOtherContentStay) {
    HKEY key = nullptr;
    // A sibling under Shared keeps that key non-empty, so the bottom-up removal must stop there.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vostra\\Shared\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    (void)RegCloseKey(key);
    ASSERT_EQ(library().register_server(), S_OK);
    ASSERT_EQ(library().unregister_server(), S_OK);
    // Bin became empty when the count went and is removed, while Shared stays for its other
    // content.
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vostra\\Shared\\Bin"));
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vostra\\Shared\\Other"));
}

TEST_F(Registration, UnregisteringWithoutACountRemovesTheClasses) {
    ASSERT_EQ(library().register_server(), S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, k_count_key, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // With the count value deleted, unregistering must treat the library as having no
    // installations left and remove everything.
    ASSERT_EQ(RegDeleteValue(key, u"RefCount"), ERROR_SUCCESS);
    (void)RegCloseKey(key);

    ASSERT_EQ(library().unregister_server(), S_OK);
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, clsid_key(CLSID_AcquireAllProfiles)));
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, k_count_key));
}

TEST_F(Registration, WritesTheReviewedEntriesWithABareLibraryName) {
    ASSERT_EQ(library().register_server(), S_OK);
    // The server entry names the library without a directory.
    EXPECT_EQ(default_value(clsid_key(CLSID_AcquireSetting) + u"\\InprocServer32"), u"libVsAcquireMode.so");

    std::u16string exported;
    ASSERT_EQ(platform::registry::export_text(u"HKEY_LOCAL_MACHINE\\SOFTWARE", exported), ERROR_SUCCESS);
    std::ifstream in(std::string(VS_SOURCE_DIR) + "/acquiremode/tests/data/registration.reg");
    ASSERT_TRUE(in) << "expected registry export missing";
    std::stringstream expected;
    expected << in.rdbuf();
    // The export of HKLM\SOFTWARE is compared byte for byte, after conversion to UTF-8, with the
    // stored expected file, so any added, missing or reordered entry fails.
    EXPECT_EQ(platform::utf16_to_utf8(exported), expected.str());
}

// Installers running at once: every registration and unregistration counts.
TEST_F(Registration, ConcurrentInstallersNeverLoseACount) {
    // Expected final count: 8 processes × (6 − 4) = 16.
    constexpr int k_processes = 8, k_registrations = 6, k_unregistrations = 4;
    std::vector<pid_t> children;
    for (int p = 0; p < k_processes; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child reopens its registry connection rather than sharing the one it inherited
            // through fork.
            platform::registry::reopen();  // a connection of the child's own
            int failures = 0;
            for (int i = 0; i < k_registrations; ++i) failures += library().register_server() != S_OK;
            for (int i = 0; i < k_unregistrations; ++i) failures += library().unregister_server() != S_OK;
            // _exit ends the child without running the test framework's or the statics' exit code,
            // and reports failure only through the status.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    platform::registry::reopen();
    // Any lost update from the racing processes would leave the count below 16. Since it stays
    // above zero, the class keys must still be present.
    EXPECT_EQ(ref_count(), k_processes * (k_registrations - k_unregistrations));
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, clsid_key(CLSID_AcquireSetting)));
}

// A client of the platform: registered with the library's own entry point, every class created by
// ProgID, used by name, released, and the library unloaded once idle.
TEST_F(Registration, ClassesAreCreatedByProgIDAndTheIdleLibraryUnloads) {
    ASSERT_EQ(library().register_server(), S_OK);
    // The test drops its own handle, so any later load of the library comes from the platform
    // creating objects.
    library().close();
    ASSERT_FALSE(library_loaded());
    for (const served_class& c : k_classes) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(c.progid, &clsid), S_OK);
        EXPECT_EQ(clsid, *c.clsid);
        com_ptr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()), S_OK);
        LPOLESTR name = const_cast<LPOLESTR>(u"Count");
        // The setting class is read through its Name property; every other class is read through
        // Count.
        if (clsid == CLSID_AcquireSetting) name = const_cast<LPOLESTR>(u"Name");
        DISPID id = 0;
        EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none{};
        EXPECT_EQ(object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
        (void)VariantClear(&result);
    }
    // The released objects leave the library idle but still loaded until the platform is asked to
    // free unused libraries.
    EXPECT_TRUE(library_loaded());
    // CoFreeUnusedLibraries asks the library's DllCanUnloadNow, which now answers S_OK, and the
    // library is unloaded.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(library_loaded());
}

}  // namespace
