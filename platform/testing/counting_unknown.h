#pragma once
// Test helpers: a fake object whose reference count tests can read, and a scope
// that checks no kit object outlives it.
#include <gtest/gtest.h>

#include "platform/com.h"

namespace vstest {

// Answers IUnknown and IDispatch (with no members) and counts references without
// ever deleting itself, so a test can assert the exact count at any point.
class CountingUnknown final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || (riid == IID_IDispatch && answers_dispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
        return DISP_E_MEMBERNOTFOUND;
    }

    ULONG refs = 1;  // the test's own reference
    bool answers_dispatch = true;
};

// Fails the test when kit objects created inside the scope are still alive at its end.
class LiveObjectScope {
public:
    LiveObjectScope() : start_(platform::live_objects()) {}
    ~LiveObjectScope() { EXPECT_EQ(platform::live_objects(), start_) << "kit objects leaked"; }

private:
    long start_;
};

}  // namespace vstest
