// type_library_builder: collects type definitions, then compiles them into a type_library.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "platform/dual.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/vartype_size.h"
#include "typeinfo/standard_members.h"
#include "typeinfo/type_library.h"

namespace platform {

// ---- type_def ---------------------------------------------------------------------------

type_def& type_def::help(std::u16string_view text, DWORD context) {
    help_ = text;
    help_context_ = context;
    return *this;
}
type_def& type_def::flags(WORD typeflags) {
    flags_ |= typeflags;
    return *this;
}
type_def& type_def::base(type_spec t) {
    if (kind_ != TKIND_INTERFACE) misuse_.push_back("base() applies to interfaces");
    base_ = std::move(t);
    return *this;
}
type_def& type_def::dual() {
    if (kind_ != TKIND_INTERFACE) misuse_.push_back("dual() applies to interfaces");
    flags_ |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
    return *this;
}
type_def& type_def::function(func_spec f) {
    if (kind_ != TKIND_INTERFACE && kind_ != TKIND_DISPATCH) misuse_.push_back("function() applies to interfaces");
    funcs_.push_back(std::move(f));
    return *this;
}
type_def& type_def::constant(std::u16string_view name, LONG value, WORD varflags) {
    if (kind_ != TKIND_ENUM) misuse_.push_back("constant() applies to enumerations");
    constants_.push_back({std::u16string(name), value, varflags, {}});
    return *this;
}
type_def& type_def::implements(type_spec t, INT impltypeflags) {
    if (kind_ != TKIND_COCLASS) misuse_.push_back("implements() applies to coclasses");
    impls_.push_back({std::move(t), impltypeflags});
    return *this;
}

// ---- type_library_builder ------------------------------------------------------------------

type_library_builder::type_library_builder(std::u16string_view name, const GUID& libid, WORD major, WORD minor)
    : name_(name), libid_(libid), major_(major), minor_(minor) {}
type_library_builder::~type_library_builder() = default;

type_library_builder& type_library_builder::help(std::u16string_view text, DWORD context) {
    help_ = text;
    help_context_ = context;
    return *this;
}
type_library_builder& type_library_builder::help_file(std::u16string_view file) {
    help_file_ = file;
    return *this;
}
type_library_builder& type_library_builder::lcid(LCID id) {
    lcid_ = id;
    return *this;
}
type_library_builder& type_library_builder::lib_flags(WORD flags) {
    lib_flags_ = flags;
    return *this;
}
type_library_builder& type_library_builder::import(ITypeLib* lib) {
    if (lib) imports_.emplace_back(lib);
    return *this;
}
type_library_builder& type_library_builder::allow_unresolved() {
    allow_unresolved_ = true;
    return *this;
}

type_def& type_library_builder::add(TYPEKIND kind, std::u16string_view name, const GUID& guid) {
    type_def& t = types_.emplace_back();
    t.kind_ = kind;
    t.name_ = name;
    t.guid_ = guid;
    return t;
}
type_def& type_library_builder::add_interface(std::u16string_view name, const GUID& iid) {
    return add(TKIND_INTERFACE, name, iid);
}
type_def& type_library_builder::add_dispinterface(std::u16string_view name, const GUID& diid) {
    return add(TKIND_DISPATCH, name, diid);
}
type_def& type_library_builder::add_enum(std::u16string_view name, const GUID& guid) {
    return add(TKIND_ENUM, name, guid);
}
type_def& type_library_builder::add_alias(std::u16string_view name, const GUID& guid, type_spec aliased) {
    type_def& t = add(TKIND_ALIAS, name, guid);
    t.alias_of_ = std::move(aliased);
    return t;
}
type_def& type_library_builder::add_coclass(std::u16string_view name, const CLSID& clsid) {
    return add(TKIND_COCLASS, name, clsid);
}
type_def& type_library_builder::add_dual(const interface_description& d) {
    type_def& t = add(TKIND_INTERFACE, d.name, d.iid);
    t.dual();
    t.flags(d.flags);
    t.help(d.help);
    t.base(type_spec::ref(d.base_iid));
    for (auto& f : d.funcs) t.funcs_.push_back(f);
    t.description_ = &d;
    if (!d.error.empty()) t.misuse_.push_back(d.error);
    return t;
}

// ---- compilation ---------------------------------------------------------------------------

namespace {
std::string narrow(std::u16string_view s) { return utf16_to_utf8(s); }

// The size of an alias: its target's own, or 8 for what has none of its own (a pointer, a record).
ULONG size_of_vt(VARTYPE vt) {
    const ULONG size = vartype_size(vt);
    return size ? size : 8;
}

}  // namespace

void default_value_to_variant(const default_value& d, VARIANT& v) {
    VariantInit(&v);
    if (auto* l = std::get_if<LONG>(&d)) {
        v.vt = VT_I4;
        v.lVal = *l;
    } else if (auto* r = std::get_if<double>(&d)) {
        v.vt = VT_R8;
        v.dblVal = *r;
    } else if (auto* s = std::get_if<std::u16string>(&d)) {
        BSTR b = SysAllocStringLen(s->data(), static_cast<UINT>(s->size()));
        if (!b) throw std::bad_alloc();
        v.vt = VT_BSTR;
        v.bstrVal = b;
    } else if (auto* b = std::get_if<bool>(&d)) {
        v.vt = VT_BOOL;
        v.boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE;
    }
}

struct typelib_compiler {
    using impl = typeinfo_detail::type_info_impl;
    using library = typeinfo_detail::type_library;

