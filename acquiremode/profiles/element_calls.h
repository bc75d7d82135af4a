#pragma once
// Whole-collection operations over a collection's item list: each element in position order,
// held by a reference across the call, the list read afresh at every step (a call that
// changes the list reads nothing outside it); null entries are passed over.
#include <cstddef>
#include <type_traits>
#include <vector>

#include "platform/com.h"

namespace acquiremode {

// Calls `f(IElement*)` for each element; stops when `f` answers false.
template <class IElement, class F>
void for_each_element(const std::vector<platform::com_ptr<IElement>>& items, F&& f) noexcept {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const platform::com_ptr<IElement> element = items[i];
        if (element && !f(element.get())) return;
    }
}

// Calls a member without arguments on every element, whatever each answers.
template <class IElement>
void call_each(const std::vector<platform::com_ptr<IElement>>& items,
               std::type_identity_t<HRESULT (IElement::*)() noexcept> member) noexcept {
    for_each_element(items, [member](IElement* element) {
        (void)(element->*member)();
        return true;
    });
}

}  // namespace acquiremode
