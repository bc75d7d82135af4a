// Registration: DllRegisterServer writes the root class and the type library into the
// registry, so that creating the root class by identifier with CLSCTX_ALL finds the host
// library; DllUnregisterServer takes them away.
#include <dlfcn.h>
#include <filesystem>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "host/host_contract.h"
#include "platform/activation.h"
#include "platform/registry.h"
#include "platform/typeinfo.h"
#include "private_registry.h"

namespace {

using platform::com_ptr;

::testing::Environment* const g_registry = ::testing::AddGlobalTestEnvironment(new vstest::PrivateRegistry);

using entry_fn = HRESULT (*)();

HRESULT run_entry(const char* name) {
    void* h = dlopen((std::string(VS_BIN_DIR) + "/libVsRecorder.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return E_FAIL;
    auto fn = reinterpret_cast<entry_fn>(dlsym(h, name));
    HRESULT hr = fn ? fn() : E_FAIL;
    dlclose(h);
    return hr;
}

TEST(Registration, RootClassIsFoundThroughTheRegistry) {
    com_ptr<IDispatch> root;
    EXPECT_EQ(CoCreateInstance(host_contract::CLSID_VsHostRoot, nullptr, CLSCTX_ALL, IID_IDispatch, root.put_void()),
              REGDB_E_CLASSNOTREG);

    ASSERT_EQ(run_entry("DllRegisterServer"), S_OK);
    ASSERT_EQ(CoCreateInstance(host_contract::CLSID_VsHostRoot, nullptr, CLSCTX_ALL, IID_IDispatch, root.put_void()),
              S_OK);
    ASSERT_TRUE(root);
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Camera")};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(root->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);

    CLSID by_progid{};
    EXPECT_EQ(CLSIDFromProgID(u"VsRecorder.Instrument", &by_progid), S_OK);
    EXPECT_EQ(by_progid, host_contract::CLSID_VsHostRoot);

    // The type library is registered to the library's resource.
    HKEY key = nullptr;
    const std::u16string path =
        u"TypeLib\\" + platform::to_u16string(host_contract::LIBID_VsRecorder) + u"\\1.0\\0\\win64";
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    if (key) RegCloseKey(key);

    ASSERT_EQ(run_entry("DllUnregisterServer"), S_OK);
    EXPECT_NE(CLSIDFromProgID(u"VsRecorder.Instrument", &by_progid), S_OK);
    EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
}

// One host serves the root class per registry: once another host's registration has taken the
// class over, unregistering this one takes only its own names and leaves the class to the other.
TEST(Registration, UnregisteringLeavesTheRootClassToTheHostThatServesIt) {
    ASSERT_EQ(run_entry("DllRegisterServer"), S_OK);
    const std::u16string server =
        u"CLSID\\" + platform::to_u16string(host_contract::CLSID_VsHostRoot) + u"\\InprocServer32";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const std::u16string other = u"libOtherHost.so";
    EXPECT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                            static_cast<DWORD>((other.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(run_entry("DllUnregisterServer"), S_OK);
    CLSID by_progid{};
    EXPECT_NE(CLSIDFromProgID(u"VsRecorder.Instrument", &by_progid), S_OK);
    key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    if (key) RegCloseKey(key);

    // Taken back by this host, the class goes with it.
    ASSERT_EQ(run_entry("DllRegisterServer"), S_OK);
    ASSERT_EQ(run_entry("DllUnregisterServer"), S_OK);
    key = nullptr;
    EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    if (key) RegCloseKey(key);
}

}  // namespace
