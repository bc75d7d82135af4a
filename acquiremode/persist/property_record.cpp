/*
 * Moves an object's properties between its dispatch interface and either a stream record or a
 * property bag, in the order of a property map. Getters and setters run through IDispatch::Invoke
 * by DISPID, and the object's IDispatch is asked for once per call and then reused. The stream
 * record is a version word followed by one value record per map entry. Reading stops at the first
 * value that cannot be read or put.
 */
#include "persist/property_record.h"

#include <utility>

#include "persist/value_record.h"
#include "platform/stream.h"

namespace acquiremode::persist {
namespace {

[[nodiscard]] HRESULT get_property(IDispatch* object, DISPID dispid, VARIANT* value) noexcept {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

[[nodiscard]] HRESULT dispatch_of(IUnknown* object, platform::com_ptr<IDispatch>& dispatch) noexcept {
    // An interface already found for an earlier entry is returned as is, so the query runs only
    // once per record.
    if (dispatch) return S_OK;
    RETURN_HR_IF_NULL(E_FAIL, object);
    return FAILED(object->QueryInterface(IID_IDispatch, dispatch.put_void())) || !dispatch ? E_FAIL : S_OK;
}

// The property's current value through the object's IDispatch (asked once, then reused); E_FAIL
// when either cannot be had.
[[nodiscard]] HRESULT get_entry(IUnknown* object, platform::com_ptr<IDispatch>& dispatch, DISPID dispid,
                                VARIANT* value) noexcept {
    RETURN_IF_FAILED(dispatch_of(object, dispatch));
    return FAILED(get_property(dispatch.get(), dispid, value)) ? E_FAIL : S_OK;
}

}  // namespace

HRESULT PutStoredProperty(IDispatch* object, DISPID dispid, VARIANT& value) noexcept {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    const VARTYPE base = value.vt & VT_TYPEMASK;
    // Object, array and by-reference values try a put by reference first. If the object refuses
    // that, an ordinary put follows, so a property with only a plain setter still takes them.
    if (base == VT_DISPATCH || base == VT_UNKNOWN || (value.vt & (VT_ARRAY | VT_BYREF)) != 0) {
        if (SUCCEEDED(object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF, &params, nullptr,
                                     nullptr, nullptr)))
            return S_OK;
    }
    return object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                          nullptr);
}

HRESULT WritePropertyRecord(IStream* stream, IUnknown* object, property_map map) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, stream);
    const DWORD version = property_record_version;
    ULONG written = 0;
    RETURN_IF_FAILED(stream->Write(&version, sizeof version, &written));
    // A write that reports success but stores fewer bytes is treated as a full medium.
    RETURN_HR_IF(STG_E_MEDIUMFULL, written != sizeof version);
    platform::com_ptr<IDispatch> dispatch;
    for (const auto& entry : map) {
        platform::unique_variant value;
        RETURN_IF_FAILED(get_entry(object, dispatch, entry.dispid, &value));
        RETURN_IF_FAILED(WriteValueRecord(stream, value));
    }
    return S_OK;
}

HRESULT ReadPropertyRecord(IStream* stream, IUnknown* object, property_map map) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, stream);
    value_record_reader reader(stream);
    DWORD version = 0;
    RETURN_IF_FAILED(reader.read_bytes(&version, sizeof version));
    // Records of this version or an older one are read; a newer version word is refused before any
    // property is put.
    RETURN_HR_IF(E_FAIL, version > property_record_version);
    platform::com_ptr<IDispatch> dispatch;
    for (const auto& entry : map) {
        platform::unique_variant value;
        RETURN_IF_FAILED(reader.read_value(&value));
        RETURN_IF_FAILED(dispatch_of(object, dispatch));
        // A failing put stops the load with E_FAIL, and the properties earlier in the map keep the
        // values already put.
        RETURN_HR_IF(E_FAIL, FAILED(PutStoredProperty(dispatch.get(), entry.dispid, value)));
    }
    return S_OK;
}

HRESULT SavePropertiesToBag(IPropertyBag* bag, IUnknown* object, property_map map) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, bag);
    platform::com_ptr<IDispatch> dispatch;
    for (const auto& entry : map) {
        platform::unique_variant value;
        RETURN_IF_FAILED(get_entry(object, dispatch, entry.dispid, &value));
        // A null object reference is not written, so the bag has no key for that property.
        if ((value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) && !value.punkVal) continue;
        RETURN_IF_FAILED(bag->Write(entry.name, &value));
    }
    return S_OK;
}

HRESULT LoadPropertiesFromBag(IPropertyBag* bag, IErrorLog* log, IUnknown* object, property_map map) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, bag);
    platform::com_ptr<IDispatch> dispatch;
    for (const auto& entry : map) {
        // The bag is told the type wanted by the current value's type alone, with nothing it
        // could free: a bag may free what it is handed (the [in, out] convention) or not, and
        // either way the current value is neither freed twice nor lost.
        platform::unique_variant current;
        RETURN_IF_FAILED(get_entry(object, dispatch, entry.dispid, &current));
        VARIANT typed{};
        // For example, a current VT_BSTR asks the bag for a string, and a VT_BYREF|VT_I4 value
        // asks for VT_I4.
        typed.vt = static_cast<VARTYPE>(current.vt & ~VT_BYREF);
        platform::unique_variant value(std::move(typed));
        // A key the bag cannot read leaves the property as it is, and the next entry is tried.
        if (FAILED(bag->Read(entry.name, &value, log))) continue;
        RETURN_HR_IF(E_FAIL, FAILED(PutStoredProperty(dispatch.get(), entry.dispid, value)));
    }
    return S_OK;
}

}  // namespace acquiremode::persist
