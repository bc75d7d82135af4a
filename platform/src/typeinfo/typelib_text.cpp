// The IDL-like text form of a type library.
#include "platform/typelib_text.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/strings.h"
#include "typeinfo/type_library.h"

namespace platform {
namespace {

std::string narrow(BSTR b) { return utf16_to_utf8(bstr_view(b)); }

std::string hex8(LONG v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
    return buf;
}

std::string guid_text(const GUID& g) {
    std::string s = to_string(g);
    return s.substr(1, s.size() - 2);
}

std::string quoted(std::u16string_view s) {
    std::string r = "\"";
    for (char c : utf16_to_utf8(s)) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

struct flag_name {
    unsigned bit;
    const char* name;
};

void add_flags(std::vector<std::string>& out, unsigned flags, std::initializer_list<flag_name> names) {
    for (auto& f : names)
        if (flags & f.bit) out.emplace_back(f.name);
}

std::string join(const std::vector<std::string>& parts) {
    std::string r;
    for (std::size_t i = 0; i < parts.size(); ++i) r += (i ? ", " : "") + parts[i];
    return r;
}

std::string type_name(ITypeInfo* ti) {
    unique_bstr name;
    throw_if_failed(ti->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr));
    return utf16_to_utf8(name.view());
}

std::string vt_name(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_CY: return "CURRENCY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_ERROR: return "SCODE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_DECIMAL: return "DECIMAL";
    case VT_I1: return "char";
    case VT_UI1: return "unsigned char";
    case VT_UI2: return "unsigned short";
    case VT_UI4: return "unsigned long";
    case VT_I8: return "int64";
    case VT_UI8: return "uint64";
    case VT_INT: return "int";
    case VT_UINT: return "unsigned int";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    case VT_LPSTR: return "LPSTR";
    case VT_LPWSTR: return "LPWSTR";
    default: return "VT_" + std::to_string(vt);
    }
}

std::string type_text(ITypeInfo* from, const TYPEDESC& t, int depth = 0) {
    if (depth > 16) return "...";
    switch (t.vt) {
    case VT_PTR: return type_text(from, *t.lptdesc, depth + 1) + "*";
    case VT_SAFEARRAY: return "SAFEARRAY(" + type_text(from, *t.lptdesc, depth + 1) + ")";
    case VT_USERDEFINED: {
        com_ptr<ITypeInfo> ref;
        if (FAILED(from->GetRefTypeInfo(t.hreftype, ref.put()))) return "?";
        return type_name(ref.get());
    }
    default: return vt_name(t.vt);
    }
}

std::string value_text(const VARIANT& v) {
    switch (v.vt) {
    case VT_I4: return std::to_string(v.lVal);
    case VT_UI4: return std::to_string(v.ulVal);
    case VT_I2: return std::to_string(v.iVal);
    case VT_BOOL: return std::to_string(v.boolVal);
    case VT_R8: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", v.dblVal);
        return buf;
    }
    case VT_BSTR: return quoted(bstr_view(v.bstrVal));
    default: {
        // Appended, not prepended to a temporary: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
        std::string text(1, '<');
        return text.append(vt_name(v.vt)).append(1, '>');
    }
    }
}

std::string type_flags(const TYPEATTR& a) {
    std::vector<std::string> parts{"uuid(" + guid_text(a.guid) + ")"};
    add_flags(parts, a.wTypeFlags,
              {{TYPEFLAG_FAPPOBJECT, "appobject"},
               {TYPEFLAG_FLICENSED, "licensed"},
               {TYPEFLAG_FPREDECLID, "predeclid"},
               {TYPEFLAG_FHIDDEN, "hidden"},
               {TYPEFLAG_FCONTROL, "control"},
               {TYPEFLAG_FDUAL, "dual"},
               {TYPEFLAG_FNONEXTENSIBLE, "nonextensible"},
               {TYPEFLAG_FOLEAUTOMATION, "oleautomation"},
               {TYPEFLAG_FRESTRICTED, "restricted"},
               {TYPEFLAG_FAGGREGATABLE, "aggregatable"},
               {TYPEFLAG_FREPLACEABLE, "replaceable"},
               {TYPEFLAG_FDISPATCHABLE, "dispatchable"},
               {TYPEFLAG_FREVERSEBIND, "reversebind"},
               {TYPEFLAG_FPROXY, "proxy"}});
    if (a.typekind == TKIND_COCLASS && !(a.wTypeFlags & TYPEFLAG_FCANCREATE)) parts.emplace_back("noncreatable");
    return join(parts);
}

void help_attr(std::vector<std::string>& parts, BSTR help) {
    if (SysStringLen(help)) parts.push_back("helpstring(" + quoted(bstr_view(help)) + ")");
}

