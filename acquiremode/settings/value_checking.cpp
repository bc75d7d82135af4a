#include "settings/value_checking.h"

#include <memory>
#include <vector>

#include "host/dispatch_driver.h"
#include "platform/guard.h"
#include "settings/predefined_values.h"

namespace acquiremode {
namespace {

// How many pointer and alias steps a type description may take before it counts as unusable
// (a malformed library could make them circular).
constexpr int k_max_type_depth = 64;

bool plain_vartype(VARTYPE vt) noexcept {
    switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}

// The referenced type of a VT_USERDEFINED description, with its attributes.
struct referenced_type {
    platform::com_ptr<ITypeInfo> info;
    TYPEATTR* attr = nullptr;
    referenced_type() = default;
    referenced_type(const referenced_type&) = delete;
    referenced_type& operator=(const referenced_type&) = delete;
    ~referenced_type() {
        if (attr) info->ReleaseTypeAttr(attr);
    }
    [[nodiscard]] HRESULT load(ITypeInfo* from, HREFTYPE ref) noexcept {
        RETURN_IF_FAILED(from->GetRefTypeInfo(ref, info.put()));
        RETURN_HR_IF_NULL(E_FAIL, info.get());
        RETURN_IF_FAILED(info->GetTypeAttr(&attr));
        RETURN_HR_IF_NULL(E_FAIL, attr);
        return S_OK;
    }
};

enum class check_path { plain, boolean, enumeration, generic };

check_path path_of(PropertyKind kind) noexcept {
    switch (kind) {
    case PropertyKind::Other: return check_path::generic;
    case PropertyKind::Boolean: return check_path::boolean;
    case PropertyKind::Enumeration: return check_path::enumeration;
    default: return check_path::plain;  // Plain, Color, Font, Picture
    }
}

// The type a value of a plain-path property is converted to. The colour, font and picture
// kinds end on VT_USERDEFINED, which no conversion produces: a colour takes a number (a
// negative 32-bit number too, as scripts write the high colours), a font or a picture an object.
HRESULT convert_for_check(const VARIANT& value, VARTYPE target, PropertyKind kind) noexcept {
    platform::unique_variant converted;
    if (kind == PropertyKind::Color) {
        if (SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_UI4))) return S_OK;
        return VariantChangeType(&converted, &value, 0, VT_I4);
    }
    if (kind == PropertyKind::Font || kind == PropertyKind::Picture)
        return VariantChangeType(&converted, &value, 0, VT_DISPATCH);
    return VariantChangeType(&converted, &value, 0, target);
}

HRESULT text_of(const VARIANT& value, BSTR* display) noexcept {
    platform::unique_variant text;
    RETURN_IF_FAILED(VariantChangeType(&text, &value, 0, VT_BSTR));
    *display = text.bstrVal;  // handed over: the variant no longer owns it
    text.vt = VT_EMPTY;
    return S_OK;
}

}  // namespace

PropertyKind ClassifyPropertyType(ITypeInfo* info, const TYPEDESC* desc, VARTYPE* vt) noexcept try {
    // An alias's description (and every reference it makes) belongs to the alias's own type
    // information, whose attributes must stay alive while the walk goes on through them.
    std::vector<std::unique_ptr<referenced_type>> aliases;
    ITypeInfo* current = info;
    for (int depth = 0; desc && depth < k_max_type_depth; ++depth) {
        if (vt) *vt = desc->vt;
        if (desc->vt == VT_PTR) {
            desc = desc->lptdesc;
            continue;
        }
        if (plain_vartype(desc->vt)) return PropertyKind::Plain;
        if (desc->vt == VT_BOOL) return PropertyKind::Boolean;
        if (desc->vt != VT_USERDEFINED || !current) return PropertyKind::Other;

        auto ref = std::make_unique<referenced_type>();
        if (FAILED(ref->load(current, desc->hreftype))) return PropertyKind::Other;
        switch (ref->attr->typekind) {
        case TKIND_ENUM: return ref->attr->guid == GUID_OLE_COLOR ? PropertyKind::Color : PropertyKind::Enumeration;
        case TKIND_DISPATCH:
            if (ref->attr->guid == IID_IFontDisp) return PropertyKind::Font;
            if (ref->attr->guid == IID_IPictureDisp) return PropertyKind::Picture;
            return PropertyKind::Other;
        case TKIND_ALIAS:
            if (ref->attr->guid == GUID_OLE_COLOR) return PropertyKind::Color;
            current = ref->info.get();
            desc = &ref->attr->tdescAlias;
            aliases.push_back(std::move(ref));
            continue;
        default: return PropertyKind::Other;
        }
    }
    return PropertyKind::Other;
} catch (...) {
    return PropertyKind::Other;
}

