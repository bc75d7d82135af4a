/*
 * Builds and queries three parallel lists of allowed values: task-allocated display strings and
 * cookies, and a vector of VARIANT values, all indexed by the same position. Every Init path
 * begins with reset, so a later Init replaces the earlier list. allocate sizes all three together
 * for the type-library and boolean paths, while InitFromObject adopts the host's own arrays.
 * Lookups go by exact value or exact string, and the positional getters check the position against
 * the array they read.
 */
#include "settings/predefined_values.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/dispatch_driver.h"
#include "platform/guard.h"

namespace {

// A task-allocated copy of a zero-terminated text (the layout CALPOLESTR entries have).
LPOLESTR task_copy(const OLECHAR* text, std::size_t length) noexcept {
    // length + 1 units leave room for the terminator, so an empty text still gets a one-unit
    // buffer that holds only 0.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, text, length * sizeof(OLECHAR));
    copy[length] = 0;
    return copy;
}

// How deep aliases of aliases are followed before the type counts as unusable.
constexpr int k_max_alias_depth = 64;

}  // namespace

void CPredefinedValues::reset() noexcept {
    // Frees whatever the owners hold and empties the values, which leaves count() at 0.
    strings_.reset();
    cookies_.reset();
    values_.clear();
}

HRESULT CPredefinedValues::allocate(ULONG count) noexcept try {
    // Any previous list is freed first; a count of zero leaves all three lists empty and succeeds.
    reset();
    if (count == 0) return S_OK;
    CALPOLESTR& strings = strings_.get();
    CADWORD& cookies = cookies_.get();
    // Both arrays are requested before either is checked; if one fails, reset frees the other, so
    // the object never holds one without the other.
    strings.pElems = static_cast<LPOLESTR*>(CoTaskMemAlloc(sizeof(LPOLESTR) * count));
    cookies.pElems = static_cast<DWORD*>(CoTaskMemAlloc(sizeof(DWORD) * count));
    if (!strings.pElems || !cookies.pElems) {
        reset();
        return E_OUTOFMEMORY;
    }
    // Zeroed so each string slot is null until filled; the getters treat a null slot as E_FAIL.
    std::memset(strings.pElems, 0, sizeof(LPOLESTR) * count);
    std::memset(cookies.pElems, 0, sizeof(DWORD) * count);
    strings.cElems = count;
    cookies.cElems = count;
    // values_ gets the same count, so entry i of all three lists lines up.
    values_.resize(count);
    return S_OK;
} catch (...) {
    reset();
    return E_OUTOFMEMORY;
}