    typelib_compiler(type_library_builder& builder, library* target) : b(builder), lib(target) {}

    type_library_builder& b;
    library* lib;
    std::string error;
    HRESULT failure = S_OK;

    struct slot_info {
        int total = -1;  // vtable slots of the interface including its bases
        bool visiting = false;
    };
    std::vector<impl*> primary;  // parallel to b.types_
    std::vector<impl*> vtable_view;
    std::map<std::u16string, impl*> by_name;  // upper-cased
    std::unordered_map<GUID, impl*> by_guid;
    std::map<std::u16string, com_ptr<ITypeInfo>> imported_by_name;
    std::vector<slot_info> slots;
    std::unordered_map<const ITypeInfo*, HREFTYPE> hrefs;

    HRESULT fail(HRESULT hr, std::string message) {
        if (SUCCEEDED(failure)) {
            failure = hr;
            error = std::move(message);
        }
        return hr;
    }

    std::string where(const type_def& t) { return "type '" + narrow(t.name_) + "'"; }

    HREFTYPE href_for(ITypeInfo* t) {
        auto it = hrefs.find(t);
        if (it != hrefs.end()) return it->second;
        HREFTYPE h = static_cast<HREFTYPE>(lib->refs_.size());
        lib->refs_.push_back(t);
        hrefs.emplace(t, h);
        return h;
    }

    // A referenced type, local first; imported types are held by the library.
    ITypeInfo* find(const type_spec& t) {
        if (t.by_name()) {
            auto it = by_name.find(upper(t.name()));
            if (it != by_name.end()) return it->second;
            auto im = imported_by_name.find(upper(t.name()));
            if (im != imported_by_name.end()) return hold(im->second);
            return nullptr;
        }
        auto it = by_guid.find(t.guid());
        if (it != by_guid.end()) return it->second;
        for (auto& l : lib->imports_) {
            com_ptr<ITypeInfo> ti;
            if (SUCCEEDED(l->GetTypeInfoOfGuid(t.guid(), ti.put()))) return hold(ti);
        }
        return nullptr;
    }
    ITypeInfo* hold(const com_ptr<ITypeInfo>& ti) {
        for (auto& h : lib->held_)
            if (h.get() == ti.get()) return h.get();
        lib->held_.push_back(ti);
        return ti.get();
    }
    std::string describe(const type_spec& t) {
        if (!t.by_name()) return to_string(t.guid());
        // Appended, not prepended to a temporary: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
        std::string quoted(1, '\'');
        return quoted.append(narrow(t.name())).append(1, '\'');
    }