namespace {

// The property get of the bound DISPID, looked for from the last description to the first.
// Null with the status to answer when there is none.
FUNCDESC* find_property_get(ITypeInfo* info, DISPID property_id, HRESULT& status) {
    TYPEATTR* attr = nullptr;
    status = info->GetTypeAttr(&attr);
    if (FAILED(status)) return nullptr;
    const UINT funcs = attr->cFuncs;
    info->ReleaseTypeAttr(attr);

    status = S_OK;
    for (UINT i = funcs; i-- > 0;) {
        FUNCDESC* candidate = nullptr;
        status = info->GetFuncDesc(i, &candidate);
        if (FAILED(status)) return nullptr;
        if (candidate->invkind == INVOKE_PROPERTYGET && candidate->memid == property_id) return candidate;
        info->ReleaseFuncDesc(candidate);
    }
    // No get function: the value is accepted, with no display text.
    FUNCDESC* none = nullptr;
    status = info->GetFuncDesc(funcs, &none);
    if (SUCCEEDED(status)) {
        info->ReleaseFuncDesc(none);
        status = TYPE_E_ELEMENTNOTFOUND;
    }
    return nullptr;
}

struct property_path {
    check_path path = check_path::generic;
    VARTYPE target = VT_EMPTY;
    PropertyKind kind = PropertyKind::Plain;
};

// How values of the property whose get is `func` are checked, from its return type.
property_path path_of_property(ITypeInfo* info, const FUNCDESC* func) {
    property_path p;
    p.target = func->elemdescFunc.tdesc.vt;
    if (plain_vartype(p.target)) {
        p.path = check_path::plain;
    } else if (p.target == VT_BOOL) {
        p.path = check_path::boolean;
    } else if (p.target == VT_PTR) {
        p.kind = ClassifyPropertyType(info, &func->elemdescFunc.tdesc, &p.target);
        p.path = path_of(p.kind);
    } else if (p.target == VT_USERDEFINED) {
        referenced_type ref;
        if (SUCCEEDED(ref.load(info, func->elemdescFunc.tdesc.hreftype))) {
            switch (ref.attr->typekind) {
            case TKIND_ENUM:
                p.kind = ref.attr->guid == GUID_OLE_COLOR ? PropertyKind::Color : PropertyKind::Enumeration;
                p.path = path_of(p.kind);
                break;
            case TKIND_DISPATCH:
                if (ref.attr->guid == IID_IFontDisp) p.kind = PropertyKind::Font;
                else if (ref.attr->guid == IID_IPictureDisp) p.kind = PropertyKind::Picture;
                else p.kind = PropertyKind::Other;
                p.path = path_of(p.kind);
                break;
            case TKIND_ALIAS:
                if (ref.attr->guid == GUID_OLE_COLOR) {
                    p.kind = PropertyKind::Color;
                } else {
                    p.kind = ClassifyPropertyType(ref.info.get(), &ref.attr->tdescAlias, &p.target);
                }
                p.path = path_of(p.kind);
                break;
            default: break;
            }
        }
    }
    return p;
}

// The paths that need nothing but the value: the check and the text of plain, boolean and
// generic properties.
HRESULT check_without_host(check_path path, VARTYPE target, PropertyKind kind, const VARIANT& value, BSTR* display) {
    switch (path) {
    case check_path::generic:
        // Anything is accepted; the text is shown when the value has one.
        (void)text_of(value, display);
        return S_OK;
    case check_path::plain:
        if (FAILED(convert_for_check(value, target, kind))) return E_VALUE_NOT_CONVERTIBLE;
        // The text is that of the value as given, not of the converted value: 3.7 stored for
        // a whole-number property shows as 3.7.
        if (FAILED(text_of(value, display))) return E_NO_DISPLAY_TEXT;
        return S_OK;
    case check_path::boolean: {
        platform::unique_variant flag;
        if (FAILED(VariantChangeType(&flag, &value, 0, VT_BOOL))) return E_VALUE_NOT_CONVERTIBLE;
        *display = SysAllocString(flag.boolVal ? u"True" : u"False");
        return *display ? S_OK : E_OUTOFMEMORY;
    }
    case check_path::enumeration: break;
    }
    return E_UNEXPECTED;
}

HRESULT check_by_type(CMipDispatchDriver& bound, DISPID property_id, const VARIANT& value, BSTR* display) {
    platform::com_ptr<ITypeInfo> info;
    RETURN_IF_FAILED(bound.GetTypeInfo(0, 0, info.put()));
    RETURN_HR_IF_NULL(E_FAIL, info.get());
    HRESULT status = S_OK;
    FUNCDESC* func = find_property_get(info.get(), property_id, status);
    if (!func) return status;
    struct release_func {
        ITypeInfo* info;
        FUNCDESC* func;
        ~release_func() { info->ReleaseFuncDesc(func); }
    } release{info.get(), func};

    const property_path p = path_of_property(info.get(), func);
    if (p.path != check_path::enumeration) return check_without_host(p.path, p.target, p.kind, value, display);

    auto list = platform::make<CPredefinedValues>();
    if (FAILED(list->InitFromObject(bound, property_id)) && FAILED(list->InitFromTypeInfo(info.get(), func)))
        return E_VALUE_NOT_IN_LIST;
    LONG position = -1;
    if (list->FindValue(&value, &position) != S_OK) return E_VALUE_NOT_IN_LIST;
    BSTR text = nullptr;
    RETURN_IF_FAILED(list->GetString(position, &text));
    *display = text;
    return S_OK;
}

// What the type information says of the property, for the rule kept per bind.
value_rule read_rule(CMipDispatchDriver& bound, DISPID property_id) {
    value_rule rule;
    rule.from = value_rule::source::host;
    platform::com_ptr<IMipParameter> parameter;
    if (SUCCEEDED(bound.QueryInterface(uuidof<IMipParameter>(), reinterpret_cast<void**>(parameter.put()))) &&
        parameter)
        return rule;
    platform::com_ptr<ITypeInfo> info;
    if (FAILED(bound.GetTypeInfo(0, 0, info.put())) || !info) return rule;
    HRESULT status = S_OK;
    FUNCDESC* func = find_property_get(info.get(), property_id, status);
    if (!func) return rule;
    const property_path p = path_of_property(info.get(), func);
    info->ReleaseFuncDesc(func);
    switch (p.path) {
    case check_path::plain: rule.from = value_rule::source::plain; break;
    case check_path::boolean: rule.from = value_rule::source::boolean; break;
    case check_path::generic: rule.from = value_rule::source::generic; break;
    case check_path::enumeration: return rule;  // the allowed values are the host's, read for each value
    }
    rule.target = p.target;
    rule.kind = p.kind;
    return rule;
}

}  // namespace

