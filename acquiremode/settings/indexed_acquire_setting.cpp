#include "settings/indexed_acquire_setting.h"

#include <utility>

#include "active/connection_point_container.h"
#include "host/path_binding.h"
#include "module/errors.h"
#include "platform/activation.h"
#include "platform/strings.h"
#include "profiles/text_match.h"
#include "settings/acquire_setting.h"

namespace {

[[nodiscard]] HRESULT store(BSTR& field, BSTR text) noexcept {
    BSTR copy = nullptr;
    if (text) {
        copy = SysAllocStringLen(text, SysStringLen(text));
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, copy);
    }
    SysFreeString(std::exchange(field, copy));
    return S_OK;
}

}  // namespace

CIndexedAcquireSetting::~CIndexedAcquireSetting() {
    SysFreeString(Name_);
    SysFreeString(Path_);
}

HRESULT CIndexedAcquireSetting::Find(BSTR NameOrPath, IAcquireSetting** pVal) noexcept try {
    if (pVal) *pVal = nullptr;
    // A snapshot that holds the elements: an element of the client's own asked for its name
    // may change the list while it is walked.
    const item_list held = items();
    for (auto read : {&IAcquireSetting::get_Name, &IAcquireSetting::get_Path}) {
        for (const auto& element : held) {
            if (!element) continue;
            platform::unique_bstr text;
            if (FAILED((element.get()->*read)(text.put()))) continue;
            if (!acquiremode::same_text_nocase(text.get(), NameOrPath)) continue;
            if (pVal) element.copy_to(pVal);
            return S_OK;
        }
    }
    return acquiremode::raise_error(E_FAIL, acquiremode::msg_no_such_item, class_id);
}
CATCH_RETURN()

void CIndexedAcquireSetting::Bind() noexcept {
    (void)object_.Release();
    Index_ = -1;
    PropertyID_ = 0x7FFFFFFF;
    IDispatch* owner = nullptr;
    DISPID id = 0;
    LONG index = -1;
    const HRESULT hr = ResolveHostPath(Path_, &owner, &id, &index);
    if (hr != S_OK || !owner) {
        CMipDispatchDriver stray;
        stray.Attach(owner);  // released under the guard
        return;
    }
    object_.Attach(owner);
    Index_ = index;
    PropertyID_ = id;
}

// --- the members that do nothing -------------------------------------------------------------
// The getters still fill their out values: a null string is what the stored form keeps for
// them (and what loading reads and drops), and the setting is never modified by itself.

HRESULT CIndexedAcquireSetting::get_Value(VARIANT* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    VariantInit(pVal);
    pVal->vt = VT_BSTR;
    pVal->bstrVal = nullptr;
    return S_OK;
}

HRESULT CIndexedAcquireSetting::put_Value(VARIANT) noexcept { return S_OK; }

HRESULT CIndexedAcquireSetting::get_DisplayString(BSTR* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = nullptr;
    return S_OK;
}

HRESULT CIndexedAcquireSetting::put_DisplayString(BSTR) noexcept { return S_OK; }
HRESULT CIndexedAcquireSetting::Apply() noexcept { return S_OK; }
HRESULT CIndexedAcquireSetting::Retrieve() noexcept { return S_OK; }

HRESULT CIndexedAcquireSetting::get_IsModified(VARIANT_BOOL* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = VARIANT_FALSE;
    return S_OK;
}

HRESULT CIndexedAcquireSetting::Clear() noexcept { return S_OK; }
HRESULT CIndexedAcquireSetting::ResetToSaved() noexcept { return S_OK; }
HRESULT CIndexedAcquireSetting::Record(IMipRecorder*) noexcept { return S_OK; }

// --- name, path, binding -----------------------------------------------------------------------

HRESULT CIndexedAcquireSetting::get_Name(BSTR* pVal) noexcept { return acquiremode::copy_text(Name_, pVal); }
HRESULT CIndexedAcquireSetting::put_Name(BSTR newVal) noexcept { return store(Name_, newVal); }
HRESULT CIndexedAcquireSetting::get_Path(BSTR* pVal) noexcept { return acquiremode::copy_text(Path_, pVal); }

