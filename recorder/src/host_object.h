#pragma once
// What every host automation object shares: a dual interface with its IDispatch and type
// information, rich errors, and a connection point for IPropertyNotifySink over the piece
// of the instrument the object shows. Objects are thin views: many may show one piece.
#include <memory>
#include <string_view>

#include "connection_points.h"
#include "instrument.h"
#include "platform/dual.h"
#include "values.h"

namespace vsrec {

template <class T, class V>
HRESULT out_value(T* p, V v) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, p);
    *p = static_cast<T>(v);
    return S_OK;
}

inline HRESULT out_bstr(BSTR* p, std::u16string_view s) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, p);
    *p = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *p ? S_OK : E_OUTOFMEMORY;
}

inline VARIANT_BOOL to_variant_bool(bool b) noexcept { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Hands out a new reference to a freshly made view.
template <class View, class I, class... Args>
HRESULT out_view(I** p, Args&&... args) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, p);
    *p = nullptr;
    try {
        *p = platform::make<View>(std::forward<Args>(args)...).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

// The item of an instrument list that `index` names (see find_item), or null.
template <class Item>
std::shared_ptr<Item> item_of(const VARIANT& index, const std::vector<std::shared_ptr<Item>>& items) {
    std::lock_guard lock(state_mutex());
    const std::ptrdiff_t at = find_item(index, items);
    return at < 0 ? nullptr : items[static_cast<std::size_t>(at)];
}
template <class Item>
std::size_t count_of(const std::vector<std::shared_ptr<Item>>& items) {
    std::lock_guard lock(state_mutex());
    return items.size();
}

template <class Derived, class State, class I, class... Extra>
class host_object : public platform::implements<Derived, platform::dual<I>, platform::supports_error_info<I>,
                                                IConnectionPointContainer, Extra...> {
public:
    explicit host_object(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        *out = nullptr;
        try {
            std::vector<platform::com_ptr<IConnectionPoint>> points(1);
            RETURN_IF_FAILED(make_connection_point(this, state_, state_->notify, points[0].put()));
            if (sink_list* more = static_cast<Derived*>(this)->other_sinks()) {
                RETURN_IF_FAILED(make_connection_point(this, state_, *more, points.emplace_back().put()));
            }
            return make_connection_point_enum(std::move(points), out);
        }
        CATCH_RETURN()
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        *out = nullptr;
        if (riid == IID_IPropertyNotifySink) return make_connection_point(this, state_, state_->notify, out);
        sink_list* more = static_cast<Derived*>(this)->other_sinks();
        if (more && riid == more->iid()) return make_connection_point(this, state_, *more, out);
        return CONNECT_E_NOCONNECTION;
    }

    // A further connection point of the derived object, if it has one.
    sink_list* other_sinks() noexcept { return nullptr; }

protected:
    State& state() const noexcept { return *state_; }

    // A copy of a field, taken under the instrument's lock.
    template <class T>
    T read(const T& field) const {
        std::lock_guard lock(state_mutex());
        return field;
    }
    // Stores a new value under the instrument's lock, then tells the sinks.
    template <class T, class V>
    HRESULT store(T& field, V&& value, DISPID id) {
        {
            std::lock_guard lock(state_mutex());
            field = std::forward<V>(value);
        }
        state_->changed(id);
        return S_OK;
    }
    HRESULT fail(HRESULT hr, std::u16string_view message) const noexcept {
        return platform::raise_error(hr, message, Derived::source, uuidof<I>());
    }

    std::shared_ptr<State> state_;
};

}  // namespace vsrec
