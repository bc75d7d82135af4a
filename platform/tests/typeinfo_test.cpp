// Type information built at run time: library and type attributes, function and
// variable descriptions, references between types, names, the builder's errors and
// the loaded-library table.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "counting_unknown.h"
#include "platform/registry.h"
#include "platform/typeinfo.h"
#include "platform/typelib_text.h"
#include "widget_library.h"

using platform::com_ptr;
using namespace widgets;

namespace {

com_ptr<ITypeLib> widget_library(WORD minor = 0) {
    com_ptr<ITypeLib> lib;
    EXPECT_EQ(build_widget_library(lib.put(), minor), S_OK);
    return lib;
}

com_ptr<ITypeInfo> type_of(ITypeLib* lib, const GUID& guid) {
    com_ptr<ITypeInfo> ti;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(guid, ti.put()), S_OK);
    return ti;
}

com_ptr<ITypeInfo> referenced(ITypeInfo* from, HREFTYPE h) {
    com_ptr<ITypeInfo> ti;
    EXPECT_EQ(from->GetRefTypeInfo(h, ti.put()), S_OK);
    return ti;
}

com_ptr<ITypeInfo> vtable_view(ITypeInfo* dispatch_view) {
    HREFTYPE h = 0;
    EXPECT_EQ(dispatch_view->GetRefTypeOfImplType(static_cast<UINT>(-1), &h), S_OK);
    return referenced(dispatch_view, h);
}

std::u16string name_of(ITypeInfo* ti, MEMBERID id = MEMBERID_NIL) {
    platform::unique_bstr name;
    EXPECT_EQ(ti->GetDocumentation(id, name.put(), nullptr, nullptr, nullptr), S_OK);
    return std::u16string(name.view());
}

TYPEATTR attr_of(ITypeInfo* ti) {
    TYPEATTR* a = nullptr;
    EXPECT_EQ(ti->GetTypeAttr(&a), S_OK);
    TYPEATTR copy = *a;
    ti->ReleaseTypeAttr(a);
    return copy;
}

// The name of the type a VT_USERDEFINED description refers to.
std::u16string user_type(ITypeInfo* from, const TYPEDESC& t) {
    EXPECT_EQ(t.vt, VT_USERDEFINED);
    if (t.vt != VT_USERDEFINED) return {};
    return name_of(referenced(from, t.hreftype).get());
}

}  // namespace

