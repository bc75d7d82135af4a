#include "typeinfo/type_library.h"

#include "platform/dual.h"
#include "platform/errors.h"
#include "platform/strings.h"

namespace platform::typeinfo_detail {

HRESULT bstr_out(std::u16string_view s, BSTR* out) noexcept {
    if (!out) return S_OK;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- type_info_impl -------------------------------------------------------------------

type_info_impl::type_info_impl(type_library* lib) noexcept : implements_inner(static_cast<ITypeLib*>(lib)), lib_(lib) {}

HRESULT type_info_impl::GetTypeAttr(TYPEATTR** out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = &attr_;
    return S_OK;
}
HRESULT type_info_impl::GetTypeComp(ITypeComp** out) noexcept {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
HRESULT type_info_impl::GetFuncDesc(UINT index, FUNCDESC** out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = nullptr;
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index >= funcs_.size());
    *out = &funcs_[index].desc;
    return S_OK;
}
HRESULT type_info_impl::GetVarDesc(UINT index, VARDESC** out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = nullptr;
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index >= vars_.size());
    *out = &vars_[index].desc;
    return S_OK;
}

HRESULT type_info_impl::GetNames(MEMBERID memid, BSTR* names, UINT max_names, UINT* count) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, count);
    *count = 0;
    RETURN_HR_IF(E_INVALIDARG, !names && max_names > 0);
    const std::vector<std::u16string>* found = nullptr;
    std::vector<std::u16string> one;
    for (auto& f : funcs_)
        if (f.desc.memid == memid) {
            found = &f.names;
            break;
        }
    if (!found)
        for (auto& v : vars_)
            if (v.desc.memid == memid) {
                one.push_back(v.name);
                found = &one;
                break;
            }
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, !found);
    UINT n = 0;
    for (; n < found->size() && n < max_names; ++n) {
        HRESULT hr = bstr_out((*found)[n], &names[n]);
        if (FAILED(hr)) {
            for (UINT i = 0; i < n; ++i) SysFreeString(names[i]);
            return hr;
        }
    }
    *count = n;
    return S_OK;
}

HRESULT type_info_impl::GetRefTypeOfImplType(UINT index, HREFTYPE* out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = 0;
    if (index == static_cast<UINT>(-1)) {
        RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, !has_vtable_view_);
        *out = vtable_view_href_;
        return S_OK;
    }
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index >= impls_.size());
    *out = impls_[index].href;
    return S_OK;
}
HRESULT type_info_impl::GetImplTypeFlags(UINT index, INT* out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = 0;
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index >= impls_.size());
    *out = impls_[index].flags;
    return S_OK;
}

HRESULT type_info_impl::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) noexcept {
    RETURN_HR_IF(E_INVALIDARG, !names || !ids || count == 0);
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    RETURN_HR_IF_NULL(E_INVALIDARG, names[0]);
    std::u16string_view member(names[0]);
    bool found = false;
    for (auto& f : funcs_)
        if (equals_nocase(f.names[0], member)) {
            ids[0] = f.desc.memid;
            found = true;
            break;
        }
    if (!found)
        for (auto& v : vars_)
            if (equals_nocase(v.name, member)) {
                ids[0] = v.desc.memid;
                found = true;
                break;
            }
    if (!found) return DISP_E_UNKNOWNNAME;
    bool all = true;
    for (UINT i = 1; i < count; ++i) {
        std::u16string_view pname = names[i] ? std::u16string_view(names[i]) : std::u16string_view();
        for (auto& f : funcs_) {
            if (f.desc.memid != ids[0]) continue;
            for (std::size_t p = 1; p < f.names.size(); ++p)
                if (equals_nocase(f.names[p], pname)) ids[i] = static_cast<MEMBERID>(p - 1);
            if (ids[i] != MEMBERID_NIL) break;
        }
        if (ids[i] == MEMBERID_NIL) all = false;
    }
    return all ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT type_info_impl::Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excep, UINT* arg_err) noexcept {
    // Only interfaces declared in C++ carry the binding that lets a call reach the object.
    RETURN_HR_IF(E_NOTIMPL, !description_);
    RETURN_HR_IF_NULL(E_INVALIDARG, instance);
    return dispatch_detail::invoke(*description_, instance, memid, IID_NULL, flags, params, result, excep, arg_err);
}

