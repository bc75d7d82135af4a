#pragma once
// CAcquireSetting, the class AcquireSetting: one property of a host automation object, named
// by a path, with a stored value and its display text, the value as last saved, and the
// moves between the setting and the host (Apply, Retrieve, CurrentValue). Every value stored
// through put_Value is checked against the bound property (value_checking.h).
#include "acquiremode/interfaces.h"
#include "host/path_binding.h"
#include "module/dual_declarations.h"
#include "platform/com.h"
#include "platform/dual.h"
#include "settings/value_checking.h"

namespace acquiremode {

// Messages of the setting (raised as rich errors with the class's ProgID as source).
inline constexpr const char16_t* msg_path_not_an_object = u"Path variable does not describe an object";
inline constexpr const char16_t* msg_retrieve_failed = u"Retrieve failed";
inline constexpr const char16_t* msg_never_saved =
    u"AcquireSetting.ResetToSaved is not possible because the setting was never saved";
inline constexpr const char16_t* msg_clone_failed = u"Couldn't create a new Acquire Settins object";
inline constexpr const char16_t* msg_value_not_copied = u"The value could not be copied";
// Followed by the setting's Path.
inline constexpr const char16_t* msg_value_not_convertible =
    u"The value could not be converted to the required type\nfor property ";
inline constexpr const char16_t* msg_value_not_in_list =
    u"The value could not be found in the list of allowed values\nfor property ";

// What Clone does for either setting class: a new object of `class_id` (made through class
// creation) that copies `source`; on any failure *out stays null.
[[nodiscard]] HRESULT CloneSetting(REFCLSID class_id, IAcquireSetting* source, IAcquireSetting** out) noexcept;

}  // namespace acquiremode

class CAcquireSetting
    : public platform::implements<CAcquireSetting, platform::dual<IAcquireSetting>,
                                  platform::supports_error_info<IAcquireSetting>, IConnectionPointContainer,
                                  IPersistStreamInit, IPersistStorage, IPersistPropertyBag> {
public:
    CAcquireSetting() noexcept = default;
    CAcquireSetting(const CAcquireSetting&) = delete;
    CAcquireSetting& operator=(const CAcquireSetting&) = delete;

    // IAcquireSetting1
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
    HRESULT get_Hidden(VARIANT_BOOL* pVal) noexcept override;

    // IConnectionPointContainer: the class's event interface has no members, so it offers no
    // connection points.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override;

    // IPersist, IPersistStreamInit, IPersistStorage, IPersistPropertyBag (persist/).
    HRESULT GetClassID(CLSID* pClassID) noexcept override;
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* pStm) noexcept override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) noexcept override;
    HRESULT InitNew() noexcept override;
    HRESULT InitNew(IStorage* pStg) noexcept override;
    HRESULT Load(IStorage* pStg) noexcept override;
    HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) noexcept override;
    HRESULT SaveCompleted(IStorage* pStgNew) noexcept override;
    HRESULT HandsOffStorage() noexcept override;
    HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) noexcept override;
    HRESULT Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) noexcept override;

    // Called by the stream form after it has written or read the setting successfully:
    // SavedValue becomes a copy of Value (an error value carrying the code when the copy fails).
    void RememberSavedValue() noexcept;

    // Name and Path read in place (null until set), for lookups that compare many settings.
    BSTR name_text() const noexcept { return Name_.get(); }
    BSTR path_text() const noexcept { return Path_.get(); }

private:
    [[nodiscard]] HRESULT raise(const char16_t* message, HRESULT hr = E_FAIL) noexcept;
    [[nodiscard]] HRESULT raise_for_path(const char16_t* message, HRESULT hr) noexcept;
    // Binds again from Path; the result of the bind.
    [[nodiscard]] HRESULT FindObjectFromPath() noexcept;
    // Makes the display text owed since the last Retrieve. Called before anything reads the
    // text or changes what it depends on (the value, the binding).
    void settle_display_string() noexcept;

    bool requires_save_ = true;  // dirty flag of the stored forms
    platform::unique_bstr Name_;
    platform::unique_bstr Path_;
    platform::unique_bstr DisplayString_;
    platform::unique_variant Value_;
    platform::unique_variant SavedValue_;
    setting_binding binding_;  // bound object, PropertyID, Index, HiddenState
    // How the bound property's values are checked, read from its type information at the
    // first value after each bind.
    acquiremode::value_rule value_rule_;
    // DisplayString_ is owed: it is what UpdateDisplayString gives for Value_ under
    // value_rule_, which needs no host call (ChecksWithoutHost), so making it later gives the
    // same text.
    bool display_pending_ = false;
    bool Enable_ = true;
};
