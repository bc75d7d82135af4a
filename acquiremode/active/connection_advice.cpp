#include "active/connection_advice.h"

namespace acquiremode {
namespace {

HRESULT find_point(IUnknown* source, REFIID iid, platform::com_ptr<IConnectionPoint>& point) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, source);
    platform::com_ptr<IConnectionPointContainer> container;
    RETURN_IF_FAILED(source->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
    RETURN_HR_IF_NULL(E_NOINTERFACE, container.get());
    RETURN_IF_FAILED(container->FindConnectionPoint(iid, point.put()));
    RETURN_HR_IF_NULL(CONNECT_E_NOCONNECTION, point.get());
    return S_OK;
}

}  // namespace

HRESULT advise_on(IUnknown* source, REFIID iid, IUnknown* sink, DWORD* cookie) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, cookie);
    *cookie = 0;
    platform::com_ptr<IConnectionPoint> point;
    RETURN_IF_FAILED(find_point(source, iid, point));
    return point->Advise(sink, cookie);
}

HRESULT unadvise_from(IUnknown* source, REFIID iid, DWORD cookie) noexcept {
    platform::com_ptr<IConnectionPoint> point;
    RETURN_IF_FAILED(find_point(source, iid, point));
    return point->Unadvise(cookie);
}

}  // namespace acquiremode
