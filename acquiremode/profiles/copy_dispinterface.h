#pragma once
// How a collection hands out an element in a VARIANT.
#include <type_traits>

#include "platform/com.h"

namespace acquiremode {

// `v` becomes VT_DISPATCH holding the element pointer itself with one new reference;
// a null element gives VT_DISPATCH holding null. Whatever `v` held is overwritten, not cleared.
template <class IElement>
void CopyDispInterfaceToVariant(IElement* element, VARIANT* v) noexcept {
    static_assert(std::is_base_of_v<IDispatch, IElement>, "collection elements are dispatch interfaces");
    v->vt = VT_DISPATCH;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
    v->pdispVal = element;
    if (element) element->AddRef();
}

}  // namespace acquiremode
