#pragma once
// IConnectionPointContainer over an object's connection points. A class lists
// IConnectionPointContainer with its other interfaces and answers its two members with
// these, naming its connection points in the order EnumConnectionPoints reports them:
//
//     HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** pp) noexcept override {
//         return find_connection_point({&profile_events_}, riid, pp);
//     }
//
// A class that offers none answers with the empty forms: FindConnectionPoint then gives
// CONNECT_E_NOCONNECTION for every identifier.
#include "platform/com.h"
#include "platform/connection_points.h"

namespace acquiremode {

using platform::enum_connection_points;
using platform::find_connection_point;

// The container of a class without connection points.
[[nodiscard]] inline HRESULT find_no_connection_point(REFIID riid, IConnectionPoint** ppCP) noexcept {
    return platform::find_connection_point({}, riid, ppCP);
}
[[nodiscard]] inline HRESULT enum_no_connection_points(IEnumConnectionPoints** ppEnum) noexcept {
    return platform::enum_connection_points({}, ppEnum);
}

}  // namespace acquiremode