HRESULT CPredefinedValues::InitFromObject(CMipDispatchDriver& object, DISPID id) noexcept try {
    reset();
    platform::com_ptr<IPerPropertyBrowsing> browsing;
    RETURN_IF_FAILED(object.QueryInterface(uuidof<IPerPropertyBrowsing>(), reinterpret_cast<void**>(browsing.put())));
    // A success that hands back no interface also counts as failure.
    RETURN_HR_IF_NULL(E_FAIL, browsing.get());

    CALPOLESTR strings{};
    CADWORD cookies{};
    // The host's arrays are adopted right after the call, before hr is examined, so whatever the
    // host allocated is owned here even when it reports failure.
    HRESULT hr = platform::guarded_call([&] { return browsing->GetPredefinedStrings(id, &strings, &cookies); });
    strings_.reset(strings);
    cookies_.reset(cookies);
    if (FAILED(hr)) {
        reset();
        return hr;
    }
    // A host that hands out a count without its array gave nothing usable.
    if ((strings_.get().cElems && !strings_.get().pElems) || (cookies_.get().cElems && !cookies_.get().pElems)) {
        reset();  // frees the half that did come
        return E_FAIL;
    }

    // Values follow the cookie count: one GetPredefinedValue per cookie, in the cookie array's
    // order.
    values_.resize(cookies_.get().cElems);
    for (ULONG i = 0; i < cookies_.get().cElems; ++i) {
        const DWORD cookie = cookies_.get().pElems[i];
        VARIANT* slot = &values_[i];
        hr = platform::guarded_call([&] { return browsing->GetPredefinedValue(id, cookie, slot); });
        // The first value the host fails to give ends the build with that result.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT CPredefinedValues::InitFromTypeInfo(ITypeInfo* info, const FUNCDESC* func) noexcept try {
    RETURN_HR_IF(E_FAIL, !info || !func);
    const TYPEDESC& returned = func->elemdescFunc.tdesc;
    // A boolean property needs no type-library lookup.
    if (returned.vt == VT_BOOL) return InitBoolean();
    RETURN_HR_IF(E_FAIL, returned.vt != VT_USERDEFINED);

    platform::com_ptr<ITypeInfo> type;
    RETURN_IF_FAILED(info->GetRefTypeInfo(returned.hreftype, type.put()));
    TYPEATTR* attr = nullptr;
    RETURN_IF_FAILED(type->GetTypeAttr(&attr));
    // Follows alias chains to the type they name; each alias must point at a user-defined type,
    // and a chain reaching k_max_alias_depth counts as unusable. Example: alias A to alias B to
    // enum E takes two hops and ends on E.
    for (int depth = 0; attr->typekind == TKIND_ALIAS; ++depth) {
        if (attr->tdescAlias.vt != VT_USERDEFINED || depth == k_max_alias_depth) {
            type->ReleaseTypeAttr(attr);
            return E_FAIL;
        }
        platform::com_ptr<ITypeInfo> aliased;
        const HRESULT hr = type->GetRefTypeInfo(attr->tdescAlias.hreftype, aliased.put());
        // The attribute is released before hr is checked, so the early return cannot leak it.
        type->ReleaseTypeAttr(attr);
        attr = nullptr;
        RETURN_IF_FAILED(hr);
        type = std::move(aliased);
        RETURN_IF_FAILED(type->GetTypeAttr(&attr));
    }
    // Both fields are copied out so the attribute can be released before the check.
    const bool enumeration = attr->typekind == TKIND_ENUM;
    const ULONG constants = attr->cVars;
    type->ReleaseTypeAttr(attr);
    // A non-enum type or an enumeration without constants yields no list.
    RETURN_HR_IF(E_FAIL, !enumeration || constants == 0);

    RETURN_IF_FAILED(allocate(constants));
    for (ULONG i = 0; i < constants; ++i) {
        VARDESC* var = nullptr;
        RETURN_IF_FAILED(type->GetVarDesc(i, &var));
        const MEMBERID memid = var->memid;
        // A constant without a value fails the build.
        HRESULT hr = var->lpvarValue ? S_OK : E_FAIL;
        if (SUCCEEDED(hr)) {
            platform::unique_variant number;
            // The cookie is the constant converted to a 32-bit integer (a constant of 3 gets
            // cookie 3), while the VARIANT itself is kept as the value.
            hr = VariantChangeType(&number, var->lpvarValue, 0, VT_I4);
            if (SUCCEEDED(hr)) cookies_.get().pElems[i] = static_cast<DWORD>(number.lVal);
        }
        if (SUCCEEDED(hr)) hr = VariantCopy(&values_[i], var->lpvarValue);
        // Released before hr is checked, so a failure leaks no VARDESC.
        type->ReleaseVarDesc(var);
        RETURN_IF_FAILED(hr);

        platform::unique_bstr name;
        RETURN_IF_FAILED(type->GetDocumentation(memid, name.put(), nullptr, nullptr, nullptr));
        // A constant with no documented name gets an empty display string rather than a null slot.
        strings_.get().pElems[i] = task_copy(name.get() ? name.get() : u"", name.get() ? SysStringLen(name.get()) : 0);
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, strings_.get().pElems[i]);
    }
    return S_OK;
} catch (...) {
    return E_FAIL;
}