    HRESULT to_typedesc(const type_spec& t, TYPEDESC& out, const std::string& context) {
        out = TYPEDESC{};
        if (t.empty()) return fail(E_INVALIDARG, context + " has no type");
        switch (t.vt()) {
        case VT_USERDEFINED: {
            ITypeInfo* target = find(t);
            if (!target) {
                if (b.allow_unresolved_ && t.fallback() != VT_EMPTY) {
                    out.vt = t.fallback();
                    return S_OK;
                }
                return fail(TYPE_E_UNDEFINEDTYPE, context + " refers to " + describe(t) + ", which is not defined");
            }
            out.vt = VT_USERDEFINED;
            out.hreftype = href_for(target);
            return S_OK;
        }
        case VT_PTR:
        case VT_SAFEARRAY: {
            const type_spec* e = t.element();
            if (!e) return fail(E_INVALIDARG, context + " has a pointer or array type without element");
            // A pointer to an interface nobody defined stands for the fallback object type.
            if (t.vt() == VT_PTR && e->vt() == VT_USERDEFINED && b.allow_unresolved_ &&
                (e->fallback() == VT_DISPATCH || e->fallback() == VT_UNKNOWN) && !find(*e)) {
                out.vt = e->fallback();
                return S_OK;
            }
            TYPEDESC& inner = lib->typedescs_.emplace_back();
            RETURN_IF_FAILED(to_typedesc(*e, inner, context));
            out.vt = t.vt();
            out.lptdesc = &inner;
            return S_OK;
        }
        default: out.vt = t.vt(); return S_OK;
        }
    }

    bool is_dual(const type_def& t) { return t.kind_ == TKIND_INTERFACE && (t.flags_ & TYPEFLAG_FDUAL); }

    // The base of an interface: none for IUnknown itself.
    bool has_base(const type_def& t) { return t.guid_ != IID_IUnknown; }
    type_spec base_of(const type_def& t) {
        if (!t.base_.empty()) return t.base_;
        return type_spec::ref(is_dual(t) ? IID_IDispatch : IID_IUnknown);
    }

    // Vtable slots of the base interface of t.
    HRESULT base_slots(std::size_t i, int& out) {
        const type_def& t = b.types_[i];
        out = 0;
        if (!has_base(t)) return S_OK;
        type_spec base = base_of(t);
        {
            // Local bases: computed from their own definitions.
            ITypeInfo* target = find(base);
            if (!target)
                return fail(TYPE_E_UNDEFINEDTYPE,
                            where(t) + " derives from " + describe(base) + ", which is not defined");
            for (std::size_t j = 0; j < primary.size(); ++j)
                if (primary[j] == target || vtable_view[j] == target) {
                    if (b.types_[j].kind_ != TKIND_INTERFACE)
                        return fail(TYPE_E_WRONGTYPEKIND, where(t) + " derives from a type that is not an interface");
                    int total = 0;
                    RETURN_IF_FAILED(total_slots(j, total));
                    out = total;
                    return S_OK;
                }
            // Imported: read the vtable size, through the vtable view of a dual.
            com_ptr<ITypeInfo> ti(target);
            TYPEATTR* a = nullptr;
            RETURN_IF_FAILED(ti->GetTypeAttr(&a));
            TYPEKIND kind = a->typekind;
            WORD vft = a->cbSizeVft;
            ti->ReleaseTypeAttr(a);
            if (kind == TKIND_DISPATCH) {
                HREFTYPE h;
                com_ptr<ITypeInfo> view;
                if (SUCCEEDED(ti->GetRefTypeOfImplType(static_cast<UINT>(-1), &h)) &&
                    SUCCEEDED(ti->GetRefTypeInfo(h, view.put())) && SUCCEEDED(view->GetTypeAttr(&a))) {
                    vft = a->cbSizeVft;
                    view->ReleaseTypeAttr(a);
                }
            } else if (kind != TKIND_INTERFACE) {
                return fail(TYPE_E_WRONGTYPEKIND, where(t) + " derives from a type that is not an interface");
            }
            out = vft / static_cast<int>(sizeof(void*));
        }
        return S_OK;
    }

    HRESULT total_slots(std::size_t i, int& out) {
        slot_info& s = slots[i];
        if (s.total >= 0) {
            out = s.total;
            return S_OK;
        }
        if (s.visiting) return fail(TYPE_E_CIRCULARTYPE, where(b.types_[i]) + " derives from itself");
        s.visiting = true;
        int base = 0;
        HRESULT hr = base_slots(i, base);
        s.visiting = false;
        RETURN_IF_FAILED(hr);
        s.total = base + static_cast<int>(b.types_[i].funcs_.size());
        out = s.total;
        return S_OK;
    }

