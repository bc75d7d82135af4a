#pragma once
// Builds type libraries at run time.
//
//     platform::type_library_builder b(u"VsTestLib", LIBID_VsTestLib, 1, 0);
//     b.help(u"Test library");
//     b.add_enum(u"VsBinning", GUID_VsBinning).constant(u"vsBinning1x1", 1).constant(u"vsBinning2x2", 2);
//     b.add_alias(u"VsColor", GUID_VsColor, type_spec::named(u"OLE_COLOR"));
//     b.add_dual(platform::describe_dual<IVsCamera>());   // from its declaration (platform/dual.h)
//     b.add_dispinterface(u"_IVsCameraEvents", DIID_IVsCameraEvents)
//         .function(func_spec::method(1, u"Changed", {decl::in(u"id", type_spec::of(VT_I4))}));
//     b.add_coclass(u"VsCamera", CLSID_VsCamera)
//         .implements(type_spec::named(u"IVsCamera"), IMPLTYPEFLAG_FDEFAULT)
//         .implements(type_spec::named(u"_IVsCameraEvents"), IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
//     com_ptr<ITypeLib> lib;
//     RETURN_IF_FAILED(b.build(lib.put()));
//
// Types refer to each other by name (within the library and its imported libraries) or
// by GUID. The standard automation library is always imported, so IUnknown, IDispatch
// and OLE_COLOR can be named.
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/typeinfo.h"

namespace platform {

// A type in building form.
class type_spec {
public:
    type_spec() = default;  // "not given": a dual declaration then takes the C++ type
    static type_spec of(VARTYPE vt);
    static type_spec pointer_to(type_spec element);
    static type_spec safearray_of(type_spec element);
    // VT_USERDEFINED naming a type of this library or of an imported one. `fallback`
    // stands in when the type is not found and the library is built with allow_unresolved().
    static type_spec named(std::u16string_view name, VARTYPE fallback = VT_EMPTY);
    // VT_USERDEFINED by GUID; an interface's fallback is VT_DISPATCH or VT_UNKNOWN, and
    // then replaces the pointer to the interface as well.
    static type_spec ref(const GUID& guid, VARTYPE fallback = VT_EMPTY);

    bool empty() const noexcept { return vt_ == VT_EMPTY; }
    VARTYPE vt() const noexcept { return vt_; }
    const type_spec* element() const noexcept { return element_.get(); }
    const std::u16string& name() const noexcept { return name_; }
    const GUID& guid() const noexcept { return guid_; }
    VARTYPE fallback() const noexcept { return fallback_; }
    bool by_name() const noexcept { return !name_.empty(); }

private:
    VARTYPE vt_ = VT_EMPTY;
    std::shared_ptr<const type_spec> element_;
    std::u16string name_;
    GUID guid_{};
    VARTYPE fallback_ = VT_EMPTY;
};

// A parameter's default value ([defaultvalue(...)]).
using default_value = std::variant<std::monostate, LONG, double, std::u16string, bool>;

// The VARIANT a default value stands for (VT_EMPTY for none); throws std::bad_alloc.
void default_value_to_variant(const default_value& d, VARIANT& v);

struct param_spec {
    std::u16string name;
    USHORT flags = PARAMFLAG_FIN;  // PARAMFLAG_*
    type_spec type;                // empty in a dual declaration: taken from the C++ signature
    default_value def;

    // The same parameter with an explicit type (an alias such as OLE_COLOR, an enumeration).
    param_spec as(type_spec t) const {
        param_spec p = *this;
        p.type = std::move(t);
        return p;
    }
};

// Parameter helpers, meant for `using namespace platform::decl;` inside declarations.
namespace decl {
param_spec in(std::u16string_view name, type_spec type = {});
param_spec out(std::u16string_view name, type_spec type = {});
param_spec inout(std::u16string_view name, type_spec type = {});
param_spec retval(std::u16string_view name, type_spec type = {});
// [in, optional], with [defaultvalue] when `def` holds one.
param_spec opt(std::u16string_view name, default_value def = {}, type_spec type = {});
}  // namespace decl

namespace dispatch_detail {
struct member_binding;
struct dispatch_table;
}  // namespace dispatch_detail

struct func_spec {
    MEMBERID memid = 0;
    INVOKEKIND invkind = INVOKE_FUNC;
    std::u16string name;
    std::vector<param_spec> params;
    // The declared return: VT_HRESULT for vtable members; for dispinterface members the
    // value type (VT_VOID for none).
    type_spec result;
    WORD flags = 0;  // FUNCFLAG_*
    std::u16string help;
    DWORD help_context = 0;
    // Set by dual declarations: the member's vtable slot and how Invoke calls it.
    int slot = -1;
    std::shared_ptr<const dispatch_detail::member_binding> binding;

