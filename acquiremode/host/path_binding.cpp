// Setting path binding: the walk along a path, one step at a time, and what a setting keeps.
#include "host/path_binding.h"

#include <cwctype>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_contract.h"
#include "platform/activation.h"
#include "platform/guard.h"
#include "platform/trace.h"
#include "platform/typeinfo.h"

namespace acquiremode {

namespace {

using platform::unique_variant;
using text = std::u16string_view;

bool is_blank(char16_t c) noexcept { return c < 0x80 && std::iswspace(static_cast<wint_t>(c)); }

// Reads an index at the start of `t`: a quoted text or a run of decimal digits (none reads
// as 0; no overflow check, as the stored paths expect). Returns the characters used, or
// npos for a quote that is never closed.
std::size_t read_index(text t, VARIANT& index) {
    if (!t.empty() && t[0] == u'\'') {
        std::size_t close = t.find(u'\'', 1);
        if (close == text::npos) return text::npos;
        index.vt = VT_BSTR;
        index.bstrVal = SysAllocStringLen(t.data() + 1, static_cast<UINT>(close - 1));
        if (!index.bstrVal) throw std::bad_alloc();
        return close + 1;
    }
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(t[i] - u'0');
    index.vt = VT_I4;
    index.lVal = static_cast<LONG>(value);
    return i;
}

[[nodiscard]] HRESULT lookup(CMipDispatchDriver& d, std::u16string name, DISPID& id) noexcept {
    LPOLESTR names[] = {name.data()};
    return d.GetIDsOfNames(IID_NULL, names, 1, 0, &id);
}

bool holds_object(const VARIANT& v) noexcept { return v.vt == VT_DISPATCH && v.pdispVal; }

// A step's outcome: the walk goes on with the rest of the path, or ends with `hr`.
struct step_outcome {
    bool go_on = false;
    HRESULT hr = S_OK;
};
constexpr step_outcome go_on{true, S_OK};
constexpr step_outcome end_with(HRESULT hr) noexcept { return {false, hr}; }

// What follows the ")" of an index: the end, a "." (skipped) or a "(" (kept) go on.
step_outcome step_after_close(text& rest) noexcept {
    if (rest.empty()) return end_with(S_OK);
    if (rest[0] == u'.') {
        rest.remove_prefix(1);
        return go_on;
    }
    return rest[0] == u'(' ? go_on : end_with(E_FAIL);
}

// "(index)": an item of the current object's collection, through its Item property or, failing
// that, its get_Item method; the walk goes on in the item.
step_outcome item_step(text& rest, CMipDispatchDriver& d) {
    std::size_t i = 1;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    unique_variant item_index;
    const std::size_t used = read_index(rest.substr(i), item_index);
    if (used == text::npos) return end_with(E_FAIL);
    i += used;

    DISPID item = 0;
    WORD flags = DISPATCH_PROPERTYGET;
    if (FAILED(lookup(d, u"Item", item))) {
        if (FAILED(lookup(d, u"get_Item", item))) return end_with(E_FAIL);
        flags = DISPATCH_METHOD;
    }
    DISPPARAMS params{&item_index, nullptr, 1, 0};
    unique_variant result;
    if (const HRESULT hr = d.Invoke(item, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, nullptr, nullptr);
        FAILED(hr))
        return end_with(hr);
    if (!holds_object(result)) return end_with(E_FAIL);
    d.Assign(result.pdispVal);

    if (i >= rest.size() || rest[i] != u')') return end_with(E_FAIL);
    rest.remove_prefix(i + 1);
    return step_after_close(rest);
}

// "Name(index)" on a property that cannot be read plainly: read with the path's index, which
// the bind keeps. An object read so is where the walk goes on; a value lets the rest of the
// path go on on the same object. Nothing when the path gives no index there or the read with it
// fails: the property may be an array.
std::optional<step_outcome> indexed_step(text& rest, CMipDispatchDriver& d, DISPID id, LONG& index) {
    if (rest.empty() || rest[0] != u'(') return std::nullopt;
    unique_variant path_index;
    const std::size_t used = read_index(rest.substr(1), path_index);
    if (used == text::npos) return end_with(E_FAIL);
    const std::size_t close = 1 + used;
    if (close >= rest.size() || rest[close] != u')') return std::nullopt;
    unique_variant indexed;
    if (FAILED(d.GetProperty(id, &path_index, &indexed))) return std::nullopt;

    if (path_index.vt == VT_I4) {
        index = path_index.lVal;
    } else {
        unique_variant number;
        if (SUCCEEDED(VariantChangeType(&number, &path_index, 0, VT_I4))) index = number.lVal;
    }
    rest.remove_prefix(close + 1);
    if (holds_object(indexed)) {
        d.Assign(indexed.pdispVal);
        return step_after_close(rest);
    }
    return rest.empty() ? end_with(S_OK) : go_on;
}

// A property that cannot be read plainly nor with an index from the path: an array property
// when a read of its element 0, or else 1, works (S_FALSE, the index tells which), else E_FAIL.
HRESULT probe_array(CMipDispatchDriver& d, DISPID id, LONG& index) {
    unique_variant element;
    if (SUCCEEDED(d.GetProperty(id, 0, &element))) {
        index = binding_index::array_from_0;
        return S_FALSE;
    }
    element.reset();
    if (FAILED(d.GetProperty(id, 1, &element))) return E_FAIL;
    index = binding_index::array_from_1;
    return S_FALSE;
}

// "Name": a property of the current object. An object read plainly is where the walk goes on;
// a plain value ends it (and must end the path); otherwise the property takes an index.
step_outcome name_step(text& rest, CMipDispatchDriver& d, DISPID& id, LONG& index) {
    const std::size_t end = rest.find_first_of(u".(");
    std::u16string name(rest.substr(0, end));
    rest.remove_prefix(end == text::npos ? rest.size() : end);
    if (!rest.empty() && rest[0] == u'.') rest.remove_prefix(1);

    if (const HRESULT hr = lookup(d, name, id); FAILED(hr)) return end_with(hr);
    unique_variant value;
    if (SUCCEEDED(d.GetProperty(id, &value))) {
        if (!holds_object(value)) return end_with(rest.empty() ? S_OK : E_FAIL);
        d.Assign(value.pdispVal);
        return go_on;
    }
    if (const auto indexed = indexed_step(rest, d, id, index)) return *indexed;
    return end_with(probe_array(d, id, index));
}

// Walks `rest` on the object `d` holds. Each step starts afresh with DISPID 0 and a plain
// index, so a path that ends on an object binds that object with DISPID 0. A loop rather than
// recursion: paths are outside input and their length must not decide the stack's depth.
[[nodiscard]] HRESULT walk(text rest, CMipDispatchDriver& d, DISPID& id, LONG& index) {
    for (;;) {
        id = 0;
        index = binding_index::plain;
        if (rest.empty()) return S_OK;
        const step_outcome step = rest[0] == u'(' ? item_step(rest, d) : name_step(rest, d, id, index);
        if (!step.go_on) return step.hr;
    }
}

}  // namespace

HRESULT ResolvePath(const OLECHAR* path, CMipDispatchDriver& root, IDispatch** owner, DISPID* id,
                    LONG* index) noexcept {
    if (!root) return E_FAIL;
    RETURN_HR_IF_NULL(E_POINTER, owner);
    *owner = nullptr;
    try {
        CMipDispatchDriver working(root.get());
        DISPID found_id = 0;
        LONG found_index = binding_index::plain;
        // The array probe's S_FALSE stays inside: arrays show as an index below plain.
        RETURN_IF_FAILED(walk(path ? text(path) : text(), working, found_id, found_index));
        if (id) *id = found_id;
        if (index) *index = found_index;
        return working.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(owner));
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT ResolveHostPath(BSTR path, IDispatch** owner, DISPID* id, LONG* index) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, owner);
    *owner = nullptr;
    if (SysStringLen(path) == 0) return S_FALSE;
    try {
        CMipDispatchDriver root;
        if (FAILED(root.CreateObject(host_contract::CLSID_VsHostRoot, nullptr, CLSCTX_ALL)) || !root) return E_FAIL;
        RETURN_IF_FAILED(ResolvePath(path, root, owner, id, index));
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

void setting_binding::unbind() noexcept {
    (void)object.Release();
    Index = binding_index::plain;
    PropertyID = unbound_property;
}

HRESULT setting_binding::get_Index(LONG* out) const noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = Index;
    return S_OK;
}

HRESULT setting_binding::get_PropertyID(LONG* out) const noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = PropertyID;
    return S_OK;
}