    // Members of the bases of a dual that lie between IDispatch and it, with their slots.
    void base_chain(const type_def& t, std::vector<std::pair<const func_spec*, int>>& out, int depth = 0) {
        if (depth > 64) return;
        type_spec base = base_of(t);
        ITypeInfo* target = find(base);
        for (std::size_t j = 0; j < b.types_.size(); ++j)
            if (target && (primary[j] == target || vtable_view[j] == target) && b.types_[j].kind_ == TKIND_INTERFACE) {
                const type_def& bt = b.types_[j];
                if (!is_dual(bt)) return;
                base_chain(bt, out, depth + 1);
                int first = slots[j].total - static_cast<int>(bt.funcs_.size());
                for (std::size_t k = 0; k < bt.funcs_.size(); ++k)
                    out.emplace_back(&bt.funcs_[k], first + static_cast<int>(k));
                return;
            }
        // A base declared in C++ but defined in another library: its declaration has the members.
        if (t.description_ && t.description_->base) {
            std::vector<const interface_description*> chain;
            for (auto* d = t.description_->base; d; d = d->base) chain.insert(chain.begin(), d);
            for (auto* d : chain)
                for (std::size_t k = 0; k < d->funcs.size(); ++k)
                    out.emplace_back(&d->funcs[k], d->first_slot + static_cast<int>(k));
        }
    }

    HRESULT add_param(impl& ti, typeinfo_detail::built_func& bf, const param_spec& p, const std::string& context) {
        ELEMDESC& e = bf.params.emplace_back();
        e = ELEMDESC{};
        RETURN_IF_FAILED(to_typedesc(p.type, e.tdesc, context + " parameter '" + narrow(p.name) + "'"));
        e.paramdesc.wParamFlags = p.flags;
        if (p.flags & PARAMFLAG_FHASDEFAULT) {
            PARAMDESCEX& x = lib->defaults_.emplace_back();
            x.cBytes = sizeof(PARAMDESCEX);
            default_value_to_variant(p.def, x.varDefaultValue);
            e.paramdesc.pparamdescex = &x;
        }
        bf.names.push_back(p.name);
        return S_OK;
    }

    // One member as a vtable view or a dispatch view describes it.
    HRESULT add_func(impl& ti, const func_spec& f, int slot, FUNCKIND kind, bool dispatch_form) {
        auto& bf = ti.funcs_.emplace_back();
        std::string context = "member '" + narrow(f.name) + "' of '" + narrow(ti.name_) + "'";
        bf.names.push_back(f.name);
        bf.help = f.help;
        bf.help_context = f.help_context;
        type_spec result = f.result.empty() ? type_spec::of(VT_HRESULT) : f.result;
        // The dispatch form drops the HRESULT: [retval] becomes the result, [lcid] is supplied by the caller.
        const bool to_dispatch = dispatch_form && result.vt() == VT_HRESULT;
        bf.params.reserve(f.params.size());
        for (auto& p : f.params) {
            if (to_dispatch && (p.flags & PARAMFLAG_FLCID)) continue;
            if (to_dispatch && (p.flags & PARAMFLAG_FRETVAL)) {
                result = (p.type.vt() == VT_PTR && p.type.element()) ? *p.type.element() : p.type;
                if (result.empty()) return fail(E_INVALIDARG, context + " has an untyped [retval]");
                continue;
            }
            RETURN_IF_FAILED(add_param(ti, bf, p, context));
        }
        if (to_dispatch && result.vt() == VT_HRESULT) result = type_spec::of(VT_VOID);
        FUNCDESC& d = bf.desc;
        d.memid = f.memid;
        d.funckind = kind;
        d.invkind = f.invkind;
        d.callconv = CC_STDCALL;
        d.cParams = static_cast<SHORT>(bf.params.size());
        d.cParamsOpt = 0;
        for (auto& e : bf.params)
            if ((e.paramdesc.wParamFlags & PARAMFLAG_FOPT) && !(e.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT))
                ++d.cParamsOpt;
        d.oVft = static_cast<SHORT>(slot * static_cast<int>(sizeof(void*)));
        d.wFuncFlags = f.flags;
        d.lprgelemdescParam = bf.params.empty() ? nullptr : bf.params.data();
        RETURN_IF_FAILED(to_typedesc(result, d.elemdescFunc.tdesc, context + " result"));
        return S_OK;
    }

