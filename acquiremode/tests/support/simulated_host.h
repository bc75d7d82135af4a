#pragma once
// Test programs that talk to the simulated host: a private registry file for the program,
// the host's root class registered there (the platform loads libVsRecorder.so by class, as
// it would find a real host), and late-bound helpers to reach host objects by member name.
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "host/host_contract.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "private_registry.h"

namespace vstest {

inline void set_registry_default(const std::u16string& key, const std::u16string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                             &k, nullptr),
              0);
    ASSERT_EQ(RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              0);
    RegCloseKey(k);
}

// This program's registry file of its own, with the simulated host's root class in it.
class SimulatedHostRegistry : public PrivateRegistry {
public:
    SimulatedHostRegistry() : PrivateRegistry({"libVsRecorder.so"}) {}
};

inline DISPID dispid_of(IDispatch* object, std::u16string_view name) {
    std::u16string text(name);
    LPOLESTR names[] = {text.data()};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << platform::utf16_to_utf8(text);
    return id;
}

inline HRESULT get_property(IDispatch* object, std::u16string_view name, VARIANT* result,
                            const VARIANT* index = nullptr) {
    VARIANT arg;
    VariantInit(&arg);
    if (index) (void)VariantCopy(&arg, index);
    DISPPARAMS params{index ? &arg : nullptr, nullptr, index ? 1u : 0u, 0};
    const HRESULT hr = object->Invoke(dispid_of(object, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                      &params, result, nullptr, nullptr);
    (void)VariantClear(&arg);
    return hr;
}

inline HRESULT put_property(IDispatch* object, std::u16string_view name, const VARIANT& value) {
    VARIANT arg = value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    return object->Invoke(dispid_of(object, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                          nullptr, nullptr, nullptr);
}

inline platform::com_ptr<IDispatch> new_host_root() {
    platform::com_ptr<IDispatch> root;
    EXPECT_EQ(CoCreateInstance(host_contract::CLSID_VsHostRoot, nullptr, CLSCTX_ALL, IID_IDispatch, root.put_void()),
              S_OK);
    return root;
}

// The object a property of `object` gives (an optional index: Parameters('Voltage')).
inline platform::com_ptr<IDispatch> host_object(IDispatch* object, std::u16string_view name,
                                                const VARIANT* index = nullptr) {
    platform::unique_variant v;
    if (FAILED(get_property(object, name, &v, index)) || v.vt != VT_DISPATCH || !v.pdispVal) return {};
    platform::com_ptr<IDispatch> out(v.pdispVal);
    return out;
}

}  // namespace vstest