HRESULT setting_binding::get_Object(IDispatch** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    if (!object) return S_OK;
    return object.GetDispatch(out);
}

HRESULT setting_binding::bind(BSTR Path) noexcept {
    unbind();
    IDispatch* owner = nullptr;
    DISPID id = 0;
    LONG index = binding_index::plain;
    const HRESULT hr = ResolveHostPath(Path, &owner, &id, &index);
    if (hr != S_OK) {
        CMipDispatchDriver stray;
        stray.Attach(owner);  // released under the guard
        return hr;
    }
    object.Attach(owner);
    Index = index;
    PropertyID = id;
    return S_OK;
}

HRESULT setting_binding::FindObjectFromPath(BSTR Path, const void* setting) noexcept {
    unbind();
    HiddenState = 0;
    if (SysStringLen(Path) == 0) return E_FAIL;
    if (const HRESULT hr = bind(Path); FAILED(hr)) return hr;
    platform::trace("CAcquireSetting::FindObjectFromPath %p %S\n", setting, static_cast<const char16_t*>(Path));
    HiddenState = -1;
    if (Index >= binding_index::plain) return S_OK;

    // An array property: the owner confirms it through the host array interface.
    IMipArrayProperty* array = nullptr;
    if (FAILED(object.QueryInterface(uuidof<IMipArrayProperty>(), reinterpret_cast<void**>(&array))) || !array) {
        // A host may fail the question and still hand out a reference: it is given back.
        if (array) (void)platform::guarded_call([array] { array->Release(); });
        return E_FAIL;
    }
    HRESULT checked = E_FAIL;
    const DISPID property = PropertyID;
    if (FAILED(platform::guarded_call([&] {
            LONG unused = 0;
            checked = array->GetElementCount(property, &unused);
            array->Release();
        })))
        return E_FAIL;
    return SUCCEEDED(checked) ? S_FALSE : E_FAIL;
}

