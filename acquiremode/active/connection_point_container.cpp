#include "active/connection_point_container.h"

#include <vector>

#include "active/connection_enumerators.h"

namespace acquiremode {

HRESULT find_connection_point(std::initializer_list<IConnectionPoint*> points, REFIID riid, IConnectionPoint** ppCP) noexcept {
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

HRESULT enum_connection_points(std::initializer_list<IConnectionPoint*> points, IEnumConnectionPoints** ppEnum) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppEnum);
    *ppEnum = nullptr;
    try {
        auto list = std::make_shared<std::vector<platform::com_ptr<IConnectionPoint>>>();
        for (IConnectionPoint* point : points) list->emplace_back(point);
        *ppEnum = platform::make<CVsEnumConnectionPoints>(std::move(list)).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace acquiremode
