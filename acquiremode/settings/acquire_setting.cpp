#include "settings/acquire_setting.h"

#include <string>
#include <utility>

#include "active/connection_point_container.h"
#include "module/errors.h"
#include "persist/contents_stream.h"
#include "persist/property_record.h"
#include "platform/activation.h"
#include "platform/out_params.h"
#include "settings/recording.h"
#include "settings/value_checking.h"
#include "settings/variant_equals.h"

namespace {

bool empty_text(BSTR text) noexcept { return !text || SysStringLen(text) == 0; }

}  // namespace

HRESULT acquiremode::CloneSetting(REFCLSID class_id, IAcquireSetting* source, IAcquireSetting** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    // Through class creation, as every object of the component is made.
    platform::com_ptr<IAcquireSetting> copy;
    if (FAILED(CoCreateInstance(class_id, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), copy.put_void())) || !copy)
        return raise_error(E_FAIL, msg_clone_failed, class_id);
    // A copy that failed is not handed out: the caller gets nothing to release.
    RETURN_IF_FAILED(copy->CopyFrom(source));
    *out = copy.detach();
    return S_OK;
}

HRESULT CAcquireSetting::raise(const char16_t* message, HRESULT hr) noexcept {
    return acquiremode::raise_error(hr, message, CLSID_AcquireSetting);
}

HRESULT CAcquireSetting::raise_for_path(const char16_t* message, HRESULT hr) noexcept try {
    std::u16string text(message);
    text.append(Path_.view());
    return raise(text.c_str(), hr);
} catch (...) {
    return raise(message, hr);
}

HRESULT CAcquireSetting::FindObjectFromPath() noexcept {
    // The text still owed is that of the property bound until now.
    settle_display_string();
    value_rule_ = {};
    return binding_.FindObjectFromPath(Path_.get(), this);
}

// --- values -----------------------------------------------------------------------------

HRESULT CAcquireSetting::get_Value(VARIANT* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    VariantInit(pVal);
    return VariantCopy(pVal, &Value_);
}

void CAcquireSetting::settle_display_string() noexcept {
    if (!display_pending_) return;
    display_pending_ = false;
    (void)acquiremode::UpdateDisplayString(binding_.object, binding_.PropertyID, value_rule_, Value_,
                                           DisplayString_.put());
}

HRESULT CAcquireSetting::put_Value(VARIANT newVal) noexcept {
    settle_display_string();
    // The new value and its text are built aside and take the place of the present ones only
    // when accepted: a rejected value leaves the setting exactly as it was.
    platform::unique_variant value;
    platform::unique_bstr display;
    // A value passed by reference is stored as what it refers to: the caller's memory
    // does not outlive the call.
    const HRESULT copied = VariantCopyInd(&value, &newVal);
    if (FAILED(copied)) return raise(acquiremode::msg_value_not_copied, copied);
    // Arrays are kept as they are, unchecked and without display text.
    if ((value.vt & VT_ARRAY) == 0) {
        const HRESULT status =
            acquiremode::UpdateDisplayString(binding_.object, binding_.PropertyID, value_rule_, value, display.put());
        if (status == acquiremode::E_VALUE_NOT_CONVERTIBLE || status == acquiremode::E_VALUE_NOT_IN_LIST)
            return raise_for_path(status == acquiremode::E_VALUE_NOT_CONVERTIBLE
                                      ? acquiremode::msg_value_not_convertible
                                      : acquiremode::msg_value_not_in_list,
                                  status);
        // Every other status accepts the value: no bound object, unreadable type information...
    }
    Value_ = std::move(value);
    DisplayString_ = std::move(display);
    return S_OK;
}

HRESULT CAcquireSetting::get_DisplayString(BSTR* pVal) noexcept {
    settle_display_string();
    // A null text reads as the empty one.
    return platform::out_bstr(pVal, DisplayString_.view());
}

HRESULT CAcquireSetting::put_DisplayString(BSTR newVal) noexcept {
    RETURN_IF_FAILED(platform::store_bstr_copy(DisplayString_, newVal));
    display_pending_ = false;
    return S_OK;
}

HRESULT CAcquireSetting::get_Object(IDispatch** pVal) noexcept { return binding_.get_Object(pVal); }

HRESULT CAcquireSetting::get_Name(BSTR* pVal) noexcept { return platform::out_bstr_copy(pVal, Name_.get()); }

HRESULT CAcquireSetting::put_Name(BSTR newVal) noexcept { return platform::store_bstr_copy(Name_, newVal); }