HRESULT type_info_impl::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) noexcept {
    if (name) *name = nullptr;
    if (doc) *doc = nullptr;
    if (context) *context = 0;
    if (file) *file = nullptr;
    std::u16string_view n, d;
    DWORD c = 0;
    if (memid == MEMBERID_NIL) {
        n = name_;
        d = help_;
        c = help_context_;
    } else {
        bool found = false;
        for (auto& f : funcs_)
            if (f.desc.memid == memid) {
                n = f.names[0];
                d = f.help;
                c = f.help_context;
                found = true;
                break;
            }
        if (!found)
            for (auto& v : vars_)
                if (v.desc.memid == memid) {
                    n = v.name;
                    d = v.help;
                    found = true;
                    break;
                }
        RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, !found);
    }
    unique_bstr bn, bd, bf;
    RETURN_IF_FAILED(bstr_out(n, name ? bn.put() : nullptr));
    RETURN_IF_FAILED(bstr_out(d, doc ? bd.put() : nullptr));
    if (file && !lib_->help_file_.empty()) RETURN_IF_FAILED(bstr_out(lib_->help_file_, bf.put()));
    if (name) *name = bn.release();
    if (doc) *doc = bd.release();
    if (file) *file = bf.release();
    if (context) *context = c;
    return S_OK;
}

HRESULT type_info_impl::GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name, WORD* ordinal) noexcept {
    if (dll) *dll = nullptr;
    if (name) *name = nullptr;
    if (ordinal) *ordinal = 0;
    return TYPE_E_BADMODULEKIND;
}

HRESULT type_info_impl::GetRefTypeInfo(HREFTYPE href, ITypeInfo** out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = nullptr;
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, href >= lib_->refs_.size() || !lib_->refs_[href]);
    *out = lib_->refs_[href];
    (*out)->AddRef();
    return S_OK;
}

HRESULT type_info_impl::AddressOfMember(MEMBERID, INVOKEKIND, void** ppv) noexcept {
    if (ppv) *ppv = nullptr;
    return TYPE_E_BADMODULEKIND;
}
HRESULT type_info_impl::CreateInstance(IUnknown*, REFIID, void** ppv) noexcept {
    if (ppv) *ppv = nullptr;
    return attr_.typekind == TKIND_COCLASS ? E_NOTIMPL : TYPE_E_WRONGTYPEKIND;
}
HRESULT type_info_impl::GetMops(MEMBERID, BSTR* mops) noexcept {
    if (mops) *mops = nullptr;
    return S_OK;
}
HRESULT type_info_impl::GetContainingTypeLib(ITypeLib** lib, UINT* index) noexcept {
    RETURN_HR_IF(E_INVALIDARG, !lib && !index);
    if (lib) {
        *lib = lib_;
        lib_->AddRef();
    }
    if (index) *index = index_;
    return S_OK;
}
void type_info_impl::ReleaseTypeAttr(TYPEATTR*) noexcept {}
void type_info_impl::ReleaseFuncDesc(FUNCDESC*) noexcept {}
void type_info_impl::ReleaseVarDesc(VARDESC*) noexcept {}

// ---- type_library ---------------------------------------------------------------------

type_library::~type_library() {
    for (auto& d : defaults_) (void)VariantClear(&d.varDefaultValue);
    // The kit's end of the object takes it out of the count once more.
    if (kept_for_process_.load(std::memory_order_acquire)) kit_detail::object_born();
}

void type_library::keep_for_process() noexcept {
    if (!kept_for_process_.exchange(true, std::memory_order_acq_rel)) kit_detail::object_died();
}

