#pragma once
// Value helpers of the host objects: conversions through the platform's rules, item look-up
// by name or position, and number texts.
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"

namespace vsrec {

[[nodiscard]] HRESULT to_long(const VARIANT& v, LONG& out) noexcept;
[[nodiscard]] HRESULT to_double(const VARIANT& v, double& out) noexcept;
// The text of a number as the platform converts it ("12.5", "-3", "0.01").
std::u16string number_text(double v);

// Position (0-based) of the item that `index` names: a text equal to an item's name without
// regard to case, else a number counted from 1. -1 when there is none.
template <class Item>
std::ptrdiff_t find_item(const VARIANT& index, const std::vector<std::shared_ptr<Item>>& items) noexcept {
    const VARIANT* v = &index;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (v->vt == VT_BSTR) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (platform::equals_nocase(items[i]->name, platform::bstr_view(v->bstrVal)))
                return static_cast<std::ptrdiff_t>(i);
    }
    LONG n = 0;
    if (FAILED(to_long(*v, n)) || n < 1 || static_cast<std::size_t>(n) > items.size()) return -1;
    return n - 1;
}

// The elements of a one-dimensional array value, each converted to a 32-bit integer.
[[nodiscard]] HRESULT read_long_array(const VARIANT& v, std::vector<LONG>& out);
// A one-dimensional VT_I4 array counted from 0.
[[nodiscard]] HRESULT make_long_array(const std::vector<LONG>& values, VARIANT* out) noexcept;

}  // namespace vsrec
