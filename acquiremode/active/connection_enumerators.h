#pragma once
// The enumerators of connection points and of connections are the platform's.
#include "platform/connection_points.h"

namespace acquiremode {

using CVsEnumConnections = platform::CEnumConnections;
using CVsEnumConnectionPoints = platform::CEnumConnectionPoints;

}  // namespace acquiremode
