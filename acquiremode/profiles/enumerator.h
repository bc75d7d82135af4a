#pragma once
// The enumerator behind a collection's _NewEnum: the platform's live IEnumVARIANT over the
// collection's item list, handing each element out as a dispatch reference.
#include "platform/live_enum_variant.h"
#include "profiles/copy_dispinterface.h"

namespace acquiremode {

template <class IElement>
using CVsCollectionEnum = platform::CLiveEnumVariant<IElement, &CopyDispInterfaceToVariant<IElement>>;

}  // namespace acquiremode
