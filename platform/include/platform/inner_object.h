#pragma once
// Objects that live inside an owner and share its count: a connection point inside the object
// that offers it, a type description inside its library. A class names its interfaces once:
//
//     class CPoint : public platform::implements_inner<CPoint, IConnectionPoint> { ... };
//
// QueryInterface answers each listed interface (and its bases) with this object, which has an
// identity of its own; AddRef and Release go to the owner, so a client holding the inner object
// keeps the owner alive, and the owner's end ends the inner object. Nothing else is counted.
#include "platform/implements.h"

namespace platform {

template <class Derived, class... Interfaces>
class implements_inner : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
    using first_interface = typename kit_detail::first_of<Interfaces...>::type;

public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == uuidof<IUnknown>()) *ppv = static_cast<IUnknown*>(static_cast<first_interface*>(this));
        else if (!(kit_detail::find_interface<Interfaces>(riid, this, ppv) || ...)) return E_NOINTERFACE;
        owner_->AddRef();
        return S_OK;
    }
    ULONG AddRef() noexcept override { return owner_->AddRef(); }
    // The owner, and this object with it, may be gone when the call returns.
    ULONG Release() noexcept override { return owner_->Release(); }

    implements_inner(const implements_inner&) = delete;
    implements_inner& operator=(const implements_inner&) = delete;

protected:
    explicit implements_inner(IUnknown* owner) noexcept : owner_(owner) {}
    ~implements_inner() = default;

    IUnknown* owner() const noexcept { return owner_; }

private:
    IUnknown* owner_;
};

}  // namespace platform
