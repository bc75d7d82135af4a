#pragma once
// CPredefinedValues: the allowed values of one host property, built either from the host
// object's per-property browsing (its own strings and values, in its order) or from the
// constants of an enumeration type, or as the two booleans. Entry i of the display strings,
// the cookies and the values belong to the same allowed value. Lives only for one value check:
// nothing is cached between checks.
#include <vector>

#include "platform/com.h"
#include "platform/owners.h"
#include "platform/typeinfo.h"

namespace acquiremode {
class CMipDispatchDriver;
}
using acquiremode::CMipDispatchDriver;

class CPredefinedValues : public platform::implements<CPredefinedValues, IUnknown> {
public:
    CPredefinedValues() noexcept = default;
    CPredefinedValues(const CPredefinedValues&) = delete;
    CPredefinedValues& operator=(const CPredefinedValues&) = delete;

    // The host object's own list for the property `id` (IPerPropertyBrowsing).
    [[nodiscard]] HRESULT InitFromObject(CMipDispatchDriver& object, DISPID id) noexcept;
    // The constants of the enumeration that the property get `func` returns, or the two
    // booleans for a VT_BOOL property.
    [[nodiscard]] HRESULT InitFromTypeInfo(ITypeInfo* info, const FUNCDESC* func) noexcept;
    // "False" (VARIANT_FALSE, cookie 0) and "True" (VARIANT_TRUE, cookie 1).
    [[nodiscard]] HRESULT InitBoolean() noexcept;

    // S_OK with the position of the first value that matches `value` exactly (same type, no
    // conversion); S_FALSE with -1 when none does.
    virtual HRESULT FindValue(const VARIANT* value, LONG* position) noexcept;
    // Replaces `value` by its display string (VT_BSTR); E_FAIL when it is not in the list.
    virtual HRESULT GetDisplayString(VARIANT* value) noexcept;
    // Exact, case-sensitive lookup of a display string.
    virtual HRESULT FindString(const OLECHAR* text, LONG* position) noexcept;
    virtual HRESULT GetString(LONG position, BSTR* text) noexcept;
    virtual HRESULT GetValue(LONG position, VARIANT* value) noexcept;

    ULONG count() const noexcept { return strings_.get().cElems; }

private:
    void reset() noexcept;
    [[nodiscard]] HRESULT allocate(ULONG count) noexcept;

    platform::unique_task_strings strings_;
    platform::unique_task_cookies cookies_;
    std::vector<platform::unique_variant> values_;
};