HRESULT CPredefinedValues::InitBoolean() noexcept {
    // The index doubles as the cookie: 0 is False and 1 is True.
    RETURN_IF_FAILED(allocate(2));
    static constexpr const OLECHAR* names[] = {u"False", u"True"};
    for (ULONG i = 0; i < 2; ++i) {
        strings_.get().pElems[i] = task_copy(names[i], std::char_traits<char16_t>::length(names[i]));
        if (!strings_.get().pElems[i]) {
            reset();
            return E_OUTOFMEMORY;
        }
        cookies_.get().pElems[i] = i;
        values_[i].vt = VT_BOOL;
        values_[i].boolVal = i ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
}

namespace {

// An allowed value matches a probe of exactly its own type; nothing is converted first.
bool matches(const VARIANT& item, const VARIANT* probe) noexcept {
    // The same VARIANT object always matches itself, whatever its type.
    if (&item == probe) return true;
    // Different types never match, so VT_I4 3 and VT_I2 3 differ; no type above VT_UI1 is
    // compared.
    if (item.vt != probe->vt || item.vt > VT_UI1) return false;
    switch (item.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I2:
    // VARIANT_BOOL shares the 16-bit field with VT_I2.
    case VT_BOOL: return item.iVal == probe->iVal;
    case VT_DISPATCH:
    case VT_UNKNOWN:  // object references compare by identity, the whole pointer
        return item.punkVal == probe->punkVal;
    case VT_I4:
    case VT_ERROR: {
        std::uint32_t a, b;
        // Compares the first four bytes of the shared value field, which VT_I4 and VT_ERROR both
        // use.
        std::memcpy(&a, &item.llVal, sizeof a);
        std::memcpy(&b, &probe->llVal, sizeof b);
        return a == b;
    }
    // A NaN never equals itself here, so it can only match through the identity check above.
    case VT_R4: return item.fltVal == probe->fltVal;
    case VT_R8: return item.dblVal == probe->dblVal;
    case VT_BSTR: {
        // Compared by byte length and then raw bytes, so the match is case-sensitive and counts
        // embedded zeros; a null BSTR has length 0 and equals an empty one.
        const UINT length = SysStringByteLen(item.bstrVal);
        if (length != SysStringByteLen(probe->bstrVal)) return false;
        return length == 0 || std::memcmp(item.bstrVal, probe->bstrVal, length) == 0;
    }
    case VT_UI1: return item.bVal == probe->bVal;
    default:  // VT_CY, VT_DATE, VT_VARIANT, VT_DECIMAL, 15, VT_I1
        return false;
    }
}

}  // namespace

HRESULT CPredefinedValues::FindValue(const VARIANT* value, LONG* position) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, position);
    *position = -1;
    RETURN_HR_IF_NULL(E_POINTER, value);
    // With duplicate values, the first one wins.
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (matches(values_[i], value)) {
            *position = static_cast<LONG>(i);
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CPredefinedValues::GetDisplayString(VARIANT* value) noexcept {
    RETURN_HR_IF_NULL(E_FAIL, value);
    LONG position = -1;
    (void)FindValue(value, &position);
    // The position is checked against the strings too, because InitFromObject sizes values_ by the
    // cookie count, which may differ from the string count.
    if (position < 0 || static_cast<ULONG>(position) >= strings_.get().cElems || !strings_.get().pElems[position])
        return E_FAIL;
    // The BSTR is made before the VARIANT is cleared, so on out-of-memory the caller's value is
    // left as it was.
    BSTR text = SysAllocString(strings_.get().pElems[position]);
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, text);
    (void)VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
}

HRESULT CPredefinedValues::FindString(const OLECHAR* text, LONG* position) noexcept {
    // Written first so a failed lookup never leaves a stale position.
    if (position) *position = -1;
    RETURN_HR_IF(E_FAIL, !text || !position);
    for (ULONG i = 0; i < strings_.get().cElems; ++i) {
        const OLECHAR* entry = strings_.get().pElems[i];
        // A null entry stops the search with E_FAIL instead of being skipped.
        if (!entry) return E_FAIL;
        // An exact comparison of zero-terminated text, case-sensitive.
        if (std::u16string_view(entry) == std::u16string_view(text)) {
            *position = static_cast<LONG>(i);
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CPredefinedValues::GetString(LONG position, BSTR* text) noexcept {
    RETURN_HR_IF_NULL(E_FAIL, text);
    *text = nullptr;
    // Checks the bounds and a non-null slot; *text stays null on any failure.
    if (position < 0 || static_cast<ULONG>(position) >= strings_.get().cElems || !strings_.get().pElems[position])
        return E_FAIL;
    *text = SysAllocString(strings_.get().pElems[position]);
    return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPredefinedValues::GetValue(LONG position, VARIANT* value) noexcept {
    RETURN_HR_IF_NULL(E_FAIL, value);
    // Checked against values_, which may be longer or shorter than the string array.
    if (position < 0 || static_cast<std::size_t>(position) >= values_.size()) return E_FAIL;
    // The output is initialised, not cleared, so the caller must pass a VARIANT that holds nothing
    // to free.
    VariantInit(value);
    return VariantCopy(value, &values_[position]);
}
