#pragma once
// CIndexedAcquireSetting, the class IndexedAcquireSetting: stands in a profile for a setting
// whose path names an array-valued host property. It answers like a setting for its name,
// path, binding and current value, and is a collection of element settings at once (Item,
// Count, _NewEnum), which arrive through loading its stored form. Its value members do
// nothing: the elements carry the values.
#include "acquiremode/interfaces.h"
#include "host/path_binding.h"
#include "module/dual_declarations.h"
#include "persist/property_map.h"
#include "platform/com.h"
#include "platform/dual.h"
#include "profiles/collection.h"

class CIndexedAcquireSetting : public acquiremode::IVsDispatchPersistCollectionImpl<
                                   CIndexedAcquireSetting, platform::dual<IIndexedAcquireSetting>, IAcquireSetting,
                                   platform::supports_error_info<IIndexedAcquireSetting>, IConnectionPointContainer> {
    using collection = acquiremode::IVsDispatchPersistCollectionImpl<
        CIndexedAcquireSetting, platform::dual<IIndexedAcquireSetting>, IAcquireSetting,
        platform::supports_error_info<IIndexedAcquireSetting>, IConnectionPointContainer>;

public:
    static constexpr CLSID class_id = CLSID_IndexedAcquireSetting;

    CIndexedAcquireSetting() noexcept = default;
    CIndexedAcquireSetting(const CIndexedAcquireSetting&) = delete;
    CIndexedAcquireSetting& operator=(const CIndexedAcquireSetting&) = delete;

    // The element lookup behind Item: names first, then paths, without regard to case.
    // "No such item present" when nothing matches.
    HRESULT Find(BSTR NameOrPath, IAcquireSetting** pVal) noexcept;

    // IAcquireSetting1. Value and DisplayString read as a null string, IsModified as FALSE;
    // the puts, Apply, Retrieve, ResetToSaved, Record and Clear do nothing.
    HRESULT get_Value(VARIANT* pVal) noexcept override;
    HRESULT put_Value(VARIANT newVal) noexcept override;
    HRESULT get_DisplayString(BSTR* pVal) noexcept override;
    HRESULT put_DisplayString(BSTR newVal) noexcept override;
    HRESULT get_Object(IDispatch** pVal) noexcept override;
    HRESULT get_Name(BSTR* pVal) noexcept override;
    HRESULT put_Name(BSTR newVal) noexcept override;
    HRESULT get_Path(BSTR* pVal) noexcept override;
    HRESULT put_Path(BSTR newVal) noexcept override;
    HRESULT Apply() noexcept override;
    HRESULT Retrieve() noexcept override;
    HRESULT get_IsModified(VARIANT_BOOL* pVal) noexcept override;
    HRESULT Clone(IAcquireSetting** pVal) noexcept override;
    // Copies the source's name and path (binding them) and a clone of each of its elements,
    // in order, replacing this setting's own; nothing changes when a clone fails.
    HRESULT CopyFrom(IAcquireSetting* newVal) noexcept override;
    HRESULT get_Index(LONG* pVal) noexcept override;
    HRESULT get_PropertyID(LONG* pVal) noexcept override;
    HRESULT Clear() noexcept override;
    HRESULT ResetToSaved() noexcept override;
    HRESULT get_CurrentValue(VARIANT* pVal) noexcept override;
    HRESULT Record(IMipRecorder* pRecorder) noexcept override;
    HRESULT Rebind() noexcept override;
    // IAcquireSetting
    HRESULT get_Enable(VARIANT_BOOL* pVal) noexcept override;
    HRESULT put_Enable(VARIANT_BOOL newVal) noexcept override;
    // Always TRUE, whatever the binding.
    HRESULT get_Hidden(VARIANT_BOOL* pVal) noexcept override;

    // IConnectionPointContainer: none.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override;

    // The stored forms are the persistable collection's: the four properties of a setting as
    // the property record, the elements as the collection's items. IsDirty always answers S_OK
    // (changed), whatever the changed flag holds.
    static constexpr acquiremode::persist::property_map persisted_properties =
        acquiremode::persist::indexed_setting_properties;
    HRESULT IsDirty() noexcept override;

private:
    // Binds Path: the owner, DISPID and index the resolution gives, kept as they are (no
    // array check); unbound when the path does not resolve to an owner.
    void Bind() noexcept;

    platform::unique_bstr Name_;
    platform::unique_bstr Path_;
    setting_binding binding_;  // bound object, PropertyID, Index (its HiddenState unused)
    bool Enable_ = true;
};