TEST(TypeLibrary, AttributesIndexAndDocumentation) {
    auto lib = widget_library();
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->guid, LIBID_Widgets);
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->syskind, SYS_WIN64);
    lib->ReleaseTLibAttr(la);

    platform::unique_bstr name, doc;
    ASSERT_EQ(lib->GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.view(), u"VsWidgets");
    EXPECT_EQ(doc.view(), u"Widgets for tests");

    const std::pair<const char16_t*, TYPEKIND> expected[] = {
        {u"VsShade", TKIND_ENUM},
        {u"VsTint", TKIND_ALIAS},
        {u"IVsItem", TKIND_DISPATCH},
        {u"IVsWidget", TKIND_DISPATCH},
        {u"_IVsWidgetEvents", TKIND_DISPATCH},
        {u"VsWidget", TKIND_COCLASS},
    };
    ASSERT_EQ(lib->GetTypeInfoCount(), std::size(expected));
    for (UINT i = 0; i < std::size(expected); ++i) {
        TYPEKIND k;
        ASSERT_EQ(lib->GetTypeInfoType(i, &k), S_OK);
        EXPECT_EQ(k, expected[i].second) << i;
        platform::unique_bstr n;
        ASSERT_EQ(lib->GetDocumentation(static_cast<INT>(i), n.put(), nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(n.view(), expected[i].first);
        com_ptr<ITypeInfo> ti;
        ASSERT_EQ(lib->GetTypeInfo(i, ti.put()), S_OK);
        com_ptr<ITypeLib> back;
        UINT index = 99;
        ASSERT_EQ(ti->GetContainingTypeLib(back.put(), &index), S_OK);
        EXPECT_EQ(back.get(), lib.get());
        EXPECT_EQ(index, i);
    }

    com_ptr<ITypeInfo> none;
    TYPEKIND k;
    EXPECT_EQ(lib->GetTypeInfo(6, none.put()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetTypeInfoType(6, &k), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetDocumentation(6, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IUnknown, none.put()), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibrary, DualInterfaceHasDispatchAndVtableViews) {
    auto lib = widget_library();
    auto disp = type_of(lib.get(), IID_IVsWidget);
    TYPEATTR a = attr_of(disp.get());
    EXPECT_EQ(a.typekind, TKIND_DISPATCH);
    EXPECT_EQ(a.wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FOLEAUTOMATION),
              TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FOLEAUTOMATION);
    EXPECT_EQ(a.cImplTypes, 1);
    HREFTYPE h;
    ASSERT_EQ(disp->GetRefTypeOfImplType(0, &h), S_OK);
    EXPECT_EQ(name_of(referenced(disp.get(), h).get()), u"IDispatch");

    auto vt = vtable_view(disp.get());
    TYPEATTR v = attr_of(vt.get());
    EXPECT_EQ(v.typekind, TKIND_INTERFACE);
    EXPECT_EQ(v.guid, IID_IVsWidget);
    EXPECT_TRUE(v.wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_EQ(v.cFuncs, 22);
    // IUnknown 3 + IDispatch 4 + IVsItem 3 + own 22 slots.
    EXPECT_EQ(v.cbSizeVft, (7 + 3 + 22) * 8);

    // The vtable view derives from the base dual's vtable view, which derives from IDispatch.
    ASSERT_EQ(vt->GetRefTypeOfImplType(0, &h), S_OK);
    auto base = referenced(vt.get(), h);
    EXPECT_EQ(name_of(base.get()), u"IVsItem");
    EXPECT_EQ(attr_of(base.get()).typekind, TKIND_INTERFACE);
    ASSERT_EQ(base->GetRefTypeOfImplType(0, &h), S_OK);
    auto idispatch = referenced(base.get(), h);
    EXPECT_EQ(attr_of(idispatch.get()).guid, IID_IDispatch);
    com_ptr<ITypeLib> stdole;
    ASSERT_EQ(idispatch->GetContainingTypeLib(stdole.put(), nullptr), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(stdole->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->guid, LIBID_stdole);
    EXPECT_EQ(la->wMajorVerNum, 2);
    stdole->ReleaseTLibAttr(la);

    EXPECT_EQ(vt->GetRefTypeOfImplType(static_cast<UINT>(-1), &h), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(vt->GetRefTypeOfImplType(1, &h), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibrary, VtableViewFunctionDescriptions) {
    auto lib = widget_library();
    auto vt = vtable_view(type_of(lib.get(), IID_IVsWidget).get());
    struct row {
        const char16_t* name;
        MEMBERID memid;
        INVOKEKIND kind;
        SHORT slot;
        WORD flags;
        SHORT params;
    };
    const row rows[] = {
        {u"Size", DISPID_Size, INVOKE_PROPERTYGET, 10, 0, 1},
        {u"Size", DISPID_Size, INVOKE_PROPERTYPUT, 11, 0, 1},
        {u"Color", DISPID_Color, INVOKE_PROPERTYGET, 14, 0, 1},
        {u"Parent", DISPID_Parent, INVOKE_PROPERTYGET, 20, 0, 1},
        {u"Parent", DISPID_Parent, INVOKE_PROPERTYPUT, 21, 0, 1},
        {u"Parent", DISPID_Parent, INVOKE_PROPERTYPUTREF, 22, 0, 1},
        {u"Item", DISPID_Item, INVOKE_PROPERTYGET, 23, 0, 2},
        {u"Secret", DISPID_Secret, INVOKE_PROPERTYPUT, 25, FUNCFLAG_FHIDDEN, 1},
        {u"Scale", DISPID_Scale, INVOKE_FUNC, 26, 0, 3},
        {u"FailPlain", DISPID_FailPlain, INVOKE_FUNC, 30, FUNCFLAG_FNONBROWSABLE, 0},
        {u"Value", DISPID_VALUE, INVOKE_PROPERTYGET, 31, FUNCFLAG_FDEFAULTBIND, 1},
    };
    for (const row& r : rows) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(vt->GetFuncDesc(static_cast<UINT>(r.slot - 10), &f), S_OK) << r.slot;
        EXPECT_EQ(name_of(vt.get(), f->memid), r.name);
        EXPECT_EQ(f->memid, r.memid);
        EXPECT_EQ(f->invkind, r.kind);
        EXPECT_EQ(f->oVft, r.slot * 8);
        EXPECT_EQ(f->wFuncFlags, r.flags);
        EXPECT_EQ(f->cParams, r.params);
        EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
        EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
        vt->ReleaseFuncDesc(f);
    }
    FUNCDESC* f = nullptr;
    EXPECT_EQ(vt->GetFuncDesc(22, &f), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(f, nullptr);

    // Parameter types: the alias, the enumeration, object pointers, optional with default, [retval].
    ASSERT_EQ(vt->GetFuncDesc(4, &f), S_OK);  // get_Color(OLE_COLOR*)
    ASSERT_EQ(f->lprgelemdescParam[0].tdesc.vt, VT_PTR);
    EXPECT_EQ(user_type(vt.get(), *f->lprgelemdescParam[0].tdesc.lptdesc), u"OLE_COLOR");
    EXPECT_EQ(f->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    ASSERT_EQ(vt->GetFuncDesc(7, &f), S_OK);  // put_Shade(VsShade)
    EXPECT_EQ(user_type(vt.get(), f->lprgelemdescParam[0].tdesc), u"VsShade");
    ASSERT_EQ(vt->GetFuncDesc(10, &f), S_OK);  // get_Parent(IVsWidget**)
    const TYPEDESC& pp = f->lprgelemdescParam[0].tdesc;
    ASSERT_EQ(pp.vt, VT_PTR);
    ASSERT_EQ(pp.lptdesc->vt, VT_PTR);
    auto target = referenced(vt.get(), pp.lptdesc->lptdesc->hreftype);
    EXPECT_EQ(attr_of(target.get()).typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr_of(target.get()).guid, IID_IVsWidget);
    ASSERT_EQ(vt->GetFuncDesc(16, &f), S_OK);  // Scale(double, [optional, defaultvalue(true)] VARIANT_BOOL, double*)
    EXPECT_EQ(f->lprgelemdescParam[0].tdesc.vt, VT_R8);
    EXPECT_EQ(f->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
    const ELEMDESC& round = f->lprgelemdescParam[1];
    EXPECT_EQ(round.tdesc.vt, VT_BOOL);
    EXPECT_EQ(round.paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
    ASSERT_NE(round.paramdesc.pparamdescex, nullptr);
    EXPECT_EQ(round.paramdesc.pparamdescex->varDefaultValue.vt, VT_BOOL);
    EXPECT_EQ(round.paramdesc.pparamdescex->varDefaultValue.boolVal, VARIANT_TRUE);
    ASSERT_EQ(vt->GetFuncDesc(17, &f), S_OK);  // Describe([optional] VARIANT, BSTR*)
    EXPECT_EQ(f->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT);
    EXPECT_EQ(f->cParamsOpt, 1);
    ASSERT_EQ(vt->GetFuncDesc(18, &f), S_OK);  // Swap([in,out] LONG*, [in,out] LONG*)
    EXPECT_EQ(f->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOUT);
    EXPECT_EQ(f->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_I4);
}

TEST(TypeLibrary, DispatchViewFlattensBasesAndTakesRetvalAsResult) {
    auto lib = widget_library();
    auto disp = type_of(lib.get(), IID_IVsWidget);
    TYPEATTR a = attr_of(disp.get());
    ASSERT_EQ(a.cFuncs, 7 + 3 + 22);
    EXPECT_EQ(a.cbSizeVft, 7 * 8);
    FUNCDESC* f = nullptr;
    for (UINT i = 0; i < 7; ++i) {
        ASSERT_EQ(disp->GetFuncDesc(i, &f), S_OK);
        EXPECT_TRUE(f->wFuncFlags & FUNCFLAG_FRESTRICTED) << i;
        EXPECT_EQ(f->oVft, static_cast<SHORT>(i * 8));
    }
    ASSERT_EQ(disp->GetFuncDesc(7, &f), S_OK);  // IVsItem.Name get, from the base dual
    EXPECT_EQ(name_of(disp.get(), f->memid), u"Name");
    EXPECT_EQ(f->funckind, FUNC_DISPATCH);
    EXPECT_EQ(f->cParams, 0);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_BSTR);
    ASSERT_EQ(disp->GetFuncDesc(9, &f), S_OK);  // IVsItem.Id, hidden
    EXPECT_EQ(f->wFuncFlags, FUNCFLAG_FHIDDEN);
    ASSERT_EQ(disp->GetFuncDesc(10 + 13, &f), S_OK);  // get_Item(VARIANT Index) as VARIANT
    EXPECT_EQ(f->oVft, 23 * 8);
    EXPECT_EQ(f->cParams, 1);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_VARIANT);
    ASSERT_EQ(disp->GetFuncDesc(10 + 1, &f), S_OK);  // put_Size: no result
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_VOID);
    EXPECT_EQ(f->cParams, 1);

    // Names: the member then its parameters; [retval] is not a parameter of the dispatch form.
    BSTR names[4] = {};
    UINT n = 0;
    ASSERT_EQ(disp->GetNames(DISPID_Scale, names, 4, &n), S_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(platform::bstr_view(names[0]), u"Scale");
    EXPECT_EQ(platform::bstr_view(names[1]), u"Factor");
    EXPECT_EQ(platform::bstr_view(names[2]), u"Round");
    for (UINT i = 0; i < n; ++i) SysFreeString(names[i]);
    EXPECT_EQ(disp->GetNames(12345, names, 4, &n), TYPE_E_ELEMENTNOTFOUND);

    LPOLESTR query[] = {const_cast<LPOLESTR>(u"SCALE"), const_cast<LPOLESTR>(u"round"), const_cast<LPOLESTR>(u"nope")};
    MEMBERID ids[3];
    EXPECT_EQ(disp->GetIDsOfNames(query, 2, ids), S_OK);
    EXPECT_EQ(ids[0], DISPID_Scale);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(disp->GetIDsOfNames(query, 3, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[2], MEMBERID_NIL);

    platform::unique_bstr help;
    ASSERT_EQ(disp->GetDocumentation(DISPID_Size, nullptr, help.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(help.view(), u"Size in pixels");
    EXPECT_EQ(disp->GetDocumentation(4242, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibrary, EnumerationAliasDispinterfaceAndCoclass) {
    auto lib = widget_library();
    auto shade = type_of(lib.get(), GUID_VsShade);
    TYPEATTR a = attr_of(shade.get());
    EXPECT_EQ(a.typekind, TKIND_ENUM);
    ASSERT_EQ(a.cVars, 2);
    VARDESC* v = nullptr;
    ASSERT_EQ(shade->GetVarDesc(1, &v), S_OK);
    EXPECT_EQ(v->varkind, VAR_CONST);
    EXPECT_EQ(v->lpvarValue->vt, VT_I4);
    EXPECT_EQ(v->lpvarValue->lVal, vsShadeDark);
    EXPECT_EQ(name_of(shade.get(), v->memid), u"vsShadeDark");
    shade->ReleaseVarDesc(v);
    EXPECT_EQ(shade->GetVarDesc(2, &v), TYPE_E_ELEMENTNOTFOUND);
    FUNCDESC* f = nullptr;
    EXPECT_EQ(shade->GetFuncDesc(0, &f), TYPE_E_ELEMENTNOTFOUND);

    // An alias of the standard library's OLE_COLOR, itself an alias of unsigned long.
    auto tint = type_of(lib.get(), GUID_VsTint);
    a = attr_of(tint.get());
    EXPECT_EQ(a.typekind, TKIND_ALIAS);
    EXPECT_TRUE(a.wTypeFlags & TYPEFLAG_FHIDDEN);
    auto ole_color = referenced(tint.get(), a.tdescAlias.hreftype);
    TYPEATTR c = attr_of(ole_color.get());
    EXPECT_EQ(c.guid, GUID_OLE_COLOR);
    EXPECT_EQ(c.tdescAlias.vt, VT_UI4);

    auto events = type_of(lib.get(), DIID_IVsWidgetEvents);
    a = attr_of(events.get());
    EXPECT_EQ(a.typekind, TKIND_DISPATCH);
    EXPECT_FALSE(a.wTypeFlags & TYPEFLAG_FDUAL);
    ASSERT_EQ(a.cFuncs, 2);
    ASSERT_EQ(events->GetFuncDesc(0, &f), S_OK);
    EXPECT_EQ(f->funckind, FUNC_DISPATCH);
    EXPECT_EQ(f->cParams, 2);
    EXPECT_EQ(f->lprgelemdescParam[1].tdesc.vt, VT_BSTR);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_VOID);
    HREFTYPE h;
    EXPECT_EQ(events->GetRefTypeOfImplType(static_cast<UINT>(-1), &h), TYPE_E_ELEMENTNOTFOUND);

    auto cls = type_of(lib.get(), CLSID_VsWidget);
    a = attr_of(cls.get());
    EXPECT_EQ(a.typekind, TKIND_COCLASS);
    EXPECT_TRUE(a.wTypeFlags & TYPEFLAG_FCANCREATE);
    ASSERT_EQ(a.cImplTypes, 2);
    INT flags = 0;
    ASSERT_EQ(cls->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    ASSERT_EQ(cls->GetRefTypeOfImplType(1, &h), S_OK);
    EXPECT_EQ(name_of(referenced(cls.get(), h).get()), u"_IVsWidgetEvents");
    EXPECT_EQ(cls->GetImplTypeFlags(2, &flags), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibrary, IsAKitObjectThatItsTypesKeepAliveUnlessThePlatformKeepsIt) {
    // Building imports the standard library, which the platform keeps: made before counting.
    com_ptr<ITypeLib> standard;
    ASSERT_EQ(platform::standard_type_library(standard.put()), S_OK);
    const long start = platform::live_objects();

    auto lib = widget_library();
    EXPECT_EQ(platform::live_objects(), start + 1);
    auto widget = type_of(lib.get(), CLSID_VsWidget);
    com_ptr<IUnknown> widget_identity, lib_identity;
    ASSERT_EQ(widget->QueryInterface(IID_IUnknown, widget_identity.put_void()), S_OK);
    ASSERT_EQ(lib->QueryInterface(IID_IUnknown, lib_identity.put_void()), S_OK);
    EXPECT_NE(widget_identity.get(), lib_identity.get()) << "a type has an identity of its own";
    lib_identity = nullptr;
    lib = nullptr;
    EXPECT_EQ(platform::live_objects(), start + 1) << "a held type keeps its library";
    com_ptr<ITypeLib> owner;
    ASSERT_EQ(widget->GetContainingTypeLib(owner.put(), nullptr), S_OK);
    EXPECT_EQ(type_of(owner.get(), CLSID_VsWidget).get(), widget.get()) << "the library a held type names is whole";
    owner = nullptr;
    widget_identity = nullptr;
    widget = nullptr;
    EXPECT_EQ(platform::live_objects(), start);

    // Once the table of loaded libraries holds a library it is the process's, also after the
    // table lets it go again.
    auto kept = widget_library(7);
    ASSERT_EQ(platform::register_loaded_type_library(kept.get()), S_OK);
    EXPECT_EQ(platform::live_objects(), start);
    EXPECT_EQ(platform::revoke_loaded_type_library(LIBID_Widgets, 1, 7), S_OK);
    EXPECT_EQ(platform::live_objects(), start);
    kept = nullptr;
    EXPECT_EQ(platform::live_objects(), start);
}

TEST(TypeLibrary, IsNameAndFindName) {
    auto lib = widget_library();
    char16_t buf[] = u"vsshadedark";
    BOOL found = FALSE;
    ASSERT_EQ(lib->IsName(buf, 0, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(std::u16string_view(buf), u"vsShadeDark");  // the library's spelling
    char16_t nothing[] = u"NoSuchName";
    ASSERT_EQ(lib->IsName(nothing, 0, &found), S_OK);
    EXPECT_FALSE(found);

    char16_t size[] = u"size";
    ITypeInfo* infos[4] = {};
    MEMBERID ids[4] = {};
    USHORT count = 4;
    ASSERT_EQ(lib->FindName(size, 0, infos, ids, &count), S_OK);
    ASSERT_EQ(count, 1);  // get and put are one member
    EXPECT_EQ(ids[0], DISPID_Size);
    EXPECT_EQ(name_of(infos[0]), u"IVsWidget");
    infos[0]->Release();
}

// ---- the builder's checks ---------------------------------------------------------------------

struct IOutOfOrder : IDispatch {
    virtual HRESULT get_A(LONG* p) noexcept = 0;
    virtual HRESULT get_B(LONG* p) noexcept = 0;
};
PLATFORM_INTERFACE(IOutOfOrder, IDispatch, "5B0C1F20-7A51-4E0B-9C3D-1A2B3C4D5E60");
PLATFORM_DUAL(IOutOfOrder) {
    d.get(&IOutOfOrder::get_B, 2, u"B");
    d.get(&IOutOfOrder::get_A, 1, u"A");
}

TEST(TypeLibraryBuilder, ReportsWhatIsWrong) {
    using platform::type_spec;
    using namespace platform::decl;
    const GUID g1 = platform::make_guid("5B0C1F30-7A51-4E0B-9C3D-1A2B3C4D5E60");
    const GUID g2 = platform::make_guid("5B0C1F31-7A51-4E0B-9C3D-1A2B3C4D5E60");
    com_ptr<ITypeLib> lib;
    {
        platform::type_library_builder b(u"Bad", g1, 1, 0);
        b.add_alias(u"A", g2, type_spec::named(u"Missing"));
        EXPECT_EQ(b.build(lib.put()), TYPE_E_UNDEFINEDTYPE);
        EXPECT_NE(b.error().find("Missing"), std::string::npos) << b.error();
    }
    {
        platform::type_library_builder b(u"Bad", g1, 1, 0);
        b.add_enum(u"Twice", g1);
        b.add_enum(u"TWICE", g2);
        EXPECT_EQ(b.build(lib.put()), TYPE_E_NAMECONFLICT);
    }
    {
        platform::type_library_builder b(u"Bad", g1, 1, 0);
        b.add_dispinterface(u"D", g2)
            .function(platform::func_spec::method(1, u"X"))
            .function(platform::func_spec::method(1, u"Y"));
        EXPECT_EQ(b.build(lib.put()), TYPE_E_DUPLICATEID);
    }
    {
        platform::type_library_builder b(u"Bad", g1, 1, 0);
        b.add_enum(u"E", g2).base(type_spec::named(u"IUnknown"));
        EXPECT_EQ(b.build(lib.put()), E_INVALIDARG);
        EXPECT_NE(b.error().find("base()"), std::string::npos) << b.error();
    }
    {
        // A declaration out of vtable order is refused, and so is IDispatch over it.
        const auto& d = platform::describe_dual<IOutOfOrder>();
        EXPECT_NE(d.error.find("vtable order"), std::string::npos) << d.error;
        platform::type_library_builder b(u"Bad", g1, 1, 0);
        b.add_dual(d);
        EXPECT_EQ(b.build(lib.put()), E_INVALIDARG);
    }
    EXPECT_FALSE(lib);
}

TEST(TypeLibraryBuilder, AllowUnresolvedMakesObjectReferencesGeneric) {
    using platform::type_spec;
    const GUID libid = platform::make_guid("5B0C1F40-7A51-4E0B-9C3D-1A2B3C4D5E60");
    const GUID unknown_iid = platform::make_guid("5B0C1F41-7A51-4E0B-9C3D-1A2B3C4D5E60");
    const GUID disp_id = platform::make_guid("5B0C1F42-7A51-4E0B-9C3D-1A2B3C4D5E60");
    platform::type_library_builder b(u"Loose", libid, 1, 0);
    b.add_dispinterface(u"D", disp_id)
        .function(
            platform::func_spec::get(1, u"Other", type_spec::pointer_to(type_spec::ref(unknown_iid, VT_DISPATCH))));
    com_ptr<ITypeLib> lib;
    EXPECT_EQ(b.build(lib.put()), TYPE_E_UNDEFINEDTYPE);
    b.allow_unresolved();
    ASSERT_EQ(b.build(lib.put()), S_OK) << b.error();
    auto d = type_of(lib.get(), disp_id);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(d->GetFuncDesc(0, &f), S_OK);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_DISPATCH);
}

// ---- the loaded-library table --------------------------------------------------------------

TEST(LoadedTypeLibraries, LoadRegTypeLibTakesSameMajorAndHighestMinor) {
    auto v10 = widget_library(0), v15 = widget_library(5);
    ASSERT_EQ(platform::register_loaded_type_library(v10.get()), S_OK);
    ASSERT_EQ(platform::register_loaded_type_library(v15.get()), S_OK);
    struct row {
        WORD major, minor;
        HRESULT hr;
        ITypeLib* expected;
    };
    const row rows[] = {
        {1, 0, S_OK, v15.get()},
        {1, 3, S_OK, v15.get()},
        {1, 5, S_OK, v15.get()},
        {1, 6, TYPE_E_LIBNOTREGISTERED, nullptr},
        {2, 0, TYPE_E_LIBNOTREGISTERED, nullptr},
        {0, 0, TYPE_E_LIBNOTREGISTERED, nullptr},
    };
    for (const row& r : rows) {
        com_ptr<ITypeLib> got;
        EXPECT_EQ(LoadRegTypeLib(LIBID_Widgets, r.major, r.minor, 0, got.put()), r.hr) << r.major << "." << r.minor;
        EXPECT_EQ(got.get(), r.expected);
    }
    com_ptr<ITypeInfo> ti;
    ASSERT_EQ(platform::find_loaded_type_info(CLSID_VsWidget, ti.put()), S_OK);
    com_ptr<ITypeLib> owner;
    ASSERT_EQ(ti->GetContainingTypeLib(owner.put(), nullptr), S_OK);
    EXPECT_EQ(owner.get(), v15.get());

    EXPECT_EQ(platform::revoke_loaded_type_library(LIBID_Widgets, 1, 5), S_OK);
    com_ptr<ITypeLib> got;
    EXPECT_EQ(LoadRegTypeLib(LIBID_Widgets, 1, 0, 0, got.put()), S_OK);
    EXPECT_EQ(got.get(), v10.get());
    EXPECT_EQ(platform::revoke_loaded_type_library(LIBID_Widgets, 1, 0), S_OK);
    EXPECT_EQ(platform::revoke_loaded_type_library(LIBID_Widgets, 1, 0), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegTypeLib(LIBID_Widgets, 1, 0, 0, got.put()), TYPE_E_LIBNOTREGISTERED);
}

TEST(LoadedTypeLibraries, StandardLibraryIsAlwaysThere) {
    com_ptr<ITypeLib> stdole;
    ASSERT_EQ(LoadRegTypeLib(LIBID_stdole, 2, 0, 0, stdole.put()), S_OK);
    for (const GUID& g : {IID_IUnknown, IID_IDispatch, GUID_OLE_COLOR}) {
        com_ptr<ITypeInfo> ti;
        EXPECT_EQ(stdole->GetTypeInfoOfGuid(g, ti.put()), S_OK) << platform::to_string(g);
    }
    auto unk = type_of(stdole.get(), IID_IUnknown);
    TYPEATTR a = attr_of(unk.get());
    EXPECT_EQ(a.cFuncs, 3);
    EXPECT_EQ(a.cImplTypes, 0);
    EXPECT_EQ(a.cbSizeVft, 3 * 8);
    auto disp = type_of(stdole.get(), IID_IDispatch);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(disp->GetFuncDesc(3, &f), S_OK);
    EXPECT_EQ(name_of(disp.get(), f->memid), u"Invoke");
    EXPECT_EQ(f->oVft, 6 * 8);
    EXPECT_EQ(platform::revoke_loaded_type_library(LIBID_stdole, 2, 0), E_ACCESSDENIED);
}

// ---- the text form -------------------------------------------------------------------------

TEST(TypeLibraryText, ShowsEveryTypeAndMemberInOrder) {
    auto lib = widget_library();
    std::string text = platform::type_library_text(lib.get());
    const char* expected[] = {
        "    uuid(5B0C1F00-7A51-4E0B-9C3D-1A2B3C4D5E60),\n    version(1.0),\n",
        "library VsWidgets\n{\n",
        "    typedef enum VsShade {\n        vsShadeLight = 1,\n        vsShadeDark = 2,\n    } VsShade;\n",
        "    [uuid(5B0C1F02-7A51-4E0B-9C3D-1A2B3C4D5E60), hidden]\n    typedef OLE_COLOR VsTint;\n",
        "    interface IVsItem : IDispatch {\n",
        "        /* slot 9 */ [id(0x00000002), propget, hidden] HRESULT Id([out, retval] long* pVal);\n",
        "dual, oleautomation, dispatchable, helpstring(\"A widget\")]\n    interface IVsWidget : IVsItem {\n",
        "        /* slot 10 */ [id(0x0000000a), propget, helpstring(\"Size in pixels\")] HRESULT Size([out, retval] "
        "long* pVal);\n",
        "        /* slot 15 */ [id(0x0000000c), propput] HRESULT Color([in] OLE_COLOR newVal);\n",
        "        /* slot 22 */ [id(0x0000000f), propputref] HRESULT Parent([in] IVsWidget* newVal);\n",
        "        /* slot 25 */ [id(0x00000011), propput, hidden] HRESULT Secret([in] BSTR newVal);\n",
        "        /* slot 26 */ [id(0x00000012)] HRESULT Scale([in] double Factor, [in, optional, defaultvalue(-1)] "
        "VARIANT_BOOL Round, [out, retval] double* pResult);\n",
        "        /* slot 28 */ [id(0x00000014)] HRESULT Swap([in, out] long* A, [in, out] long* B);\n",
        "    dispinterface _IVsWidgetEvents {\n    methods:\n        [id(0x00000001)] void Changed([in] long Id, [in] "
        "BSTR What);\n",
        "    coclass VsWidget {\n        [default] interface IVsWidget;\n        [default, source] dispinterface "
        "_IVsWidgetEvents;\n",
    };
    std::size_t at = 0;
    for (const char* e : expected) {
        std::size_t found = text.find(e, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << e << "\n--- in ---\n" << text;
        at = found;
    }
    EXPECT_EQ(text, platform::type_library_text(lib.get()));
}

// ---- registration in the registry ----------------------------------------------------------

TEST(TypeLibraryRegistration, KeysNameTheFileAndGoAwayAgain) {
    std::string db = ::testing::TempDir() + "typeinfo_registry_" + std::to_string(::getpid()) + ".db";
    ::setenv("VS_REGISTRY", db.c_str(), 1);
    platform::registry::reopen();
    auto lib = widget_library(3);
    ASSERT_EQ(RegisterTypeLib(lib.get(), u"/nonexistent/libVsWidgets.so\\2", nullptr), S_OK);
    auto read = [](const std::u16string& path) {
        HKEY k = nullptr;
        std::u16string v;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return std::u16string(u"<none>");
        char16_t buf[512];
        DWORD type = 0, size = sizeof buf;
        if (RegQueryValueEx(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS)
            v.assign(buf, size / 2 - 1);
        RegCloseKey(k);
        return v;
    };
    const std::u16string ver = u"TypeLib\\{5B0C1F00-7A51-4E0B-9C3D-1A2B3C4D5E60}\\1.3";
    EXPECT_EQ(read(ver), u"Widgets for tests");
    EXPECT_EQ(read(ver + u"\\0\\win64"), u"/nonexistent/libVsWidgets.so\\2");
    EXPECT_EQ(read(u"Interface\\{5B0C1F11-7A51-4E0B-9C3D-1A2B3C4D5E60}\\TypeLib"),
              u"{5B0C1F00-7A51-4E0B-9C3D-1A2B3C4D5E60}");
    EXPECT_EQ(read(u"Interface\\{5B0C1F03-7A51-4E0B-9C3D-1A2B3C4D5E60}"), u"_IVsWidgetEvents");
    EXPECT_EQ(read(u"Interface\\{5B0C1F04-7A51-4E0B-9C3D-1A2B3C4D5E60}"), u"<none>");  // the coclass

    // Registered but not loadable: the file is named, and it is not there.
    com_ptr<ITypeLib> got;
    EXPECT_EQ(LoadRegTypeLib(LIBID_Widgets, 1, 0, 0, got.put()), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(LoadRegTypeLib(LIBID_Widgets, 1, 4, 0, got.put()), TYPE_E_LIBNOTREGISTERED);

    ASSERT_EQ(UnRegisterTypeLib(LIBID_Widgets, 1, 3, 0, SYS_WIN64), S_OK);
    EXPECT_EQ(read(ver), u"<none>");
    EXPECT_EQ(LoadRegTypeLib(LIBID_Widgets, 1, 0, 0, got.put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(UnRegisterTypeLib(LIBID_Widgets, 1, 3, 0, SYS_WIN64), TYPE_E_REGISTRYACCESS);
    ::unsetenv("VS_REGISTRY");
    platform::registry::reopen();
    std::remove(db.c_str());
}