void print_func(std::string& out, ITypeInfo* ti, UINT index, const FUNCDESC& f, bool vtable) {
    std::vector<unique_bstr> owned;
    unique_bstr help;
    UINT n = 0;
    // Our own type information names each function apart; a property's get and put share
    // a DISPID, which is all GetNames and GetDocumentation go by.
    if (auto* own = dynamic_cast<typeinfo_detail::type_info_impl*>(ti); own && index < own->funcs_.size()) {
        for (auto& name : own->funcs_[index].names) owned.emplace_back(unique_bstr(name));
        n = static_cast<UINT>(owned.size());
        help = unique_bstr(own->funcs_[index].help);
    } else {
        BSTR names[64] = {};
        throw_if_failed(ti->GetNames(f.memid, names, 64, &n));
        for (UINT i = 0; i < n; ++i) owned.emplace_back(names[i]);
        (void)ti->GetDocumentation(f.memid, nullptr, help.put(), nullptr, nullptr);
    }

    std::vector<std::string> attrs{"id(" + hex8(f.memid) + ")"};
    if (f.invkind == INVOKE_PROPERTYGET) attrs.emplace_back("propget");
    if (f.invkind == INVOKE_PROPERTYPUT) attrs.emplace_back("propput");
    if (f.invkind == INVOKE_PROPERTYPUTREF) attrs.emplace_back("propputref");
    add_flags(attrs, f.wFuncFlags,
              {{FUNCFLAG_FRESTRICTED, "restricted"},
               {FUNCFLAG_FSOURCE, "source"},
               {FUNCFLAG_FBINDABLE, "bindable"},
               {FUNCFLAG_FREQUESTEDIT, "requestedit"},
               {FUNCFLAG_FDISPLAYBIND, "displaybind"},
               {FUNCFLAG_FDEFAULTBIND, "defaultbind"},
               {FUNCFLAG_FHIDDEN, "hidden"},
               {FUNCFLAG_FUSESGETLASTERROR, "usesgetlasterror"},
               {FUNCFLAG_FDEFAULTCOLLELEM, "defaultcollelem"},
               {FUNCFLAG_FUIDEFAULT, "uidefault"},
               {FUNCFLAG_FNONBROWSABLE, "nonbrowsable"},
               {FUNCFLAG_FREPLACEABLE, "replaceable"},
               {FUNCFLAG_FIMMEDIATEBIND, "immediatebind"}});
    help_attr(attrs, help.get());

    out += "        ";
    out += vtable ? "/* slot " + std::to_string(f.oVft / static_cast<int>(sizeof(void*))) + " */ " : "";
    out +=
        "[" + join(attrs) + "] " + type_text(ti, f.elemdescFunc.tdesc) + " " + (n ? narrow(owned[0].get()) : "?") + "(";
    for (SHORT p = 0; p < f.cParams; ++p) {
        const ELEMDESC& e = f.lprgelemdescParam[p];
        USHORT pf = e.paramdesc.wParamFlags;
        std::vector<std::string> pa;
        add_flags(pa, pf,
                  {{PARAMFLAG_FIN, "in"},
                   {PARAMFLAG_FOUT, "out"},
                   {PARAMFLAG_FLCID, "lcid"},
                   {PARAMFLAG_FRETVAL, "retval"},
                   {PARAMFLAG_FOPT, "optional"}});
        if ((pf & PARAMFLAG_FHASDEFAULT) && e.paramdesc.pparamdescex)
            pa.push_back("defaultvalue(" + value_text(e.paramdesc.pparamdescex->varDefaultValue) + ")");
        out += (p ? ", " : "");
        if (!pa.empty()) out.append(1, '[').append(join(pa)).append("] ");
        out += type_text(ti, e.tdesc) + " " + (static_cast<UINT>(p + 1) < n ? narrow(owned[p + 1].get()) : "arg");
    }
    out += ");\n";
}

