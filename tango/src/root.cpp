// The root object and its devices: a device by name, alias or full Tango locator, Count and
// enumeration over the devices opened in this process, and the pair that hands the changes
// heard on other threads to the thread that owns the objects.

#include "change_queue.h"
#include "objects.h"
#include "platform/live_enum_variant.h"
#include "platform/out_params.h"
#include "platform/strings.h"
#include "platform/typelib_builder.h"

namespace vstango {
namespace {

constexpr const char16_t* k_source = u"VsTangoHost";

// Fills one slot for the device enumerator. The AddRef gives the VARIANT its own reference, which
// whoever clears the VARIANT releases. `item` must not be null.
void to_dispatch(IDispatch* item, VARIANT* v) noexcept {
    v->vt = VT_DISPATCH;
    v->pdispVal = item;
    item->AddRef();
}

// An optional argument that an automation caller leaves out arrives as VT_ERROR carrying
// DISP_E_PARAMNOTFOUND. get_Devices treats it like VT_EMPTY, meaning no index was given.
bool is_missing(const VARIANT& v) noexcept { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The device that `index` names: its name, alias or locator, or its position from 1.
HRESULT device_at(const VARIANT& given, IDispatch** out) {
    const VARIANT* v = &given;
    // A variable passed by reference arrives as VT_BYREF|VT_VARIANT. One level is unwrapped so
    // that it reads the same as the value itself.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    // Anything other than a string is taken as a position. A VT_R8 of 2.0 converts to 2 and names
    // the second open device. The string "2", by contrast, is looked up as a device name.
    if (v->vt != VT_BSTR) {
        platform::unique_variant position;
        if (FAILED(VariantChangeType(&position, v, 0, VT_I4)))
            return platform::raise_error(DISP_E_TYPEMISMATCH, u"A device is named by its name, alias or locator",
                                         k_source);
        const auto devices = open_devices();
        // Positions count from 1 within the devices open at this moment. With three devices open,
        // 0 and 4 give DISP_E_BADINDEX, and 3 gives devices[2].
        if (position.lVal < 1 || static_cast<std::size_t>(position.lVal) > devices.size())
            return platform::raise_error(DISP_E_BADINDEX, u"No such device", k_source);
        return new_device(devices[static_cast<std::size_t>(position.lVal - 1)], out);
    }
    const std::u16string_view name = platform::bstr_view(v->bstrVal);
    // An empty name is refused here and never reaches open_device.
    if (name.empty()) return platform::raise_error(DISP_E_BADINDEX, u"A device needs a name", k_source);
    call_failure failure;
    auto device = open_device(name, failure);
    // open_device leaves the failing HRESULT and its text in `failure`. The device name is the
    // error's source, so the caller sees which device failed.
    if (!device) return platform::raise_error(failure.hr, failure.text, name);
    return new_device(std::move(device), out);
}

class CDevices final : public platform::implements<CDevices, platform::dual<IVsTangoDevices>,
                                                   platform::supports_error_info<IVsTangoDevices>> {
public:
    HRESULT get_Item(VARIANT index, IDispatch** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        try {
            return device_at(index, p);
        }
        CATCH_RETURN()
    }
    HRESULT get_Count(LONG* p) noexcept override {
        try {
            // The count covers only the devices open now. It grows when device_at opens a new
            // name, so two reads of Count can differ.
            return platform::out_value(p, open_devices().size());
        }
        CATCH_RETURN()
    }
    HRESULT get__NewEnum(IUnknown** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        try {
            // Each call rebuilds the list with a fresh device object for every open device. If any
            // new_device fails, the call returns before an enumerator is made.
            items_.clear();
            for (const auto& device : open_devices()) {
                platform::com_ptr<IDispatch> item;
                RETURN_IF_FAILED(new_device(device, item.put()));
                items_.push_back(std::move(item));
            }
            using enumerator = platform::CLiveEnumVariant<IDispatch, &to_dispatch>;
            *p = static_cast<IEnumVARIANT*>(platform::make<enumerator>(this->identity(), items_).detach());
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    // The device objects that the latest _NewEnum built, kept by the collection and handed to the
    // enumerator together with the collection's identity.
    std::vector<platform::com_ptr<IDispatch>> items_;
};

class CRoot final
    : public platform::implements<CRoot, platform::dual<IVsTangoHost>, platform::supports_error_info<IVsTangoHost>> {
public:
    HRESULT get_Devices(VARIANT index, IDispatch** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        try {
            // With no index, Devices returns the collection. With an index, it returns the same
            // device that Devices.Item would, through device_at.
            if (is_missing(index) || index.vt == VT_EMPTY) {
                *p = platform::make<CDevices>().detach();
                return S_OK;
            }
            return device_at(index, p);
        }
        CATCH_RETURN()
    }
    HRESULT get_ChangeHandle(LONG* p) noexcept override { return platform::out_value(p, change_handle()); }
    HRESULT ApplyPendingChanges(VARIANT_BOOL* changed) noexcept override {
        try {
            // deliver_changes applies the queued changes on the calling thread and reports whether
            // there were any. `changed` is optional: a null pointer is skipped and the call still
            // succeeds.
            const bool any = deliver_changes();
            if (changed) *changed = platform::to_variant_bool(any);
            return S_OK;
        }
        CATCH_RETURN()
    }
    HRESULT get_Name(BSTR* p) noexcept override { return platform::out_bstr(p, u"Tango"); }
};

}  // namespace

HRESULT new_root(REFIID riid, void** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    try {
        // The type library is loaded before any root is made, so the dual objects can find their
        // type information.
        RETURN_IF_FAILED(load_host_type_library());
        return platform::make<CRoot>().as(riid, out);
    }
    CATCH_RETURN()
}

HRESULT build_host_type_library(ITypeLib** out) {
    using platform::describe_dual;
    using platform::func_spec;
    using platform::type_spec;
    try {
        platform::type_library_builder b(u"VsTangoHost", LIBID_VsTangoHost, VsTangoHost_major, VsTangoHost_minor);
        b.help(u"Tango devices as the host's objects");
        // Every dual interface the host hands out is entered, with IMipParameter before
        // IVsTangoAttribute, which derives from it.
        b.add_dual(describe_dual<IMipParameter>());
        b.add_dual(describe_dual<IVsTangoAttribute>());
        b.add_dual(describe_dual<IVsTangoAttributes>());
        b.add_dual(describe_dual<IVsTangoDevices>());
        b.add_dual(describe_dual<IVsTangoHost>());
        // The parameter event interface is entered as a pure dispinterface with the contract's
        // three event dispids.
        b.add_dispinterface(u"IMipParameterEvents", IID_IMipParameterEvents)
            .function(func_spec::method(host_contract::DISPID_MipParameterChanged, u"Changed"))
            .function(func_spec::method(host_contract::DISPID_MipParameterLimitsChanged, u"LimitsChanged"))
            .function(func_spec::method(host_contract::DISPID_MipParameterClosing, u"Closing"));
        // The coclass carries the contract's root CLSID, the one DllGetClassObject accepts, and
        // has IVsTangoHost as its default interface.
        b.add_coclass(u"VsTangoHost", host_contract::CLSID_VsHostRoot)
            .implements(type_spec::named(u"IVsTangoHost"), IMPLTYPEFLAG_FDEFAULT);
        return b.build(out);
    }
    CATCH_RETURN()
}

HRESULT load_host_type_library() noexcept {
    // The function-local static is constructed once per process, on the first call, and the
    // language makes that construction thread-safe. Later calls reuse the same builder.
    static platform::built_type_library library(&build_host_type_library);
    return library.load();
}

}  // namespace vstango
