/*
 * Implements the indexed setting: Find looks up an element over a snapshot of the item list, the
 * value members answer fixed results, and the name, path and binding members keep Name_, Path_ and
 * binding_ in step. Each change of Path_ here goes through Bind, via put_Path, Rebind or CopyFrom,
 * so binding_ follows the latest resolution of the path or is unbound. CopyFrom gathers the
 * source's name, path and element clones into locals before touching any member, so a failure
 * part-way leaves this setting as it was. Connection points are empty, and IsDirty reports changed
 * unconditionally.
 */
#include "settings/indexed_acquire_setting.h"

#include <utility>

#include "active/connection_point_container.h"
#include "module/errors.h"
#include "platform/activation.h"
#include "platform/out_params.h"
#include "platform/strings.h"
#include "profiles/text_match.h"
#include "settings/acquire_setting.h"

HRESULT CIndexedAcquireSetting::Find(BSTR NameOrPath, IAcquireSetting** pVal) noexcept try {
    // Cleared first so the caller sees null whenever no element is handed out, including on the
    // error return.
    if (pVal) *pVal = nullptr;
    // A snapshot that holds the elements: an element of the client's own asked for its name
    // may change the list while it is walked.
    const item_list held = items();
    // Two passes: every element's name is tried before any path. So with elements A (path "x") and
    // B (name "x"), Find("x") returns B, not the earlier A.
    for (auto read : {&IAcquireSetting::get_Name, &IAcquireSetting::get_Path}) {
        for (const auto& element : held) {
            // Null slots, which CopyFrom keeps for null source elements, are skipped.
            if (!element) continue;
            platform::unique_bstr text;
            // An element that cannot report its name or path is passed over rather than failing
            // the whole lookup.
            if (FAILED((element.get()->*read)(text.put()))) continue;
            if (!acquiremode::same_text_nocase(text.get(), NameOrPath)) continue;
            // A null pVal still answers S_OK, so the call can serve as a presence test.
            if (pVal) element.copy_to(pVal);
            return S_OK;
        }
    }
    // Reached when neither pass matches, which includes an empty list.
    return acquiremode::raise_error(E_FAIL, acquiremode::msg_no_such_item, class_id);
}
CATCH_RETURN()

void CIndexedAcquireSetting::Bind() noexcept {
    // A resolution that hands out no owner binds nothing either.
    if (binding_.bind(Path_.get()) != S_OK || !binding_.object) binding_.unbind();
}

// --- the members that do nothing -------------------------------------------------------------
// The getters still fill their out values: a null string is what the stored form keeps for
// them (and what loading reads and drops), and the setting is never modified by itself.

HRESULT CIndexedAcquireSetting::get_Value(VARIANT* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    VariantInit(pVal);
    // The result is always a VT_BSTR with a null string, never VT_EMPTY.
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

HRESULT CIndexedAcquireSetting::get_Name(BSTR* pVal) noexcept { return platform::out_bstr_copy(pVal, Name_.get()); }
// Renaming does not rebind; only a path change does.
HRESULT CIndexedAcquireSetting::put_Name(BSTR newVal) noexcept { return platform::store_bstr_copy(Name_, newVal); }
HRESULT CIndexedAcquireSetting::get_Path(BSTR* pVal) noexcept { return platform::out_bstr_copy(pVal, Path_.get()); }

HRESULT CIndexedAcquireSetting::put_Path(BSTR newVal) noexcept {
    // Bind runs only after the new path is stored; if the copy fails, Path_ and the binding keep
    // their old state.
    RETURN_IF_FAILED(platform::store_bstr_copy(Path_, newVal));
    Bind();
    return S_OK;
}

HRESULT CIndexedAcquireSetting::Rebind() noexcept {
    // Re-resolves the unchanged path so the binding follows the host; it answers S_OK even when
    // the path no longer resolves.
    Bind();
    return S_OK;
}

HRESULT CIndexedAcquireSetting::get_Object(IDispatch** pVal) noexcept { return binding_.get_Object(pVal); }
HRESULT CIndexedAcquireSetting::get_Index(LONG* pVal) noexcept { return binding_.get_Index(pVal); }
HRESULT CIndexedAcquireSetting::get_PropertyID(LONG* pVal) noexcept { return binding_.get_PropertyID(pVal); }

HRESULT CIndexedAcquireSetting::get_CurrentValue(VARIANT* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    VariantInit(pVal);
    // Without a resolved owner there is nothing to read; pVal stays VT_EMPTY from VariantInit.
    if (!binding_.object) return acquiremode::raise_error(E_FAIL, acquiremode::msg_path_not_an_object, class_id);
    // Reads the bound owner's property by the DISPID and index that the resolution gave.
    return binding_.object.GetProperty(binding_.PropertyID, binding_.Index, pVal);
}

HRESULT CIndexedAcquireSetting::get_Enable(VARIANT_BOOL* pVal) noexcept {
    return platform::out_value(pVal, platform::to_variant_bool(Enable_));
}

HRESULT CIndexedAcquireSetting::put_Enable(VARIANT_BOOL newVal) noexcept {
    // Any nonzero value counts as enabled, not only VARIANT_TRUE.
    Enable_ = newVal != 0;
    return S_OK;
}

HRESULT CIndexedAcquireSetting::get_Hidden(VARIANT_BOOL* pVal) noexcept {
    return platform::out_value(pVal, VARIANT_TRUE);
}

// --- copies ----------------------------------------------------------------------------------

HRESULT CIndexedAcquireSetting::Clone(IAcquireSetting** pVal) noexcept {
    return acquiremode::CloneSetting(class_id, this, pVal);
}

HRESULT CIndexedAcquireSetting::CopyFrom(IAcquireSetting* newVal) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, newVal);
    // A self-copy returns at once and leaves m_bChanged untouched.
    if (newVal == static_cast<IAcquireSetting*>(this)) return S_OK;

    // The new state is made aside and taken over whole.
    platform::unique_bstr name, path;
    RETURN_IF_FAILED(newVal->get_Name(name.put()));
    RETURN_IF_FAILED(newVal->get_Path(path.put()));
    item_list elements;
    // Only a source that is itself indexed contributes elements; copying a plain setting leaves
    // `elements` empty and so clears this one's list.
    if (auto indexed = platform::com_ptr<IAcquireSetting>(newVal).try_as<IIndexedAcquireSetting>()) {
        LONG count = 0;
        RETURN_IF_FAILED(indexed->get_Count(&count));
        // Items are asked for by one-based VT_I4 position; a count of 3 asks for 1, 2 and 3.
        for (LONG position = 1; position <= count; ++position) {
            VARIANT index;
            index.vt = VT_I4;
            index.lVal = position;
            platform::com_ptr<IAcquireSetting> element, clone;
            RETURN_IF_FAILED(indexed->get_Item(index, element.put()));
            // A null source element is kept as a null slot, so positions stay aligned with the
            // source.
            if (element) RETURN_IF_FAILED(element->Clone(clone.put()));
            elements.push_back(std::move(clone));
        }
    }

    // Nothing below can fail, so the new state is taken over only after every read and clone
    // succeeded.
    Name_ = std::move(name);
    Path_ = std::move(path);
    Bind();
    // Swapping moves the old elements into `elements`, so they are released only after the new
    // list is in place.
    items().swap(elements);
    // Set for the base's bookkeeping, though IsDirty here does not consult it.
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