    HRESULT check_ids(const impl& ti) {
        for (std::size_t i = 0; i < ti.funcs_.size(); ++i)
            for (std::size_t j = i + 1; j < ti.funcs_.size(); ++j)
                if (ti.funcs_[i].desc.memid == ti.funcs_[j].desc.memid &&
                    ti.funcs_[i].desc.invkind == ti.funcs_[j].desc.invkind)
                    return fail(TYPE_E_DUPLICATEID, "members '" + narrow(ti.funcs_[i].names[0]) + "' and '" +
                                                        narrow(ti.funcs_[j].names[0]) + "' of '" + narrow(ti.name_) +
                                                        "' share a DISPID and kind");
        return S_OK;
    }

    void fill_attr(impl& ti, const type_def& t, TYPEKIND kind) {
        TYPEATTR& a = ti.attr_;
        a.guid = t.guid_;
        a.lcid = b.lcid_;
        a.memidConstructor = MEMBERID_NIL;
        a.memidDestructor = MEMBERID_NIL;
        a.typekind = kind;
        a.cbSizeInstance = sizeof(void*);
        a.cbAlignment = sizeof(void*);
        a.wTypeFlags = t.flags_;
        a.wMajorVerNum = b.major_;
        a.wMinorVerNum = b.minor_;
    }

    HRESULT compile_interface(std::size_t i) {
        const type_def& t = b.types_[i];
        impl& view = is_dual(t) ? *vtable_view[i] : *primary[i];
        int total = 0, base = 0;
        RETURN_IF_FAILED(total_slots(i, total));
        base = total - static_cast<int>(t.funcs_.size());
        fill_attr(view, t, TKIND_INTERFACE);
        view.description_ = t.description_;
        bool dispatchable = is_dual(t);
        if (has_base(t)) {
            ITypeInfo* target = find(base_of(t));
            // A dual's vtable view derives from its base's vtable view.
            for (std::size_t j = 0; j < primary.size(); ++j)
                if (primary[j] == target && vtable_view[j]) target = vtable_view[j];
            view.impls_.push_back({href_for(target), 0});
            com_ptr<ITypeInfo> ti(target);
            TYPEATTR* a = nullptr;
            if (SUCCEEDED(ti->GetTypeAttr(&a))) {
                if ((a->wTypeFlags & TYPEFLAG_FDISPATCHABLE) || a->guid == IID_IDispatch) dispatchable = true;
                ti->ReleaseTypeAttr(a);
            }
        }
        if (dispatchable) view.attr_.wTypeFlags |= TYPEFLAG_FDISPATCHABLE;
        for (std::size_t k = 0; k < t.funcs_.size(); ++k) {
            const func_spec& f = t.funcs_[k];
            int slot = base + static_cast<int>(k);
            if (f.slot >= 0 && f.slot != slot)
                return fail(E_INVALIDARG, "member '" + narrow(f.name) + "' of '" + narrow(t.name_) +
                                              "' is in vtable slot " + std::to_string(f.slot) +
                                              " but declared for slot " + std::to_string(slot) +
                                              ": declare every member in vtable order");
            RETURN_IF_FAILED(add_func(view, f, slot, FUNC_PUREVIRTUAL, false));
        }
        view.attr_.cFuncs = static_cast<WORD>(view.funcs_.size());
        view.attr_.cImplTypes = static_cast<WORD>(view.impls_.size());
        view.attr_.cbSizeVft = static_cast<WORD>(total * sizeof(void*));
        RETURN_IF_FAILED(check_ids(view));
        if (!is_dual(t)) return S_OK;

        // The dispatch view: every member reachable through IDispatch, in dispatch form.
        impl& disp = *primary[i];
        fill_attr(disp, t, TKIND_DISPATCH);
        disp.attr_.wTypeFlags |= TYPEFLAG_FDISPATCHABLE;
        disp.description_ = t.description_;
        disp.has_vtable_view_ = true;
        disp.vtable_view_href_ = href_for(&view);
        ITypeInfo* idispatch = find(type_spec::ref(IID_IDispatch));
        if (!idispatch) return fail(TYPE_E_UNDEFINEDTYPE, "IDispatch is not defined");
        disp.impls_.push_back({href_for(idispatch), 0});
        std::vector<std::pair<const func_spec*, int>> members;
        auto unk = typeinfo_detail::iunknown_members();
        auto dsp = typeinfo_detail::idispatch_members();
        for (auto& f : unk) members.emplace_back(&f, f.slot);
        for (auto& f : dsp) members.emplace_back(&f, f.slot);
        base_chain(t, members);
        for (std::size_t k = 0; k < t.funcs_.size(); ++k)
            members.emplace_back(&t.funcs_[k], base + static_cast<int>(k));
        for (auto& [f, slot] : members) RETURN_IF_FAILED(add_func(disp, *f, slot, FUNC_DISPATCH, true));
        disp.attr_.cFuncs = static_cast<WORD>(disp.funcs_.size());
        disp.attr_.cImplTypes = 1;
        disp.attr_.cbSizeVft = 7 * sizeof(void*);
        return check_ids(disp);
    }

