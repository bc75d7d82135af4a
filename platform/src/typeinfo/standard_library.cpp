// The standard automation library, built with our own builder so that every other
// library can name IUnknown, IDispatch and OLE_COLOR.
#include <mutex>

#include "platform/errors.h"
#include "typeinfo/standard_members.h"
#include "typeinfo/type_library.h"

namespace platform::typeinfo_detail {

namespace {
using namespace platform::decl;

type_spec ptr(type_spec t) { return type_spec::pointer_to(std::move(t)); }
type_spec of(VARTYPE vt) { return type_spec::of(vt); }

func_spec restricted(func_spec f, int slot) {
    f.flags = FUNCFLAG_FRESTRICTED;
    f.slot = slot;
    return f;
}
}  // namespace

std::vector<func_spec> iunknown_members() {
    // Records (GUID, DISPPARAMS, EXCEPINFO) are not modelled; their pointers are typed as void pointers.
    return {
        restricted(func_spec::method(0x60000000, u"QueryInterface",
                                     {in(u"riid", ptr(of(VT_VOID))), out(u"ppvObj", ptr(ptr(of(VT_VOID))))},
                                     of(VT_HRESULT)),
                   0),
        restricted(func_spec::method(0x60000001, u"AddRef", {}, of(VT_UI4)), 1),
        restricted(func_spec::method(0x60000002, u"Release", {}, of(VT_UI4)), 2),
    };
}

std::vector<func_spec> idispatch_members() {
    return {
        restricted(
            func_spec::method(0x60010000, u"GetTypeInfoCount", {out(u"pctinfo", ptr(of(VT_UINT)))}, of(VT_HRESULT)), 3),
        restricted(func_spec::method(
                       0x60010001, u"GetTypeInfo",
                       {in(u"itinfo", of(VT_UINT)), in(u"lcid", of(VT_UI4)), out(u"pptinfo", ptr(ptr(of(VT_VOID))))},
                       of(VT_HRESULT)),
                   4),
        restricted(
            func_spec::method(0x60010002, u"GetIDsOfNames",
                              {in(u"riid", ptr(of(VT_VOID))), in(u"rgszNames", ptr(ptr(of(VT_I1)))),
                               in(u"cNames", of(VT_UINT)), in(u"lcid", of(VT_UI4)), out(u"rgdispid", ptr(of(VT_I4)))},
                              of(VT_HRESULT)),
            5),
        restricted(func_spec::method(0x60010003, u"Invoke",
                                     {in(u"dispidMember", of(VT_I4)), in(u"riid", ptr(of(VT_VOID))),
                                      in(u"lcid", of(VT_UI4)), in(u"wFlags", of(VT_UI2)),
                                      in(u"pdispparams", ptr(of(VT_VOID))), out(u"pvarResult", ptr(of(VT_VARIANT))),
                                      out(u"pexcepinfo", ptr(of(VT_VOID))), out(u"puArgErr", ptr(of(VT_UINT)))},
                                     of(VT_HRESULT)),
                   6),
    };
}

namespace {
HRESULT build_standard(ITypeLib** result) {
    type_library_builder b(u"stdole", LIBID_stdole, 2, 0);
    b.help(u"OLE Automation");
    auto& unk = b.add_interface(u"IUnknown", IID_IUnknown).hidden();
    for (auto& f : iunknown_members()) unk.function(std::move(f));
    auto& disp = b.add_interface(u"IDispatch", IID_IDispatch).base(type_spec::named(u"IUnknown"));
    for (auto& f : idispatch_members()) disp.function(std::move(f));
    auto& en = b.add_interface(u"IEnumVARIANT", IID_IEnumVARIANT).base(type_spec::named(u"IUnknown")).hidden();
    en.function(func_spec::method(
        0x60020000, u"Next",
        {in(u"celt", of(VT_UI4)), in(u"rgvar", ptr(of(VT_VARIANT))), out(u"pceltFetched", ptr(of(VT_UI4)))},
        of(VT_HRESULT)));
    en.function(func_spec::method(0x60020001, u"Skip", {in(u"celt", of(VT_UI4))}, of(VT_HRESULT)));
    en.function(func_spec::method(0x60020002, u"Reset", {}, of(VT_HRESULT)));
    en.function(func_spec::method(0x60020003, u"Clone", {out(u"ppenum", ptr(ptr(type_spec::named(u"IEnumVARIANT"))))},
                                  of(VT_HRESULT)));
    b.add_alias(u"OLE_COLOR", GUID_OLE_COLOR, of(VT_UI4));
    return b.build(result);
}
}  // namespace

}  // namespace platform::typeinfo_detail

namespace platform {

HRESULT standard_type_library(ITypeLib** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    try {
        static std::mutex m;
        static com_ptr<ITypeLib> lib;
        std::lock_guard lock(m);
        if (!lib) {
            RETURN_IF_FAILED(typeinfo_detail::build_standard(lib.put()));
            typeinfo_detail::keep_for_process(lib.get());
        }
        lib.copy_to(out);
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace platform