HRESULT CAcquireSetting::get_Path(BSTR* pVal) noexcept { return platform::out_bstr_copy(pVal, Path_.get()); }

HRESULT CAcquireSetting::put_Path(BSTR newVal) noexcept {
    RETURN_IF_FAILED(platform::store_bstr_copy(Path_, newVal));
    if (empty_text(Path_.get())) {
        // Only the object goes; Index and PropertyID keep their values.
        settle_display_string();
        (void)binding_.object.Release();
        value_rule_ = {};
        return S_OK;
    }
    // S_FALSE tells a profile that the path names an array-valued property; a failed bind
    // leaves the setting unbound and is reported when the setting is used.
    return FindObjectFromPath() == S_FALSE ? S_FALSE : S_OK;
}

// --- host ---------------------------------------------------------------------------------

HRESULT CAcquireSetting::Apply() noexcept {
    if (!Enable_ || empty_text(Path_.get())) return S_FALSE;
    if (!binding_.object) return raise(acquiremode::msg_path_not_an_object);
    // An Index below 0 (plain, or a whole array property) sends no index argument.
    return binding_.object.PutProperty(binding_.PropertyID, binding_.Index, &Value_);
}

HRESULT CAcquireSetting::Retrieve() noexcept {
    if (!binding_.object) return raise(acquiremode::msg_path_not_an_object);
    Value_.reset();
    DisplayString_.reset();
    display_pending_ = false;
    platform::unique_variant read;
    if (FAILED(binding_.object.GetProperty(binding_.PropertyID, binding_.Index, &read)))
        return raise(acquiremode::msg_retrieve_failed);
    // As put_Value does, a value handed out by reference is stored as what it refers to.
    if ((read.vt & VT_BYREF) == 0) Value_ = std::move(read);
    else if (FAILED(VariantCopyInd(&Value_, &read))) return raise(acquiremode::msg_retrieve_failed);
    // What the host holds is taken whatever the check says of it. Where the text needs
    // nothing but the value, it is made when first read: a profile retrieves many settings
    // whose text nobody reads before the next retrieve.
    if (value_rule_.from == acquiremode::value_rule::source::unread)
        value_rule_ = acquiremode::ReadValueRule(binding_.object, binding_.PropertyID);
    if (acquiremode::ChecksWithoutHost(value_rule_, Value_)) display_pending_ = true;
    else
        (void)acquiremode::UpdateDisplayString(binding_.object, binding_.PropertyID, value_rule_, Value_,
                                               DisplayString_.put());
    return S_OK;
}

HRESULT CAcquireSetting::get_CurrentValue(VARIANT* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    VariantInit(pVal);
    if (!binding_.object) return raise(acquiremode::msg_path_not_an_object);
    return binding_.object.GetProperty(binding_.PropertyID, binding_.Index, pVal);
}

HRESULT CAcquireSetting::get_IsModified(VARIANT_BOOL* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = acquiremode::VariantEquals(&Value_, &SavedValue_) ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

HRESULT CAcquireSetting::ResetToSaved() noexcept {
    if (SavedValue_.vt == VT_EMPTY) return raise(acquiremode::msg_never_saved);
    // The text stays that of the value held until now.
    settle_display_string();
    Value_.reset();
    const HRESULT hr = VariantCopy(&Value_, &SavedValue_);
    if (FAILED(hr)) {
        Value_.vt = VT_ERROR;
        Value_.scode = hr;
    }
    return S_OK;
}

// --- copies -------------------------------------------------------------------------------

HRESULT CAcquireSetting::Clone(IAcquireSetting** pVal) noexcept {
    return acquiremode::CloneSetting(CLSID_AcquireSetting, this, pVal);
}

HRESULT CAcquireSetting::CopyFrom(IAcquireSetting* newVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, newVal);
    // Copying a setting onto itself would clear it first and read back nothing.
    if (newVal == static_cast<IAcquireSetting*>(this)) return S_OK;
    (void)Clear();
    // Straight into the fields: the source was checked when its value was stored.
    (void)newVal->get_Value(Value_.put());
    (void)newVal->get_DisplayString(DisplayString_.put());
    (void)newVal->get_Index(&binding_.Index);
    (void)newVal->get_PropertyID(&binding_.PropertyID);
    (void)newVal->get_Name(Name_.put());
    (void)newVal->get_Path(Path_.put());
    (void)FindObjectFromPath();
    return S_OK;
}

HRESULT CAcquireSetting::Clear() noexcept {
    Value_.reset();
    DisplayString_.reset();
    display_pending_ = false;
    Name_.reset();
    Path_.reset();
    binding_.unbind();
    value_rule_ = {};
    return S_OK;
}