    HRESULT compile_dispinterface(std::size_t i) {
        const type_def& t = b.types_[i];
        impl& ti = *primary[i];
        fill_attr(ti, t, TKIND_DISPATCH);
        ti.attr_.wTypeFlags |= TYPEFLAG_FDISPATCHABLE;
        ITypeInfo* idispatch = find(type_spec::ref(IID_IDispatch));
        if (!idispatch) return fail(TYPE_E_UNDEFINEDTYPE, "IDispatch is not defined");
        ti.impls_.push_back({href_for(idispatch), 0});
        for (auto& f : t.funcs_) {
            func_spec g = f;
            if (g.result.empty()) g.result = type_spec::of(VT_VOID);
            RETURN_IF_FAILED(add_func(ti, g, 0, FUNC_DISPATCH, false));
        }
        ti.attr_.cFuncs = static_cast<WORD>(ti.funcs_.size());
        ti.attr_.cImplTypes = 1;
        ti.attr_.cbSizeVft = 7 * sizeof(void*);
        return check_ids(ti);
    }

    HRESULT compile_enum(std::size_t i) {
        const type_def& t = b.types_[i];
        impl& ti = *primary[i];
        fill_attr(ti, t, TKIND_ENUM);
        ti.attr_.cbSizeInstance = 4;
        ti.attr_.cbAlignment = 4;
        std::map<std::u16string, bool> seen;
        for (std::size_t k = 0; k < t.constants_.size(); ++k) {
            const constant_spec& c = t.constants_[k];
            if (!seen.emplace(upper(c.name), true).second)
                return fail(TYPE_E_NAMECONFLICT,
                            "constant '" + narrow(c.name) + "' appears twice in '" + narrow(t.name_) + "'");
            auto& v = ti.vars_.emplace_back();
            v.name = c.name;
            v.help = c.help;
            v.value.vt = VT_I4;
            v.value.lVal = c.value;
            v.desc.memid = static_cast<MEMBERID>(0x40000000 + k);
            v.desc.lpvarValue = v.value.get();
            v.desc.elemdescVar.tdesc.vt = VT_I4;
            v.desc.wVarFlags = c.flags;
            v.desc.varkind = VAR_CONST;
        }
        ti.attr_.cVars = static_cast<WORD>(ti.vars_.size());
        return S_OK;
    }

    HRESULT compile_alias(std::size_t i) {
        const type_def& t = b.types_[i];
        impl& ti = *primary[i];
        fill_attr(ti, t, TKIND_ALIAS);
        RETURN_IF_FAILED(to_typedesc(t.alias_of_, ti.attr_.tdescAlias, where(t)));
        ti.attr_.cbSizeInstance = size_of_vt(ti.attr_.tdescAlias.vt);
        ti.attr_.cbAlignment = static_cast<WORD>(std::min<ULONG>(ti.attr_.cbSizeInstance, 8));
        return S_OK;
    }

    HRESULT compile_coclass(std::size_t i) {
        const type_def& t = b.types_[i];
        impl& ti = *primary[i];
        fill_attr(ti, t, TKIND_COCLASS);
        ti.attr_.wTypeFlags |= TYPEFLAG_FCANCREATE;
        for (auto& im : t.impls_) {
            ITypeInfo* target = find(im.type);
            if (!target)
                return fail(TYPE_E_UNDEFINEDTYPE,
                            where(t) + " implements " + describe(im.type) + ", which is not defined");
            ti.impls_.push_back({href_for(target), im.flags});
        }
        ti.attr_.cImplTypes = static_cast<WORD>(ti.impls_.size());
        return S_OK;
    }