HRESULT CIndexedAcquireSetting::put_Path(BSTR newVal) noexcept {
    RETURN_IF_FAILED(store(Path_, newVal));
    Bind();
    return S_OK;
}

HRESULT CIndexedAcquireSetting::Rebind() noexcept {
    Bind();
    return S_OK;
}

HRESULT CIndexedAcquireSetting::get_Object(IDispatch** pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = nullptr;
    if (!object_) return S_OK;
    return object_.GetDispatch(pVal);
}

HRESULT CIndexedAcquireSetting::get_Index(LONG* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = Index_;
    return S_OK;
}

HRESULT CIndexedAcquireSetting::get_PropertyID(LONG* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = PropertyID_;
    return S_OK;
}

HRESULT CIndexedAcquireSetting::get_CurrentValue(VARIANT* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    VariantInit(pVal);
    if (!object_) return acquiremode::raise_error(E_FAIL, acquiremode::msg_path_not_an_object, class_id);
    return object_.GetProperty(PropertyID_, Index_, pVal);
}

HRESULT CIndexedAcquireSetting::get_Enable(VARIANT_BOOL* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = Enable_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CIndexedAcquireSetting::put_Enable(VARIANT_BOOL newVal) noexcept {
    Enable_ = newVal != 0;
    return S_OK;
}

HRESULT CIndexedAcquireSetting::get_Hidden(VARIANT_BOOL* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = Hidden_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// --- copies ----------------------------------------------------------------------------------

HRESULT CIndexedAcquireSetting::Clone(IAcquireSetting** pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = nullptr;
    platform::com_ptr<IAcquireSetting> copy;
    if (FAILED(CoCreateInstance(class_id, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), copy.put_void())) || !copy)
        return acquiremode::raise_error(E_FAIL, acquiremode::msg_clone_failed, class_id);
    // A copy that failed is not handed out: the caller gets nothing to release.
    RETURN_IF_FAILED(copy->CopyFrom(this));
    *pVal = copy.detach();
    return S_OK;
}

HRESULT CIndexedAcquireSetting::CopyFrom(IAcquireSetting* newVal) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, newVal);
    if (newVal == static_cast<IAcquireSetting*>(this)) return S_OK;

    // The new state is made aside and taken over whole.
    platform::unique_bstr name, path;
    RETURN_IF_FAILED(newVal->get_Name(name.put()));
    RETURN_IF_FAILED(newVal->get_Path(path.put()));
    item_list elements;
    if (auto indexed = platform::com_ptr<IAcquireSetting>(newVal).try_as<IIndexedAcquireSetting>()) {
        LONG count = 0;
        RETURN_IF_FAILED(indexed->get_Count(&count));
        for (LONG position = 1; position <= count; ++position) {
            VARIANT index;
            index.vt = VT_I4;
            index.lVal = position;
            platform::com_ptr<IAcquireSetting> element, clone;
            RETURN_IF_FAILED(indexed->get_Item(index, element.put()));
            if (element) RETURN_IF_FAILED(element->Clone(clone.put()));
            elements.push_back(std::move(clone));
        }
    }

    SysFreeString(std::exchange(Name_, name.release()));
    SysFreeString(std::exchange(Path_, path.release()));
    Bind();
    items().swap(elements);
    m_bChanged = 1;
    return S_OK;  // the previous elements are released as `elements` ends
}
CATCH_RETURN()

// --- connection points, persistence ------------------------------------------------------------

HRESULT CIndexedAcquireSetting::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept {
    return acquiremode::enum_no_connection_points(ppEnum);
}

HRESULT CIndexedAcquireSetting::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept {
    return acquiremode::find_no_connection_point(riid, ppCP);
}

// Always changed, whatever the changed flag says: a profile holding an indexed setting is
// always saved whole.
HRESULT CIndexedAcquireSetting::IsDirty() noexcept { return S_OK; }