    static func_spec method(MEMBERID id, std::u16string_view name, std::vector<param_spec> params = {},
                            type_spec result = type_spec::of(VT_VOID));
    static func_spec get(MEMBERID id, std::u16string_view name, type_spec value, std::vector<param_spec> index = {});
    static func_spec put(MEMBERID id, std::u16string_view name, type_spec value, std::vector<param_spec> index = {});
    static func_spec putref(MEMBERID id, std::u16string_view name, type_spec value, std::vector<param_spec> index = {});
};

struct constant_spec {
    std::u16string name;
    LONG value = 0;
    WORD flags = 0;  // VARFLAG_*
    std::u16string help;
};

struct impl_spec {
    type_spec type;
    INT flags = 0;  // IMPLTYPEFLAG_*
};

// The full description of one dual interface, made from its declaration (platform/dual.h).
struct interface_description {
    std::u16string name;
    GUID iid{};
    WORD flags = 0;  // added to TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION
    std::u16string help;
    GUID base_iid{};                              // IID_IDispatch for a direct dual
    const interface_description* base = nullptr;  // the base's declaration when it is a dual too
    int first_slot = 7;                           // the first own vtable slot
    std::deque<func_spec> funcs;                  // own members, vtable order
    bool has_library = false;                     // where GetTypeInfo looks first
    GUID libid{};
    WORD lib_major = 0, lib_minor = 0;
    std::string error;  // why the declaration is unusable, if it is
    std::unique_ptr<dispatch_detail::dispatch_table> table;

    interface_description();
    ~interface_description();
};

// One type under construction. Which setters apply depends on its kind; a setter that
// does not apply makes build() fail with a message.
class type_def {
public:
    type_def& help(std::u16string_view text, DWORD context = 0);
    type_def& flags(WORD typeflags);  // added to the kind's own flags
    type_def& hidden() { return flags(TYPEFLAG_FHIDDEN); }
    type_def& base(type_spec t);      // interfaces: the base interface (IUnknown, or IDispatch for a dual)
    type_def& dual();                 // interfaces: TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION
    type_def& function(func_spec f);  // interfaces and dispinterfaces, in vtable order
    type_def& constant(std::u16string_view name, LONG value, WORD varflags = 0);  // enumerations
    type_def& implements(type_spec t, INT impltypeflags = 0);                     // coclasses

    TYPEKIND kind() const noexcept { return kind_; }
    const std::u16string& name() const noexcept { return name_; }

private:
    friend class type_library_builder;
    friend struct typelib_compiler;
    TYPEKIND kind_ = TKIND_INTERFACE;
    std::u16string name_;
    GUID guid_{};
    WORD flags_ = 0;
    std::u16string help_;
    DWORD help_context_ = 0;
    type_spec base_;
    type_spec alias_of_;
    std::vector<func_spec> funcs_;
    std::vector<constant_spec> constants_;
    std::vector<impl_spec> impls_;
    const interface_description* description_ = nullptr;
    std::vector<std::string> misuse_;
};

class type_library_builder {
public:
    type_library_builder(std::u16string_view name, const GUID& libid, WORD major, WORD minor);
    ~type_library_builder();
    type_library_builder(const type_library_builder&) = delete;
    type_library_builder& operator=(const type_library_builder&) = delete;

    type_library_builder& help(std::u16string_view text, DWORD context = 0);
    type_library_builder& help_file(std::u16string_view file);
    type_library_builder& lcid(LCID id);
    type_library_builder& lib_flags(WORD flags);
    // Makes the types of `lib` nameable and referable by GUID.
    type_library_builder& import(ITypeLib* lib);
    // References that find no type become their fallback (VT_DISPATCH/VT_UNKNOWN) instead of failing.
    type_library_builder& allow_unresolved();

    type_def& add_interface(std::u16string_view name, const GUID& iid);
    type_def& add_dispinterface(std::u16string_view name, const GUID& diid);
    type_def& add_enum(std::u16string_view name, const GUID& guid);
    type_def& add_alias(std::u16string_view name, const GUID& guid, type_spec aliased);
    type_def& add_coclass(std::u16string_view name, const CLSID& clsid);
    // A dual interface from its declaration: its dispatch view and its vtable view.
    type_def& add_dual(const interface_description& d);

    // Resolves every reference and makes the library; the builder can be reused afterwards.
    // TYPE_E_UNDEFINEDTYPE, TYPE_E_NAMECONFLICT, TYPE_E_DUPLICATEID, E_INVALIDARG on
    // a malformed description; error() then says what.
    [[nodiscard]] HRESULT build(ITypeLib** out);
    const std::string& error() const noexcept { return error_; }

private:
    friend struct typelib_compiler;
    type_def& add(TYPEKIND kind, std::u16string_view name, const GUID& guid);

    std::u16string name_;
    GUID libid_;
    WORD major_, minor_;
    LCID lcid_ = 0;
    WORD lib_flags_ = 0;
    std::u16string help_, help_file_;
    DWORD help_context_ = 0;
    bool allow_unresolved_ = false;
    std::vector<com_ptr<ITypeLib>> imports_;
    std::deque<type_def> types_;
    std::string error_;
};

}  // namespace platform
