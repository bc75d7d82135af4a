#pragma once
// What every host automation object shares: a dual interface with its IDispatch and type
// information, rich errors, and a connection point for IPropertyNotifySink over the piece
// of the instrument the object shows. Objects are thin views: many may show one piece.
#include <memory>
#include <optional>
#include <string_view>

#include "connection_points.h"
#include "instrument.h"
#include "platform/dual.h"
#include "platform/out_params.h"
#include "state_file.h"
#include "values.h"

namespace vsrec {

using platform::out_bstr;
using platform::out_value;
using platform::to_variant_bool;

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
        if (platform::connection_point* more = other_point())
            return platform::enum_connection_points({&notify_point_, more}, out);
        return platform::enum_connection_points({&notify_point_}, out);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) noexcept override {
        if (platform::connection_point* more = other_point())
            return platform::find_connection_point({&notify_point_, more}, riid, out);
        return platform::find_connection_point({&notify_point_}, riid, out);
    }

    // A put the instrument cannot keep (its state file's place cannot hold it) fails before it
    // is made, with the reason, whoever puts: a client, the hardware, a replayed macro.
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* arg_err) noexcept override {
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            std::u16string why;
            if (const HRESULT hr = state_file_keeps(&why); FAILED(hr)) return refuse_put(hr, why, excep);
        }
        return platform::dual<I>::Invoke(id, riid, lcid, flags, params, result, excep, arg_err);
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
        changed(id);
        return S_OK;
    }
    // Tells the sinks of this object's piece. A sink may drop the last reference to this object,
    // or take the piece out of the instrument, while it hears: both live until the raise ends.
    void changed(DISPID id) noexcept {
        const platform::com_ptr<IUnknown> keep_self(this->identity());
        const std::shared_ptr<State> keep_state = state_;
        keep_state->changed(id);
    }
    // Runs `raise(state)` with this object and its piece kept alive, as `changed` does.
    template <class Raise>
    void raise(Raise&& raise) noexcept {
        const platform::com_ptr<IUnknown> keep_self(this->identity());
        const std::shared_ptr<State> keep_state = state_;
        raise(*keep_state);
    }
    HRESULT fail(HRESULT hr, std::u16string_view message) const noexcept {
        return platform::raise_error(hr, message, Derived::source, uuidof<I>());
    }

    std::shared_ptr<State> state_;

private:
    // The failure as Invoke reports a member's rich error: in EXCEPINFO when the caller gave one.
    HRESULT refuse_put(HRESULT hr, const std::u16string& why, EXCEPINFO* excep) const noexcept {
        if (!excep) return fail(hr, why);
        *excep = EXCEPINFO{};
        excep->bstrSource = SysAllocString(Derived::source);
        excep->bstrDescription = SysAllocStringLen(why.data(), static_cast<UINT>(why.size()));
        excep->scode = hr;
        return DISP_E_EXCEPTION;
    }

    // The connection point over the derived object's further sinks, made on first use.
    platform::connection_point* other_point() noexcept {
        if (!other_point_) {
            sink_list* more = static_cast<Derived*>(this)->other_sinks();
            if (!more) return nullptr;
            other_point_.emplace(this, *more);
        }
        return &*other_point_;
    }

    platform::connection_point notify_point_{this, state_->notify};
    std::optional<platform::connection_point> other_point_;
};

}  // namespace vsrec