void print_type(std::string& out, ITypeLib* lib, UINT index) {
    com_ptr<ITypeInfo> ti;
    throw_if_failed(lib->GetTypeInfo(index, ti.put()));
    TYPEATTR* pa = nullptr;
    throw_if_failed(ti->GetTypeAttr(&pa));
    TYPEATTR a = *pa;
    ti->ReleaseTypeAttr(pa);
    unique_bstr name, help;
    throw_if_failed(ti->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr));
    std::vector<std::string> attrs{type_flags(a)};
    help_attr(attrs, help.get());
    std::string n = utf16_to_utf8(name.view());

    // A dual is shown in its vtable form, which carries the slots.
    com_ptr<ITypeInfo> shown = ti;
    HREFTYPE h;
    if (a.typekind == TKIND_DISPATCH && (a.wTypeFlags & TYPEFLAG_FDUAL) &&
        SUCCEEDED(ti->GetRefTypeOfImplType(static_cast<UINT>(-1), &h))) {
        com_ptr<ITypeInfo> view;
        throw_if_failed(ti->GetRefTypeInfo(h, view.put()));
        shown = view;
        throw_if_failed(shown->GetTypeAttr(&pa));
        a = *pa;
        shown->ReleaseTypeAttr(pa);
    }

    out += "    [" + join(attrs) + "]\n";
    auto base_name = [&]() -> std::string {
        if (a.cImplTypes == 0) return "";
        throw_if_failed(shown->GetRefTypeOfImplType(0, &h));
        com_ptr<ITypeInfo> base;
        throw_if_failed(shown->GetRefTypeInfo(h, base.put()));
        return " : " + type_name(base.get());
    };
    switch (a.typekind) {
    case TKIND_ENUM:
        out += "    typedef enum " + n + " {\n";
        for (WORD i = 0; i < a.cVars; ++i) {
            VARDESC* v = nullptr;
            throw_if_failed(ti->GetVarDesc(i, &v));
            unique_bstr vn;
            throw_if_failed(ti->GetDocumentation(v->memid, vn.put(), nullptr, nullptr, nullptr));
            out += "        " + utf16_to_utf8(vn.view()) + " = " + (v->lpvarValue ? value_text(*v->lpvarValue) : "?") +
                   ",\n";
            ti->ReleaseVarDesc(v);
        }
        out += "    } " + n + ";\n\n";
        return;
    case TKIND_ALIAS: out += "    typedef " + type_text(ti.get(), a.tdescAlias) + " " + n + ";\n\n"; return;
    case TKIND_COCLASS:
        out += "    coclass " + n + " {\n";
        for (WORD i = 0; i < a.cImplTypes; ++i) {
            INT flags = 0;
            throw_if_failed(ti->GetImplTypeFlags(i, &flags));
            throw_if_failed(ti->GetRefTypeOfImplType(i, &h));
            com_ptr<ITypeInfo> impl;
            throw_if_failed(ti->GetRefTypeInfo(h, impl.put()));
            TYPEATTR* ia = nullptr;
            throw_if_failed(impl->GetTypeAttr(&ia));
            bool disp = ia->typekind == TKIND_DISPATCH && !(ia->wTypeFlags & TYPEFLAG_FDUAL);
            impl->ReleaseTypeAttr(ia);
            std::vector<std::string> fl;
            add_flags(fl, static_cast<unsigned>(flags),
                      {{IMPLTYPEFLAG_FDEFAULT, "default"},
                       {IMPLTYPEFLAG_FSOURCE, "source"},
                       {IMPLTYPEFLAG_FRESTRICTED, "restricted"},
                       {IMPLTYPEFLAG_FDEFAULTVTABLE, "defaultvtable"}});
            out += "        ";
            if (!fl.empty()) out.append(1, '[').append(join(fl)).append("] ");
            out.append(disp ? "dispinterface " : "interface ").append(type_name(impl.get())).append(";\n");
        }
        out += "    };\n\n";
        return;
    case TKIND_INTERFACE:
    case TKIND_DISPATCH: {
        const bool vtable = a.typekind == TKIND_INTERFACE;
        out +=
            std::string("    ") + (vtable ? "interface " : "dispinterface ") + n + (vtable ? base_name() : "") + " {\n";
        if (!vtable) out += "    methods:\n";
        for (WORD i = 0; i < a.cFuncs; ++i) {
            FUNCDESC* f = nullptr;
            throw_if_failed(shown->GetFuncDesc(i, &f));
            print_func(out, shown.get(), i, *f, vtable);
            shown->ReleaseFuncDesc(f);
        }
        out += "    };\n\n";
        return;
    }
    default: out += "    /* " + n + ": type kind " + std::to_string(a.typekind) + " */\n\n"; return;
    }
}

}  // namespace

std::string type_library_text(ITypeLib* lib) {
    if (!lib) throw hresult_error(E_POINTER);
    TLIBATTR* pa = nullptr;
    throw_if_failed(lib->GetLibAttr(&pa));
    TLIBATTR a = *pa;
    lib->ReleaseTLibAttr(pa);
    unique_bstr name, help;
    throw_if_failed(lib->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr));
    std::vector<std::string> attrs{"uuid(" + guid_text(a.guid) + ")",
                                   "version(" + std::to_string(a.wMajorVerNum) + "." + std::to_string(a.wMinorVerNum) +
                                       ")",
                                   "lcid(" + std::to_string(a.lcid) + ")"};
    add_flags(attrs, a.wLibFlags,
              {{LIBFLAG_FRESTRICTED, "restricted"}, {LIBFLAG_FCONTROL, "control"}, {LIBFLAG_FHIDDEN, "hidden"}});
    help_attr(attrs, help.get());
    std::string out = "[\n";
    for (std::size_t i = 0; i < attrs.size(); ++i) out += "    " + attrs[i] + (i + 1 < attrs.size() ? ",\n" : "\n");
    out += "]\nlibrary " + utf16_to_utf8(name.view()) + "\n{\n";
    UINT n = lib->GetTypeInfoCount();
    for (UINT i = 0; i < n; ++i) print_type(out, lib, i);
    out += "};\n";
    return out;
}

}  // namespace platform
