// Device objects: each attribute of the device is a property of its name, with type
// information made from the attribute list, a connection point for IPropertyNotifySink and
// the allowed values of enumerations and states through IPerPropertyBrowsing.
#include <cstring>
#include <map>
#include <mutex>

#include "objects.h"
#include "platform/errorinfo.h"
#include "platform/out_params.h"
#include "platform/strings.h"
#include "platform/typelib_builder.h"

namespace vstango {
namespace {

constexpr GUID k_device_library = platform::make_guid("E1B4C7A2-5D38-4F6E-9B21-8C3A6D0F7E14");
constexpr GUID k_device_interface = platform::make_guid("F2C5D8B3-6E49-4A7F-8C32-9D4B7E1A8F25");
// Only a base for enum_guid: its Data1 is replaced for each enumeration.
constexpr GUID k_enum_base = platform::make_guid("00000000-7F5A-4B80-9D43-AE5C8F2B9A36");

// A GUID of its own for the n-th enumeration of a device's library.
GUID enum_guid(std::size_t n) {
    GUID g = k_enum_base;
    // Data1 is n + 1, so the first enumeration gets 1 and the third gets 3. The same attribute
    // list therefore always gives the same identifiers.
    g.Data1 = static_cast<decltype(g.Data1)>(n + 1);
    return g;
}

// All state attributes share a single type, "DevState". Any other enumeration is named after its
// attribute, e.g. "Mode" gives "ModeLabels".
std::u16string enum_type_name(const attribute_info& a) {
    return a.shape.data_type == Tango::DEV_STATE ? u"DevState" : a.wide_name + u"Labels";
}

// The type information of a device: a dispinterface with a get (and, when writable, a put)
// for each attribute, and an enumeration for each enumerated attribute's labels.
HRESULT build_device_type_info(const device_state& device, ITypeInfo** out) {
    using platform::func_spec;
    using platform::type_spec;
    using namespace platform::decl;
    platform::type_library_builder b(u"TangoDevice", k_device_library, 1, 0);
    const auto attributes = device.attributes();
    std::size_t enums = 0;
    bool state_declared = false;
    // Only scalar enumerations get a type. The state type is declared once, with the labels of the
    // first state attribute in the list.
    for (const auto& a : attributes) {
        if (!a->is_enumeration() || a->shape.format != Tango::SCALAR) continue;
        if (a->shape.data_type == Tango::DEV_STATE) {
            if (state_declared) continue;
            state_declared = true;
        }
        auto& e = b.add_enum(enum_type_name(*a), enum_guid(enums++));
        for (std::size_t i = 0; i < a->labels.size(); ++i)
            e.constant(platform::utf8_to_utf16(a->labels[i]), static_cast<LONG>(i));
    }
    auto& d = b.add_dispinterface(u"TangoDevice", k_device_interface);
    d.help(device.name());
    // The Attributes member is a get with one optional Name of any type, matching what invoke
    // accepts.
    d.function(func_spec::get(dispid::device_attributes, u"Attributes", type_spec::of(VT_DISPATCH),
                              {opt(u"Name", {}, type_spec::of(VT_VARIANT))}));
    for (const auto& a : attributes) {
        // Scalar enumerations use their named type. Served attributes use their declared type, and
        // all others are declared VARIANT.
        type_spec type = a->is_enumeration() && a->shape.format == Tango::SCALAR
                             ? type_spec::named(enum_type_name(*a))
                             : type_spec::of(a->served() ? declared_vartype(a->shape) : VARTYPE{VT_VARIANT});
        d.function(func_spec::get(a->dispid, a->wide_name, type));
        // A put is declared only for writable attributes, the same ones invoke lets through a put.
        if (a->is_writable()) d.function(func_spec::put(a->dispid, a->wide_name, type));
    }
    platform::com_ptr<ITypeLib> lib;
    RETURN_IF_FAILED(b.build(lib.put()));
    return lib->GetTypeInfoOfGuid(k_device_interface, out);
}

// Type information is made once per device and attribute count (the list only grows).
HRESULT device_type_info(const device_state& device, ITypeInfo** out) {
    // The cache is keyed by the device's address and holds one entry per device. The library is
    // rebuilt when the attribute count changes, and the map lasts until the process ends.
    static std::mutex mutex;
    static auto* made = new std::map<const device_state*, std::pair<std::size_t, platform::com_ptr<ITypeInfo>>>;
    const std::size_t count = device.attributes().size();
    std::lock_guard lock(mutex);
    auto& slot = (*made)[&device];
    if (!slot.second || slot.first != count) {
        platform::com_ptr<ITypeInfo> info;
        RETURN_IF_FAILED(build_device_type_info(device, info.put()));
        slot = {count, std::move(info)};
    }
    *out = slot.second.get();
    (*out)->AddRef();
    return S_OK;
}

class CDevice final : public platform::implements<CDevice, IDispatch, ISupportErrorInfo, IConnectionPointContainer,
                                                  IPerPropertyBrowsing> {
public:
    explicit CDevice(std::shared_ptr<device_state> device) noexcept : device_(std::move(device)) {}

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) noexcept override { return platform::out_value(count, 1u); }
    // The device has a single type info, at index 0.
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        *out = nullptr;
        RETURN_HR_IF(DISP_E_BADINDEX, index != 0);
        try {
            return device_type_info(*device_, out);
        }
        CATCH_RETURN()
    }
    // Every id is set to DISPID_UNKNOWN first, and only the first name is looked up. "Attributes"
    // is tested before the device's attributes, so it wins over an attribute of that name.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept override {
        RETURN_HR_IF(E_POINTER, !names || !ids);
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        if (count == 0) return S_OK;
        try {
            const std::u16string_view name = names[0] ? std::u16string_view(names[0]) : std::u16string_view();
            if (platform::equals_nocase(name, u"Attributes")) {
                ids[0] = dispid::device_attributes;
            } else if (auto a = device_->attribute(name)) {
                ids[0] = a->dispid;
            } else {
                return DISP_E_UNKNOWNNAME;
            }
            // When more names are given, the member's id is still filled in but the call fails.
            return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;  // attributes take no named arguments
        }
        CATCH_RETURN()
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* arg_error) noexcept override {
        // A missing DISPPARAMS is read as a call with no arguments.
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        if (!params) params = &none;
        if (result) VariantInit(result);
        (void)SetErrorInfo(0, nullptr);  // only this call's error goes into EXCEPINFO
        try {
            // A failure that left error info is returned as DISP_E_EXCEPTION, with its text in
            // EXCEPINFO.
            return exception_of(invoke(id, flags, *params, result, arg_error), excep);
        }
        CATCH_RETURN()
    }

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override { return riid == IID_IDispatch ? S_OK : S_FALSE; }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) noexcept override {
        // The one connection point serves IPropertyNotifySink on the device's notify table.
        return platform::enum_connection_points({&notify_point_}, out);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) noexcept override {
        return platform::find_connection_point({&notify_point_}, riid, out);
    }

    // IPerPropertyBrowsing: the labels of enumerations and states, by their numbers.
    HRESULT GetDisplayString(DISPID id, BSTR* out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        *out = nullptr;
        try {
            // Attributes without labels answer E_NOTIMPL, which leaves display to the caller.
            const auto a = labelled(id);
            RETURN_HR_IF(E_NOTIMPL, !a);
            platform::unique_variant value;
            RETURN_IF_FAILED(device_->read(*a, value_part::set_point, value));
            return platform::out_bstr(out, display_text(*a, value));
        }
        CATCH_RETURN()
    }
    HRESULT MapPropertyToPage(DISPID, CLSID* clsid) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, clsid);
        *clsid = GUID_NULL;
        return E_NOTIMPL;
    }
    // Ownership of the arrays and strings passes to the caller, who frees them with CoTaskMemFree.
    HRESULT GetPredefinedStrings(DISPID id, CALPOLESTR* strings, CADWORD* cookies) noexcept override {
        RETURN_HR_IF(E_POINTER, !strings || !cookies);
        *strings = {};
        *cookies = {};
        try {
            const auto a = labelled(id);
            RETURN_HR_IF(E_NOTIMPL, !a);
            const ULONG n = static_cast<ULONG>(a->labels.size());
            // At least one element is allocated, so an enumeration without labels still asks for a
            // non-zero size.
            auto* texts = static_cast<LPOLESTR*>(CoTaskMemAlloc(std::max<ULONG>(n, 1) * sizeof(LPOLESTR)));
            auto* keys = static_cast<DWORD*>(CoTaskMemAlloc(std::max<ULONG>(n, 1) * sizeof(DWORD)));
            ULONG made = 0;
            for (; texts && keys && made < n; ++made) {
                const std::u16string label = platform::utf8_to_utf16(a->labels[made]);
                texts[made] = static_cast<LPOLESTR>(CoTaskMemAlloc((label.size() + 1) * sizeof(OLECHAR)));
                if (!texts[made]) break;
                std::memcpy(texts[made], label.c_str(), (label.size() + 1) * sizeof(OLECHAR));
                keys[made] = made;  // the cookie is the label's number
            }
            // If any allocation fails, the strings already copied are freed, and so are both
            // arrays.
            if (!texts || !keys || made < n) {
                for (ULONG j = 0; texts && j < made; ++j) CoTaskMemFree(texts[j]);
                CoTaskMemFree(texts);
                CoTaskMemFree(keys);
                return E_OUTOFMEMORY;
            }
            *strings = {n, texts};
            *cookies = {n, keys};
            return S_OK;
        }
        CATCH_RETURN()
    }
    // The cookie is the label's index and comes back as I4 unchanged. Cookie 2 gives 2, which a
    // put takes as the third label.
    HRESULT GetPredefinedValue(DISPID id, DWORD cookie, VARIANT* out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        VariantInit(out);
        try {
            const auto a = labelled(id);
            RETURN_HR_IF(E_NOTIMPL, !a);
            RETURN_HR_IF(E_INVALIDARG, cookie >= a->labels.size());
            out->vt = VT_I4;
            out->lVal = static_cast<LONG>(cookie);
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    // Gives null for anything but a scalar enumeration, so the browsing methods apply only where
    // labels exist.
    std::shared_ptr<const attribute_info> labelled(DISPID id) const {
        auto a = device_->attribute(id);
        return a && a->is_enumeration() && a->shape.format == Tango::SCALAR ? a : nullptr;
    }

    // Attributes is read-only: a get or method call with at most one positional argument. With no
    // argument it gives the collection, and with one it gives that item. Attributes accept a put
    // only when writable, with exactly one argument named DISPID_PROPERTYPUT. A get takes no
    // arguments and reads the set point.
    HRESULT invoke(DISPID id, WORD flags, const DISPPARAMS& params, VARIANT* result, UINT* arg_error) {
        // Positional arguments are those left after the named ones.
        const UINT positional = params.cArgs - params.cNamedArgs;
        if (id == dispid::device_attributes) {
            RETURN_HR_IF(DISP_E_MEMBERNOTFOUND, !(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)));
            RETURN_HR_IF(DISP_E_BADPARAMCOUNT, positional > 1);
            RETURN_HR_IF(DISP_E_PARAMNOTFOUND, params.cNamedArgs > 0);
            platform::com_ptr<IVsTangoAttributes> attributes;
            RETURN_IF_FAILED(new_attributes(device_, attributes.put()));
            if (positional == 0) {
                if (result) result->vt = VT_DISPATCH, result->pdispVal = attributes.detach();
                return S_OK;
            }
            platform::com_ptr<IVsTangoAttribute> item;
            RETURN_IF_FAILED(attributes->get_Item(params.rgvarg[0], item.put()));
            if (result) result->vt = VT_DISPATCH, result->pdispVal = item.detach();
            return S_OK;
        }
        const auto a = device_->attribute(id);
        RETURN_HR_IF(DISP_E_MEMBERNOTFOUND, !a);
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            // A read-only attribute has no put function.
            RETURN_HR_IF(DISP_E_MEMBERNOTFOUND, !a->is_writable());
            RETURN_HR_IF(DISP_E_BADPARAMCOUNT, params.cArgs != 1);
            RETURN_HR_IF(DISP_E_PARAMNOTFOUND,
                         params.cNamedArgs != 1 || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT);
            // The argument goes to the device as given.
            return device_->write(*a, params.rgvarg[0]);
        }
        RETURN_HR_IF(DISP_E_MEMBERNOTFOUND, !(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)));
        // An attribute takes no index: refused here, without asking the device.
        if (params.cArgs != 0) {
            if (arg_error) *arg_error = 0;
            return DISP_E_BADPARAMCOUNT;
        }
        platform::unique_variant value;
        RETURN_IF_FAILED(device_->read(*a, value_part::set_point, value));
        // With no result pointer, the value read is dropped when this call ends.
        if (result) value.release_to(result);
        return S_OK;
    }

    std::shared_ptr<device_state> device_;
    // Uses device_, so it has to stay declared after device_.
    platform::connection_point notify_point_{this, device_->notify};
};

}  // namespace

// The HRESULT comes back unchanged on success, when there is no EXCEPINFO, or when no error info
// is set. Otherwise the source and description fill EXCEPINFO, its scode keeps the original
// HRESULT, and DISP_E_EXCEPTION is returned.
HRESULT exception_of(HRESULT hr, EXCEPINFO* excep) noexcept {
    if (SUCCEEDED(hr) || !excep) return hr;
    platform::com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return hr;
    std::memset(excep, 0, sizeof *excep);
    (void)info->GetSource(&excep->bstrSource);
    (void)info->GetDescription(&excep->bstrDescription);
    excep->scode = hr;
    return DISP_E_EXCEPTION;
}

// The caller receives the only reference. On failure *out stays null.
HRESULT new_device(std::shared_ptr<device_state> device, IDispatch** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    try {
        *out = platform::make<CDevice>(std::move(device)).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace vstango
