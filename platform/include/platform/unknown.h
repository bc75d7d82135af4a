#pragma once
// IUnknown and the compile-time binding of interface identifiers to interface types.
#include "platform/guid.h"
#include "platform/hresult.h"

namespace platform {
// What PLATFORM_INTERFACE records for an interface: its identifier and the interface
// it derives from (void for IUnknown), so that an object implementing a derived
// interface also answers for every interface it derives from.
template <class Base>
struct interface_info {
    IID iid;
    using base = Base;
};

// Found by argument-dependent lookup, so interfaces may be declared in any namespace.
template <class I>
struct interface_traits {
    static constexpr auto info = vs_interface_info(static_cast<const I*>(nullptr));
    static constexpr IID iid = info.iid;
    using base = typename decltype(info)::base;
};

template <class I>
concept com_interface = requires {
    vs_interface_info(static_cast<const I*>(nullptr));
};
}  // namespace platform

// The interface identifier bound to type I.
template <class I>
constexpr const IID& uuidof() noexcept {
    return platform::interface_traits<I>::iid;
}

// Binds identifier and base to an interface declared just before (in the same
// namespace); also defines IID_<name>.
#define PLATFORM_INTERFACE(Name, Base, GuidText)                                                                       \
    constexpr ::platform::interface_info<Base> vs_interface_info(const Name*) noexcept {                               \
        return {::platform::make_guid(GuidText)};                                                                      \
    }                                                                                                                  \
    [[maybe_unused]] inline constexpr IID IID_##Name = ::platform::make_guid(GuidText)

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) noexcept = 0;
    virtual ULONG AddRef() noexcept = 0;
    virtual ULONG Release() noexcept = 0;

protected:
    ~IUnknown() = default;
};
PLATFORM_INTERFACE(IUnknown, void, "00000000-0000-0000-C000-000000000046");

using LPUNKNOWN = IUnknown*;

// Typed QueryInterface.
template <class I>
HRESULT query(IUnknown* p, I** out) noexcept {
    return p->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(out));
}
