#include "active/connection_point.h"

#include <utility>
#include <vector>

#include "active/connection_enumerators.h"

namespace acquiremode {

connection_point::~connection_point() {
    slot* s = slots();
    for (std::size_t i = 0; i < size_; ++i)
        if (IUnknown* sink = std::exchange(s[i].sink, nullptr)) sink->Release();
}

HRESULT connection_point::QueryInterface(REFIID riid, void** ppv) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppv);
    *ppv = nullptr;
    RETURN_HR_IF(E_NOINTERFACE, riid != IID_IUnknown && riid != IID_IConnectionPoint);
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

ULONG connection_point::AddRef() noexcept { return container_->AddRef(); }

// The owner, and this connection point with it, may be gone when the call returns.
ULONG connection_point::Release() noexcept { return container_->Release(); }

HRESULT connection_point::GetConnectionInterface(IID* pIID) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pIID);
    *pIID = iid_;
    return S_OK;
}

HRESULT connection_point::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppCPC);
    *ppCPC = container_;
    container_->AddRef();
    return S_OK;
}

HRESULT connection_point::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) noexcept {
    if (pdwCookie) *pdwCookie = 0;
    RETURN_HR_IF(E_POINTER, !pUnkSink || !pdwCookie);

    void* sink_interface = nullptr;
    const HRESULT hr = pUnkSink->QueryInterface(iid_, &sink_interface);
    RETURN_HR_IF(CONNECT_E_CANNOTCONNECT, hr == E_NOINTERFACE);
    RETURN_IF_FAILED(hr);
    RETURN_HR_IF(CONNECT_E_CANNOTCONNECT, !sink_interface);

    IUnknown* sink = as_unknown(sink_interface);  // holds the reference QueryInterface gave
    const DWORD cookie = next_cookie();
    try {
        store(sink, cookie);
    } catch (...) {
        sink->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    *pdwCookie = cookie;
    return S_OK;
}

HRESULT connection_point::Unadvise(DWORD dwCookie) noexcept {
    RETURN_HR_IF(CONNECT_E_NOCONNECTION, dwCookie == 0);
    slot* s = slots();
    for (std::size_t i = 0; i < size_; ++i) {
        if (!s[i].sink || s[i].cookie != dwCookie) continue;
        IUnknown* leaving = std::exchange(s[i].sink, nullptr);
        s[i].cookie = 0;
        if (size_ == 1) size_ = 0;  // the lone connection held no array
        // Released with the table already consistent: the sink's end may call back.
        leaving->Release();
        return S_OK;
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT connection_point::EnumConnections(IEnumConnections** ppEnum) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppEnum);
    *ppEnum = nullptr;
    try {
        auto entries = std::make_shared<std::vector<CVsEnumConnections::entry>>();
        const slot* s = slots();
        for (std::size_t i = 0; i < size_; ++i)
            if (s[i].sink) entries->push_back({platform::com_ptr<IUnknown>(s[i].sink), s[i].cookie});
        *ppEnum = platform::make<CVsEnumConnections>(std::move(entries)).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

platform::com_ptr<IUnknown> connection_point::sink_at(std::size_t slot) const noexcept {
    if (slot >= size_) return nullptr;
    return platform::com_ptr<IUnknown>(slots()[slot].sink);
}

bool connection_point::cookie_in_use(DWORD cookie) const noexcept {
    const slot* s = slots();
    for (std::size_t i = 0; i < size_; ++i)
        if (s[i].sink && s[i].cookie == cookie) return true;
    return false;
}

DWORD connection_point::next_cookie() noexcept {
    // After 2^32 connections the counter wraps; it then skips 0 and every cookie still in use.
    do {
        ++last_cookie_;
    } while (last_cookie_ == 0 || cookie_in_use(last_cookie_));
    return last_cookie_;
}

void connection_point::store(IUnknown* sink, DWORD cookie) {
    if (size_ == 0) {
        single_ = {sink, cookie};
        size_ = 1;
        return;
    }
    if (size_ == 1) {
        auto array = std::make_unique<slot[]>(4);
        array[0] = single_;
        array[1] = {sink, cookie};
        slots_ = std::move(array);
        single_ = {};
        size_ = 4;
        return;
    }
    for (std::size_t i = 0; i < size_; ++i) {
        if (!slots_[i].sink) {
            slots_[i] = {sink, cookie};
            return;
        }
    }
    auto grown = std::make_unique<slot[]>(size_ * 2);
    for (std::size_t i = 0; i < size_; ++i) grown[i] = slots_[i];
    grown[size_] = {sink, cookie};
    slots_ = std::move(grown);
    size_ *= 2;
}

}  // namespace acquiremode