// --- binding ------------------------------------------------------------------------------

HRESULT CAcquireSetting::get_Index(LONG* pVal) noexcept { return binding_.get_Index(pVal); }

HRESULT CAcquireSetting::get_PropertyID(LONG* pVal) noexcept { return binding_.get_PropertyID(pVal); }

HRESULT CAcquireSetting::Rebind() noexcept {
    (void)FindObjectFromPath();
    return S_OK;
}

HRESULT CAcquireSetting::get_Hidden(VARIANT_BOOL* pVal) noexcept { return binding_.get_Hidden(Path_.get(), pVal); }

HRESULT CAcquireSetting::get_Enable(VARIANT_BOOL* pVal) noexcept {
    return platform::out_value(pVal, platform::to_variant_bool(Enable_));
}

HRESULT CAcquireSetting::put_Enable(VARIANT_BOOL newVal) noexcept {
    Enable_ = newVal != 0;
    return S_OK;
}

HRESULT CAcquireSetting::Record(IMipRecorder* pRecorder) noexcept {
    if (!binding_.object) return E_FAIL;
    VARIANT_BOOL hidden = VARIANT_FALSE;
    (void)get_Hidden(&hidden);
    if (hidden) return S_FALSE;
    settle_display_string();
    return acquiremode::RecordSetting({Name_.get(), Path_.get(), DisplayString_.get(), &Value_, &binding_.object},
                                      pRecorder);
}

// --- connection points ------------------------------------------------------------------

HRESULT CAcquireSetting::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept {
    return acquiremode::enum_no_connection_points(ppEnum);
}

HRESULT CAcquireSetting::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept {
    return acquiremode::find_no_connection_point(riid, ppCP);
}

// --- persistence ----------------------------------------------------------------------------

HRESULT CAcquireSetting::GetClassID(CLSID* pClassID) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pClassID);
    *pClassID = CLSID_AcquireSetting;
    return S_OK;
}

HRESULT CAcquireSetting::IsDirty() noexcept {
    return acquiremode::VariantEquals(&Value_, &SavedValue_) ? S_FALSE : S_OK;
}

void CAcquireSetting::RememberSavedValue() noexcept {
    SavedValue_.reset();
    const HRESULT hr = VariantCopy(&SavedValue_, &Value_);
    if (FAILED(hr)) {
        SavedValue_.vt = VT_ERROR;
        SavedValue_.scode = hr;
    }
    requires_save_ = false;
}

// The stream form is the property record; a successful read or write (whatever clearDirty
// says) makes the value the saved one. The storage form is that record in "Contents"; the
// property-bag form leaves SavedValue alone.
HRESULT CAcquireSetting::Load(IStream* pStm) noexcept {
    RETURN_IF_FAILED(
        acquiremode::persist::ReadPropertyRecord(pStm, identity(), acquiremode::persist::setting_properties));
    RememberSavedValue();
    return S_OK;
}

HRESULT CAcquireSetting::Save(IStream* pStm, BOOL) noexcept {
    RETURN_IF_FAILED(
        acquiremode::persist::WritePropertyRecord(pStm, identity(), acquiremode::persist::setting_properties));
    RememberSavedValue();
    return S_OK;
}

HRESULT CAcquireSetting::GetSizeMax(ULARGE_INTEGER*) noexcept { return E_NOTIMPL; }
HRESULT CAcquireSetting::InitNew() noexcept { return S_OK; }
HRESULT CAcquireSetting::InitNew(IStorage*) noexcept { return S_OK; }

HRESULT CAcquireSetting::Load(IStorage* pStg) noexcept {
    return acquiremode::persist::LoadContentsStream(identity(), pStg);
}

HRESULT CAcquireSetting::Save(IStorage* pStgSave, BOOL fSameAsLoad) noexcept {
    return acquiremode::persist::SaveContentsStream(identity(), pStgSave, fSameAsLoad);
}

HRESULT CAcquireSetting::SaveCompleted(IStorage*) noexcept { return S_OK; }
HRESULT CAcquireSetting::HandsOffStorage() noexcept { return S_OK; }

HRESULT CAcquireSetting::Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) noexcept {
    return acquiremode::persist::LoadPropertiesFromBag(pPropBag, pErrorLog, identity(),
                                                       acquiremode::persist::setting_properties);
}

HRESULT CAcquireSetting::Save(IPropertyBag* pPropBag, BOOL, BOOL) noexcept {
    return acquiremode::persist::SavePropertiesToBag(pPropBag, identity(), acquiremode::persist::setting_properties);
}
