/*
 * Declares a small automation surface for tests and builds its type library. IVsItem and the
 * derived IVsWidget are C++ vtable interfaces, and the PLATFORM_DUAL blocks bind each of their
 * methods to a DISPID, a name, parameter roles and flags. build_widget_library gathers those two
 * descriptions with the enumeration, the alias, the event dispinterface and the coclass into one
 * ITypeLib. CWidget implements IVsWidget over plain public fields, so a test can call it through
 * the library and then read or set its state directly.
 */
#pragma once
// A small test library of our own: a dual interface derived from another dual, hidden
// members, a property with put and putref, an enumeration, an alias, an indexed
// property, optional parameters, an event dispinterface and a coclass; and a C++
// object implementing it.
#include <string>

#include "platform/com.h"
#include "platform/dual.h"
#include "platform/typelib_builder.h"

namespace widgets {

// Fixed at compile time, so every build of the library carries the same identifiers.
inline constexpr GUID LIBID_Widgets = platform::make_guid("5B0C1F00-7A51-4E0B-9C3D-1A2B3C4D5E60");
inline constexpr GUID GUID_VsShade = platform::make_guid("5B0C1F01-7A51-4E0B-9C3D-1A2B3C4D5E60");
inline constexpr GUID GUID_VsTint = platform::make_guid("5B0C1F02-7A51-4E0B-9C3D-1A2B3C4D5E60");
inline constexpr GUID DIID_IVsWidgetEvents = platform::make_guid("5B0C1F03-7A51-4E0B-9C3D-1A2B3C4D5E60");
inline constexpr GUID CLSID_VsWidget = platform::make_guid("5B0C1F04-7A51-4E0B-9C3D-1A2B3C4D5E60");

// CWidget::put_Shade accepts only these two values; add_enum below gives the library the same
// names and numbers.
enum VsShade : LONG { vsShadeLight = 1, vsShadeDark = 2 };
PLATFORM_TYPE_NAME(VsShade, u"VsShade")

struct IVsItem : IDispatch {
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
    virtual HRESULT put_Name(BSTR newVal) noexcept = 0;
    virtual HRESULT get_Id(LONG* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsItem, IDispatch, "5B0C1F10-7A51-4E0B-9C3D-1A2B3C4D5E60");

// Derives from IVsItem, so Name and Id come first in its vtable and can be reached through
// IVsWidget too.
struct IVsWidget : IVsItem {
    virtual HRESULT get_Size(LONG* pVal) noexcept = 0;
    virtual HRESULT put_Size(LONG newVal) noexcept = 0;
    virtual HRESULT get_Ratio(double* pVal) noexcept = 0;
    virtual HRESULT put_Ratio(double newVal) noexcept = 0;
    virtual HRESULT get_Color(OLE_COLOR* pVal) noexcept = 0;
    virtual HRESULT put_Color(OLE_COLOR newVal) noexcept = 0;
    virtual HRESULT get_Shade(VsShade* pVal) noexcept = 0;
    virtual HRESULT put_Shade(VsShade newVal) noexcept = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL newVal) noexcept = 0;
    virtual HRESULT get_Parent(IVsWidget** pVal) noexcept = 0;
    virtual HRESULT put_Parent(IVsWidget* newVal) noexcept = 0;
    virtual HRESULT putref_Parent(IVsWidget* newVal) noexcept = 0;
    virtual HRESULT get_Item(VARIANT Index, VARIANT* pVal) noexcept = 0;
    virtual HRESULT put_Item(VARIANT Index, VARIANT newVal) noexcept = 0;
    virtual HRESULT put_Secret(BSTR newVal) noexcept = 0;
    virtual HRESULT Scale(double Factor, VARIANT_BOOL Round, double* pResult) noexcept = 0;
    virtual HRESULT Describe(VARIANT Prefix, BSTR* pText) noexcept = 0;
    virtual HRESULT Swap(LONG* A, LONG* B) noexcept = 0;
    virtual HRESULT Fail(BSTR Message) noexcept = 0;
    virtual HRESULT FailPlain() noexcept = 0;
    virtual HRESULT get_Value(VARIANT* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsWidget, IVsItem, "5B0C1F11-7A51-4E0B-9C3D-1A2B3C4D5E60");

// A get and its put share one DISPID, and Parent's putref shares it as well; Value uses
// DISPID_VALUE instead of a number from this list.
enum : DISPID {
    DISPID_Name = 1,
    DISPID_Id = 2,
    DISPID_Size = 10,
    DISPID_Ratio = 11,
    DISPID_Color = 12,
    DISPID_Shade = 13,
    DISPID_Enabled = 14,
    DISPID_Parent = 15,
    DISPID_Item = 16,
    DISPID_Secret = 17,
    DISPID_Scale = 18,
    DISPID_Describe = 19,
    DISPID_Swap = 20,
    DISPID_Fail = 21,
    DISPID_FailPlain = 22,
};

PLATFORM_DUAL(IVsItem) {
    using namespace platform::decl;
    d.help(u"Something with a name");
    d.get(&IVsItem::get_Name, DISPID_Name, u"Name");
    d.put(&IVsItem::put_Name, DISPID_Name, u"Name");
    // Id is read-only and hidden: only a get is described for it.
    d.get(&IVsItem::get_Id, DISPID_Id, u"Id").hidden();
}

PLATFORM_DUAL(IVsWidget) {
    using namespace platform::decl;
    using platform::type_spec;
    // Ties the interface to version 1.0 of the widget library.
    d.help(u"A widget").library(LIBID_Widgets, 1, 0);
    d.get(&IVsWidget::get_Size, DISPID_Size, u"Size").help(u"Size in pixels");
    d.put(&IVsWidget::put_Size, DISPID_Size, u"Size");
    d.get(&IVsWidget::get_Ratio, DISPID_Ratio, u"Ratio");
    d.put(&IVsWidget::put_Ratio, DISPID_Ratio, u"Ratio");
    // Color's parameter is declared by the name OLE_COLOR, so the library records that type rather
    // than the plain one of the signature.
    d.get(&IVsWidget::get_Color, DISPID_Color, u"Color", {retval(u"pVal").as(type_spec::named(u"OLE_COLOR"))});
    d.put(&IVsWidget::put_Color, DISPID_Color, u"Color", {in(u"newVal").as(type_spec::named(u"OLE_COLOR"))});
    d.get(&IVsWidget::get_Shade, DISPID_Shade, u"Shade");
    d.put(&IVsWidget::put_Shade, DISPID_Shade, u"Shade");
    d.get(&IVsWidget::get_Enabled, DISPID_Enabled, u"Enabled");
    d.put(&IVsWidget::put_Enabled, DISPID_Enabled, u"Enabled");
    d.get(&IVsWidget::get_Parent, DISPID_Parent, u"Parent");
    d.put(&IVsWidget::put_Parent, DISPID_Parent, u"Parent");
    // Parent has both put and putref; CWidget notes which one arrived in parent_by_ref.
    d.putref(&IVsWidget::putref_Parent, DISPID_Parent, u"Parent");
    // Item takes an index before its value, which makes it an indexed property.
    d.get(&IVsWidget::get_Item, DISPID_Item, u"Item", {in(u"Index"), retval(u"pVal")});
    d.put(&IVsWidget::put_Item, DISPID_Item, u"Item", {in(u"Index"), in(u"newVal")});
    // Secret can be written but never read, and is hidden.
    d.put(&IVsWidget::put_Secret, DISPID_Secret, u"Secret").hidden();
    // Round may be left out and then counts as true; Prefix may be left out with no default, so
    // Describe receives the missing marker.
    d.method(&IVsWidget::Scale, DISPID_Scale, u"Scale", {in(u"Factor"), opt(u"Round", true), retval(u"pResult")});
    d.method(&IVsWidget::Describe, DISPID_Describe, u"Describe", {opt(u"Prefix"), retval(u"pText")});
    // Both arguments go in and come back changed, as Swap's exchange needs.
    d.method(&IVsWidget::Swap, DISPID_Swap, u"Swap", {inout(u"A"), inout(u"B")});
    d.method(&IVsWidget::Fail, DISPID_Fail, u"Fail", {in(u"Message")});
    d.method(&IVsWidget::FailPlain, DISPID_FailPlain, u"FailPlain").nonbrowsable();
    // Value is the default member, read when the object itself is used as a value.
    d.get(&IVsWidget::get_Value, DISPID_VALUE, u"Value").defaultbind();
}

// The library: both duals, the enumeration, an alias of an alias, the events and the coclass.
inline HRESULT build_widget_library(ITypeLib** out, WORD minor = 0) {
    using namespace platform::decl;
    using platform::func_spec;
    using platform::type_spec;
    // minor sets the library's minor version, so a test can build the same LIBID at another
    // version.
    platform::type_library_builder b(u"VsWidgets", LIBID_Widgets, 1, minor);
    b.help(u"Widgets for tests");
    b.add_enum(u"VsShade", GUID_VsShade).constant(u"vsShadeLight", vsShadeLight).constant(u"vsShadeDark", vsShadeDark);
    // VsTint names OLE_COLOR and is hidden.
    b.add_alias(u"VsTint", GUID_VsTint, type_spec::named(u"OLE_COLOR")).hidden();
    b.add_dual(platform::describe_dual<IVsItem>());
    b.add_dual(platform::describe_dual<IVsWidget>());
    // Events go out through Changed(Id, What), DISPID 1, and Removed, DISPID 2.
    b.add_dispinterface(u"_IVsWidgetEvents", DIID_IVsWidgetEvents)
        .function(
            func_spec::method(1, u"Changed", {in(u"Id", type_spec::of(VT_I4)), in(u"What", type_spec::of(VT_BSTR))}))
        .function(func_spec::method(2, u"Removed"));
    // The coclass exposes IVsWidget as its default interface and the events as its default source.
    b.add_coclass(u"VsWidget", CLSID_VsWidget)
        .implements(type_spec::named(u"IVsWidget"), IMPLTYPEFLAG_FDEFAULT)
        .implements(type_spec::named(u"_IVsWidgetEvents"), IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    return b.build(out);
}

// The fields are public so tests can set up and inspect state without going through the interface.
class CWidget final
    : public platform::implements<CWidget, platform::dual<IVsWidget>, platform::supports_error_info<IVsWidget>> {
public:
    // copy returns a fresh BSTR the caller owns, or E_OUTOFMEMORY.
    HRESULT get_Name(BSTR* p) noexcept override { return copy(name, p); }
    HRESULT put_Name(BSTR v) noexcept override {
        name = platform::bstr_view(v);
        return S_OK;
    }
    // Id is always 7.
    HRESULT get_Id(LONG* p) noexcept override { return out(p, 7); }
    HRESULT get_Size(LONG* p) noexcept override { return out(p, size); }
    HRESULT put_Size(LONG v) noexcept override {
        size = v;
        return S_OK;
    }
    HRESULT get_Ratio(double* p) noexcept override { return out(p, ratio); }
    HRESULT put_Ratio(double v) noexcept override {
        ratio = v;
        return S_OK;
    }
    HRESULT get_Color(OLE_COLOR* p) noexcept override { return out(p, color); }
    HRESULT put_Color(OLE_COLOR v) noexcept override {
        color = v;
        return S_OK;
    }
    HRESULT get_Shade(VsShade* p) noexcept override { return out(p, shade); }
    HRESULT put_Shade(VsShade v) noexcept override {
        // Any other number cast to VsShade is refused with E_INVALIDARG and leaves shade
        // unchanged.
        if (v != vsShadeLight && v != vsShadeDark) return E_INVALIDARG;
        shade = v;
        return S_OK;
    }
    HRESULT get_Enabled(VARIANT_BOOL* p) noexcept override { return out(p, enabled); }
    HRESULT put_Enabled(VARIANT_BOOL v) noexcept override {
        enabled = v;
        return S_OK;
    }
    HRESULT get_Parent(IVsWidget** p) noexcept override {
        if (!p) return E_POINTER;
        // Hands out whatever is stored, null included.
        parent.copy_to(p);
        return S_OK;
    }
    HRESULT put_Parent(IVsWidget* v) noexcept override {
        // Stores exactly as putref_Parent does; only parent_by_ref tells the two apart.
        parent = platform::com_ptr<IVsWidget>(v);
        parent_by_ref = false;
        return S_OK;
    }
    HRESULT putref_Parent(IVsWidget* v) noexcept override {
        parent = platform::com_ptr<IVsWidget>(v);
        parent_by_ref = true;
        return S_OK;
    }
    HRESULT get_Item(VARIANT index, VARIANT* p) noexcept override {
        // The index must already be a VT_I4 from 0 to 2: no conversion is tried, and a null output
        // is refused like a wrong index type.
        if (!p || index.vt != VT_I4) return E_INVALIDARG;
        if (index.lVal < 0 || index.lVal >= 3) return DISP_E_BADINDEX;
        // VariantCopy gives the caller its own copy of the slot's value.
        return VariantCopy(p, &items[index.lVal]);
    }
    HRESULT put_Item(VARIANT index, VARIANT v) noexcept override {
        if (index.vt != VT_I4) return E_INVALIDARG;
        if (index.lVal < 0 || index.lVal >= 3) return DISP_E_BADINDEX;
        // VariantCopy clears the slot's old value before copying the new one in.
        return VariantCopy(&items[index.lVal], &v);
    }
    HRESULT put_Secret(BSTR v) noexcept override {
        secret = platform::bstr_view(v);
        return S_OK;
    }
    HRESULT Scale(double factor, VARIANT_BOOL round, double* p) noexcept override {
        // Round adds 0.5 and truncates toward zero: size 5 and factor 0.5 give 2.5, which becomes
        // 3.0, and factor -0.5 gives -2.5, which becomes -2.0.
        double r = size * factor;
        return out(p, round ? static_cast<double>(static_cast<LONG>(r + 0.5)) : r);
    }
    HRESULT Describe(VARIANT prefix, BSTR* p) noexcept override {
        // A string prefix is used as given, a missing one as (none) and anything else as (other);
        // with the default name w and no prefix the text is (none):w.
        std::u16string text = prefix.vt == VT_BSTR ? std::u16string(platform::bstr_view(prefix.bstrVal))
                              : (prefix.vt == VT_ERROR && prefix.scode == DISP_E_PARAMNOTFOUND) ? u"(none)"
                                                                                                : u"(other)";
        return copy(text + u":" + name, p);
    }
    HRESULT Swap(LONG* a, LONG* b) noexcept override {
        if (!a || !b) return E_POINTER;
        std::swap(*a, *b);
        return S_OK;
    }
    HRESULT Fail(BSTR message) noexcept override {
        // Passes E_INVALIDARG, the message, the source Widgets.Widget and IID_IVsWidget to
        // platform::raise_error and returns its result.
        return platform::raise_error(E_INVALIDARG, platform::bstr_view(message), u"Widgets.Widget", IID_IVsWidget);
    }
    // A bare failure code: nothing here sets error information.
    HRESULT FailPlain() noexcept override { return E_ACCESSDENIED; }
    HRESULT get_Value(VARIANT* p) noexcept override {
        if (!p) return E_POINTER;
        p->vt = VT_I4;
        // The default size 5 gives 500.
        p->lVal = size * 100;
        return S_OK;
    }

    // Clears all three slots so strings or objects stored by put_Item are freed.
    ~CWidget() override {
        for (auto& v : items) (void)VariantClear(&v);
    }
    CWidget() {
        // Every slot starts empty, so VariantCopy and VariantClear always meet a valid VARIANT.
        for (auto& v : items) VariantInit(&v);
    }

    std::u16string name = u"w";
    LONG size = 5;
    double ratio = 0.5;
    OLE_COLOR color = 0x00FF00;
    VsShade shade = vsShadeLight;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    platform::com_ptr<IVsWidget> parent;
    // False after put_Parent, true after putref_Parent.
    bool parent_by_ref = false;
    // Indexed by get_Item and put_Item with 0, 1 or 2.
    VARIANT items[3];
    std::u16string secret;

private:
    template <class T, class V>
    static HRESULT out(T* p, V v) noexcept {
        if (!p) return E_POINTER;
        *p = static_cast<T>(v);
        return S_OK;
    }
    static HRESULT copy(std::u16string_view s, BSTR* p) noexcept {
        if (!p) return E_POINTER;
        *p = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return *p ? S_OK : E_OUTOFMEMORY;
    }
};

}  // namespace widgets