HRESULT UpdateDisplayString(CMipDispatchDriver& bound, DISPID property_id, const VARIANT& value, BSTR* display) noexcept
    try {
    RETURN_HR_IF_NULL(E_POINTER, display);
    SysFreeString(*display);
    *display = nullptr;
    if (!bound) return E_NO_BOUND_OBJECT;

    // A host parameter checks and formats its values itself; its status is the answer.
    platform::com_ptr<IMipParameter> parameter;
    if (SUCCEEDED(bound.QueryInterface(uuidof<IMipParameter>(), reinterpret_cast<void**>(parameter.put()))) &&
        parameter) {
        return platform::guarded_call([&] { return parameter->FormatValue(value, display); });
    }

    // The type information and the allowed values are the host's: read them under the guard.
    return platform::guarded_call([&] { return check_by_type(bound, property_id, value, display); });
} catch (...) {
    return E_FAIL;
}

value_rule ReadValueRule(CMipDispatchDriver& bound, DISPID property_id) noexcept {
    value_rule rule;
    rule.from = value_rule::source::host;
    if (!bound) return rule;
    value_rule read;
    if (SUCCEEDED(platform::guarded_call([&] {
            read = read_rule(bound, property_id);
            return S_OK;
        })))
        rule = read;
    return rule;
}

HRESULT UpdateDisplayString(CMipDispatchDriver& bound, DISPID property_id, value_rule& rule, const VARIANT& value,
                            BSTR* display) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, display);
    if (rule.from == value_rule::source::unread) rule = ReadValueRule(bound, property_id);
    if (rule.from == value_rule::source::host || !bound) return UpdateDisplayString(bound, property_id, value, display);

    SysFreeString(*display);
    *display = nullptr;
    const check_path path = rule.from == value_rule::source::plain     ? check_path::plain
                            : rule.from == value_rule::source::boolean ? check_path::boolean
                                                                       : check_path::generic;
    if (MayCallAnObject(value))
        return platform::guarded_call([&] { return check_without_host(path, rule.target, rule.kind, value, display); });
    return check_without_host(path, rule.target, rule.kind, value, display);
} catch (...) {
    return E_FAIL;
}

}  // namespace acquiremode