HRESULT setting_binding::get_Hidden(BSTR Path, VARIANT_BOOL* out) noexcept {
    if (HiddenState == -1) {
        HiddenState = 0;
        ITypeInfo* info = nullptr;
        const bool asked = object && PropertyID != -1;
        if (asked && FAILED(object.GetTypeInfo(0, 0, &info)) && info) {
            // A failed answer that still hands out type information: given back unread.
            (void)platform::guarded_call([info] { info->Release(); });
            info = nullptr;
        }
        if (info) {
            const DISPID property = PropertyID;
            bool hidden = false;
            // The type information is the host's: read it under the guard as well.
            (void)platform::guarded_call([&] {
                TYPEATTR* attr = nullptr;
                if (SUCCEEDED(info->GetTypeAttr(&attr)) && attr) {
                    for (int i = attr->cFuncs - 1; i >= 0; --i) {
                        FUNCDESC* f = nullptr;
                        if (FAILED(info->GetFuncDesc(static_cast<UINT>(i), &f)) || !f) break;
                        const bool found = f->invkind == INVOKE_PROPERTYPUT && f->memid == property;
                        if (found) hidden = (f->wFuncFlags & (FUNCFLAG_FHIDDEN | FUNCFLAG_FNONBROWSABLE)) != 0;
                        info->ReleaseFuncDesc(f);
                        if (found) break;
                    }
                    info->ReleaseTypeAttr(attr);
                }
                info->Release();
            });
            if (hidden) {
                HiddenState = 1;
                platform::trace("AcquireSetting: %ls is hidden !\n", static_cast<const char16_t*>(Path));
            }
        }
    }
    if (out) *out = HiddenState ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

}  // namespace acquiremode
