// Looking up a value by its name: the property's browsing list first (the object's own words),
// then the constants of the property's enumeration type in the object's type information.
#include "setting_names.h"

#include "com_text.h"
#include "platform/typeinfo.h"

namespace acqmode {
namespace {

using platform::com_ptr;

// Asks the object for IPerPropertyBrowsing; an object without it gives false. Strings and cookies
// are paired by index, up to the shorter count, and the first text equal to name (case ignored)
// supplies the value through its cookie.
bool browsing_value(IDispatch* object, DISPID id, std::u16string_view name, VARIANT* out) {
    com_ptr<IPerPropertyBrowsing> browsing;
    if (FAILED(object->QueryInterface(uuidof<IPerPropertyBrowsing>(), browsing.put_void())) || !browsing) return false;
    CALPOLESTR strings{};
    CADWORD cookies{};
    if (FAILED(browsing->GetPredefinedStrings(id, &strings, &cookies))) return false;
    bool found = false;
    for (ULONG i = 0; i < strings.cElems && i < cookies.cElems; ++i) {
        if (!found && strings.pElems[i] && platform::equals_nocase(std::u16string_view(strings.pElems[i]), name))
            found = SUCCEEDED(browsing->GetPredefinedValue(id, cookies.pElems[i], out));
        // The loop keeps running after a match so that every returned string is freed, not only
        // those before it.
        CoTaskMemFree(strings.pElems[i]);
    }
    CoTaskMemFree(strings.pElems);
    CoTaskMemFree(cookies.pElems);
    return found;
}

// The enumeration a type description names, through pointers and aliases; null when it names none.
com_ptr<ITypeInfo> enumeration_of(ITypeInfo* info, const TYPEDESC* desc) {
    while (desc && desc->vt == VT_PTR) desc = desc->lptdesc;
    if (!desc || desc->vt != VT_USERDEFINED) return nullptr;
    com_ptr<ITypeInfo> scope(info);
    HREFTYPE ref_type = desc->hreftype;
    // At most 16 alias hops are followed, so a chain of aliases that loops ends in null instead of
    // spinning; alias A to alias B to enum C returns C on the third hop.
    for (int hops = 0; hops < 16; ++hops) {
        com_ptr<ITypeInfo> ref;
        if (FAILED(scope->GetRefTypeInfo(ref_type, ref.put())) || !ref) return nullptr;
        TYPEATTR* attr = nullptr;
        if (FAILED(ref->GetTypeAttr(&attr)) || !attr) return nullptr;
        const TYPEKIND kind = attr->typekind;
        const bool names_another = attr->tdescAlias.vt == VT_USERDEFINED;
        // Read before the attribute is released; it is used only when names_another is true.
        ref_type = attr->tdescAlias.hreftype;
        ref->ReleaseTypeAttr(attr);
        if (kind == TKIND_ENUM) return ref;
        if (kind != TKIND_ALIAS || !names_another) return nullptr;
        // The next hop resolves the aliased reference within the alias's own type information.
        scope = ref;
    }
    return nullptr;
}

bool enumeration_value(IDispatch* object, DISPID id, std::u16string_view name, VARIANT* out) {
    com_ptr<ITypeInfo> info;
    if (FAILED(object->GetTypeInfo(0, 0, info.put())) || !info) return false;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)) || !attr) return false;
    const WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    com_ptr<ITypeInfo> enumeration;
    // Stops at the first function with the property's id that yields an enumeration; a getter
    // carries the type in its return value, a putter in its last parameter.
    for (WORD f = 0; f < functions && !enumeration; ++f) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(f, &func)) || !func) continue;
        if (func->memid == id) {
            if (func->invkind == INVOKE_PROPERTYGET)
                enumeration = enumeration_of(info.get(), &func->elemdescFunc.tdesc);
            else if (func->invkind == INVOKE_PROPERTYPUT && func->cParams > 0)
                enumeration = enumeration_of(info.get(), &func->lprgelemdescParam[func->cParams - 1].tdesc);
        }
        info->ReleaseFuncDesc(func);
    }
    if (!enumeration || FAILED(enumeration->GetTypeAttr(&attr)) || !attr) return false;
    const WORD constants = attr->cVars;
    enumeration->ReleaseTypeAttr(attr);
    for (WORD v = 0; v < constants; ++v) {
        VARDESC* var = nullptr;
        if (FAILED(enumeration->GetVarDesc(v, &var)) || !var) continue;
        platform::unique_bstr constant;
        UINT got = 0;
        BSTR names[1] = {nullptr};
        bool found = false;
        // Only the first name, the constant's own, is asked for; constant owns the BSTR, so it is
        // freed on every path.
        if (SUCCEEDED(enumeration->GetNames(var->memid, names, 1, &got)) && got == 1) {
            constant.reset(names[0]);
            // Only constants that carry a value can match, and that value is copied into out.
            found = var->varkind == VAR_CONST && var->lpvarValue &&
                    platform::equals_nocase(platform::bstr_view(constant.get()), name) &&
                    SUCCEEDED(VariantCopy(out, var->lpvarValue));
        }
        enumeration->ReleaseVarDesc(var);
        if (found) return true;
    }
    return false;
}

}  // namespace

bool value_of_name(IAcquireSetting* setting, std::string_view name, VARIANT* out) {
    VariantInit(out);
    com_ptr<IDispatch> object;
    // The id starts at 0x7FFFFFFF, so an id still equal to it after get_PropertyID counts as not
    // bound, the same as a failed call or a missing object.
    LONG id = 0x7FFFFFFF;
    if (FAILED(setting->get_Object(object.put())) || !object || FAILED(setting->get_PropertyID(&id)) ||
        id == 0x7FFFFFFF)
        return false;
    std::u16string wide = utf16(name);
    // The enumeration constants are searched only when the browsing list finds nothing; out was
    // initialised above, so it starts empty.
    return browsing_value(object.get(), id, wide, out) || enumeration_value(object.get(), id, wide, out);
}

}  // namespace acqmode