void keep_for_process(ITypeLib* lib) noexcept {
    if (auto* own = dynamic_cast<type_library*>(lib)) own->keep_for_process();
}

UINT type_library::GetTypeInfoCount() noexcept { return static_cast<UINT>(types_.size()); }

HRESULT type_library::GetTypeInfo(UINT index, ITypeInfo** out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = nullptr;
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index >= types_.size());
    *out = types_[index].get();
    AddRef();
    return S_OK;
}
HRESULT type_library::GetTypeInfoType(UINT index, TYPEKIND* out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index >= types_.size());
    *out = types_[index]->attr_.typekind;
    return S_OK;
}
HRESULT type_library::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = nullptr;
    for (auto& t : types_)
        if (t->attr_.guid == guid) {
            *out = t.get();
            AddRef();
            return S_OK;
        }
    return TYPE_E_ELEMENTNOTFOUND;
}
HRESULT type_library::GetLibAttr(TLIBATTR** out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = &attr_;
    return S_OK;
}
HRESULT type_library::GetTypeComp(ITypeComp** out) noexcept {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

HRESULT type_library::GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) noexcept {
    if (index == -1) {
        if (name) *name = nullptr;
        if (doc) *doc = nullptr;
        if (file) *file = nullptr;
        unique_bstr bn, bd, bf;
        RETURN_IF_FAILED(bstr_out(name_, name ? bn.put() : nullptr));
        RETURN_IF_FAILED(bstr_out(help_, doc ? bd.put() : nullptr));
        if (file && !help_file_.empty()) RETURN_IF_FAILED(bstr_out(help_file_, bf.put()));
        if (name) *name = bn.release();
        if (doc) *doc = bd.release();
        if (file) *file = bf.release();
        if (context) *context = help_context_;
        return S_OK;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= types_.size()) {
        if (name) *name = nullptr;
        if (doc) *doc = nullptr;
        if (file) *file = nullptr;
        if (context) *context = 0;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    return types_[index]->GetDocumentation(MEMBERID_NIL, name, doc, context, file);
}

namespace {
// Visits every name a library defines: types, members, parameters and constants.
template <class F>
bool each_name(type_library& lib, F&& visit) {
    for (auto& t : lib.types_) {
        if (visit(t->name_, t.get(), MEMBERID_NIL)) return true;
        for (auto& f : t->funcs_)
            for (auto& n : f.names)
                if (visit(n, t.get(), f.desc.memid)) return true;
        for (auto& v : t->vars_)
            if (visit(v.name, t.get(), v.desc.memid)) return true;
    }
    return false;
}
}  // namespace

HRESULT type_library::IsName(LPOLESTR buf, ULONG, BOOL* found) noexcept {
    RETURN_HR_IF(E_INVALIDARG, !buf || !found);
    *found = FALSE;
    std::u16string_view want(buf);
    each_name(*this, [&](const std::u16string& n, type_info_impl*, MEMBERID) {
        if (!equals_nocase(n, want)) return false;
        // The caller's buffer receives the name as the library spells it.
        std::copy(n.begin(), n.end(), buf);
        *found = TRUE;
        return true;
    });
    return S_OK;
}

HRESULT type_library::FindName(LPOLESTR buf, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* count) noexcept {
    RETURN_HR_IF(E_INVALIDARG, !buf || !infos || !ids || !count || *count == 0);
    std::u16string_view want(buf);
    USHORT max = *count, n = 0;
    type_info_impl* last = nullptr;
    MEMBERID last_id = 0;
    each_name(*this, [&](const std::u16string& name, type_info_impl* t, MEMBERID id) {
        if (!equals_nocase(name, want)) return false;
        if (n > 0 && last == t && last_id == id) return false;  // a property's get and put
        infos[n] = t;
        t->AddRef();
        ids[n] = id;
        ++n;
        last = t;
        last_id = id;
        return n == max;
    });
    *count = n;
    return S_OK;
}

void type_library::ReleaseTLibAttr(TLIBATTR*) noexcept {}

}  // namespace platform::typeinfo_detail
