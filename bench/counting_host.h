#pragma once
// A proxy between the component and the simulated host's objects that counts every call the
// component makes into the host (IDispatch members and QueryInterface), and wraps each object
// the host hands out so that calls on it are counted too.
#include "platform/com.h"

namespace vsbench {

inline long g_host_calls = 0;

class CCountingHost final : public platform::implements<CCountingHost, IDispatch> {
public:
    explicit CCountingHost(IDispatch* real) : real_(real) {}
    HRESULT query_extra(REFIID riid, void** ppv) noexcept {
        ++g_host_calls;
        return real_->QueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT* p) noexcept override {
        ++g_host_calls;
        return real_->GetTypeInfoCount(p);
    }
    HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** p) noexcept override {
        ++g_host_calls;
        return real_->GetTypeInfo(i, l, p);
    }
    HRESULT GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) noexcept override {
        ++g_host_calls;
        return real_->GetIDsOfNames(r, n, c, l, d);
    }
    HRESULT Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* result, EXCEPINFO* e,
                   UINT* a) noexcept override {
        ++g_host_calls;
        const HRESULT hr = real_->Invoke(id, r, l, f, p, result, e, a);
        if (SUCCEEDED(hr) && result && result->vt == VT_DISPATCH && result->pdispVal) {
            auto wrapped = platform::make<CCountingHost>(result->pdispVal);
            result->pdispVal->Release();
            result->pdispVal = wrapped.detach();
        }
        return hr;
    }

private:
    platform::com_ptr<IDispatch> real_;
};

// Serves the host root class through the proxy; `make_root` makes a real root object.
class CCountingRootFactory final : public platform::implements<CCountingRootFactory, IClassFactory> {
public:
    using root_maker = HRESULT (*)(IDispatch**) noexcept;
    explicit CCountingRootFactory(root_maker make_root) : make_root_(make_root) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
        platform::com_ptr<IDispatch> root;
        RETURN_IF_FAILED(make_root_(root.put()));
        auto proxy = platform::make<CCountingHost>(root.get());
        return proxy->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }

private:
    root_maker make_root_;
};

}  // namespace vsbench
