// The connection point inside its container, and the container's two answers.
#include <vector>

#include "platform/connection_points.h"

namespace platform {

HRESULT connection_point::GetConnectionInterface(IID* pIID) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pIID);
    *pIID = sinks_->iid();
    return S_OK;
}

HRESULT connection_point::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppCPC);
    *ppCPC = container_;
    container_->AddRef();
    return S_OK;
}

HRESULT connection_point::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) noexcept {
    return sinks_->advise(pUnkSink, pdwCookie);
}

HRESULT connection_point::Unadvise(DWORD dwCookie) noexcept { return sinks_->unadvise(dwCookie); }

HRESULT connection_point::EnumConnections(IEnumConnections** ppEnum) noexcept {
    return sinks_->enum_connections(ppEnum);
}

HRESULT find_connection_point(std::initializer_list<IConnectionPoint*> points, REFIID riid,
                              IConnectionPoint** ppCP) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppCP);
    *ppCP = nullptr;
    for (IConnectionPoint* point : points) {
        IID iid{};
        if (SUCCEEDED(point->GetConnectionInterface(&iid)) && iid == riid) {
            point->AddRef();
            *ppCP = point;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT enum_connection_points(std::initializer_list<IConnectionPoint*> points,
                               IEnumConnectionPoints** ppEnum) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppEnum);
    *ppEnum = nullptr;
    try {
        auto list = std::make_shared<std::vector<com_ptr<IConnectionPoint>>>();
        for (IConnectionPoint* point : points) list->emplace_back(point);
        *ppEnum = make<CEnumConnectionPoints>(std::move(list)).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace platform