    HRESULT run() {
        lib->attr_.guid = b.libid_;
        lib->attr_.lcid = b.lcid_;
        lib->attr_.syskind = SYS_WIN64;
        lib->attr_.wMajorVerNum = b.major_;
        lib->attr_.wMinorVerNum = b.minor_;
        lib->attr_.wLibFlags = b.lib_flags_;
        lib->name_ = b.name_;
        lib->help_ = b.help_;
        lib->help_file_ = b.help_file_;
        lib->help_context_ = b.help_context_;

        lib->imports_ = b.imports_;
        if (b.libid_ != LIBID_stdole) {
            com_ptr<ITypeLib> std_lib;
            RETURN_IF_FAILED(standard_type_library(std_lib.put()));
            lib->imports_.push_back(std_lib);
        }
        for (auto& l : lib->imports_) {
            UINT n = l->GetTypeInfoCount();
            for (UINT k = 0; k < n; ++k) {
                unique_bstr name;
                com_ptr<ITypeInfo> ti;
                if (SUCCEEDED(l->GetDocumentation(static_cast<INT>(k), name.put(), nullptr, nullptr, nullptr)) &&
                    SUCCEEDED(l->GetTypeInfo(k, ti.put())))
                    imported_by_name.emplace(upper(name.view()), ti);  // the first import wins
            }
        }

        // Every type first gets its object, so that references in any order resolve.
        slots.resize(b.types_.size());
        for (std::size_t i = 0; i < b.types_.size(); ++i) {
            const type_def& t = b.types_[i];
            if (!t.misuse_.empty()) return fail(E_INVALIDARG, where(t) + ": " + t.misuse_.front());
            if (t.name_.empty()) return fail(E_INVALIDARG, "a type has no name");
            auto& ti = lib->types_.emplace_back(std::make_unique<impl>(lib));
            ti->index_ = static_cast<UINT>(i);
            ti->name_ = t.name_;
            ti->help_ = t.help_;
            ti->help_context_ = t.help_context_;
            primary.push_back(ti.get());
            impl* view = nullptr;
            if (is_dual(t)) {
                auto& v = lib->views_.emplace_back(std::make_unique<impl>(lib));
                v->index_ = static_cast<UINT>(i);
                v->name_ = t.name_;
                v->help_ = t.help_;
                v->help_context_ = t.help_context_;
                view = v.get();
            }
            vtable_view.push_back(view);
            if (!by_name.emplace(upper(t.name_), ti.get()).second)
                return fail(TYPE_E_NAMECONFLICT, "two types are named '" + narrow(t.name_) + "'");
            if (t.guid_ != GUID_NULL && !by_guid.emplace(t.guid_, ti.get()).second)
                return fail(TYPE_E_NAMECONFLICT, where(t) + " has the GUID of another type: " + to_string(t.guid_));
        }
        for (std::size_t i = 0; i < b.types_.size(); ++i) {
            switch (b.types_[i].kind_) {
            case TKIND_INTERFACE: RETURN_IF_FAILED(compile_interface(i)); break;
            case TKIND_DISPATCH: RETURN_IF_FAILED(compile_dispinterface(i)); break;
            case TKIND_ENUM: RETURN_IF_FAILED(compile_enum(i)); break;
            case TKIND_ALIAS: RETURN_IF_FAILED(compile_alias(i)); break;
            case TKIND_COCLASS: RETURN_IF_FAILED(compile_coclass(i)); break;
            default: return fail(E_INVALIDARG, "unsupported type kind");
            }
        }
        return S_OK;
    }
};

HRESULT type_library_builder::build(ITypeLib** out) {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    error_.clear();
    try {
        auto lib = make<typeinfo_detail::type_library>();
        typelib_compiler c{*this, lib.get()};
        HRESULT hr = c.run();
        if (FAILED(hr)) {
            error_ = c.error.empty() ? "the library could not be built" : c.error;
            return hr;
        }
        *out = lib.detach();
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace platform
