// The building vocabulary: types, parameters and members before they are compiled.
#include "platform/typelib_builder.h"

namespace platform {

// Builds the declarative pieces a type library is later compiled from. A type_spec holds either a
// plain VARTYPE, a pointer or SAFEARRAY wrapping one element type, or a user-defined type found by
// name or by GUID with a fallback VARTYPE. A param_spec gets PARAMFLAG bits that follow from the
// helper chosen. A func_spec records a member, and property accessors are turned into parameter
// lists and results. Each function returns a fresh value and keeps no state.
type_spec type_spec::of(VARTYPE vt) {
    type_spec t;
    t.vt_ = vt;
    return t;
}
type_spec type_spec::pointer_to(type_spec element) {
    type_spec t;
    t.vt_ = VT_PTR;
    // The element is held through a shared pointer to const, so copies of this type_spec point to
    // the same nested element rather than duplicating the chain.
    t.element_ = std::make_shared<const type_spec>(std::move(element));
    return t;
}
type_spec type_spec::safearray_of(type_spec element) {
    type_spec t;
    t.vt_ = VT_SAFEARRAY;
    t.element_ = std::make_shared<const type_spec>(std::move(element));
    return t;
}
type_spec type_spec::named(std::u16string_view name, VARTYPE fallback) {
    type_spec t;
    t.vt_ = VT_USERDEFINED;
    t.name_ = name;
    t.fallback_ = fallback;
    return t;
}
type_spec type_spec::ref(const GUID& guid, VARTYPE fallback) {
    type_spec t;
    t.vt_ = VT_USERDEFINED;
    t.guid_ = guid;
    t.fallback_ = fallback;
    return t;
}

namespace decl {
namespace {
param_spec make(std::u16string_view name, USHORT flags, type_spec type) {
    param_spec p;
    p.name = name;
    p.flags = flags;
    p.type = std::move(type);
    return p;
}
}  // namespace
param_spec in(std::u16string_view name, type_spec type) { return make(name, PARAMFLAG_FIN, std::move(type)); }
param_spec out(std::u16string_view name, type_spec type) { return make(name, PARAMFLAG_FOUT, std::move(type)); }
param_spec inout(std::u16string_view name, type_spec type) {
    return make(name, PARAMFLAG_FIN | PARAMFLAG_FOUT, std::move(type));
}
// A return value is FOUT and FRETVAL without FIN, since callers supply no value for it.
param_spec retval(std::u16string_view name, type_spec type) {
    return make(name, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, std::move(type));
}
param_spec opt(std::u16string_view name, default_value def, type_spec type) {
    // An empty default (std::monostate) still makes the parameter optional, but only a held value
    // adds FHASDEFAULT: monostate gives FIN|FOPT, any other alternative FIN|FOPT|FHASDEFAULT.
    bool has_default = !std::holds_alternative<std::monostate>(def);
    param_spec p =
        make(name, PARAMFLAG_FIN | PARAMFLAG_FOPT | (has_default ? PARAMFLAG_FHASDEFAULT : 0), std::move(type));
    p.def = std::move(def);
    return p;
}
}  // namespace decl

namespace {
func_spec make_func(MEMBERID id, INVOKEKIND kind, std::u16string_view name, std::vector<param_spec> params,
                    type_spec result) {
    func_spec f;
    f.memid = id;
    f.invkind = kind;
    f.name = name;
    f.params = std::move(params);
    f.result = std::move(result);
    return f;
}
}  // namespace

func_spec func_spec::method(MEMBERID id, std::u16string_view name, std::vector<param_spec> params, type_spec result) {
    return make_func(id, INVOKE_FUNC, name, std::move(params), std::move(result));
}
func_spec func_spec::get(MEMBERID id, std::u16string_view name, type_spec value, std::vector<param_spec> index) {
    // The property's type becomes the result and the index parameters become the whole parameter
    // list.
    return make_func(id, INVOKE_PROPERTYGET, name, std::move(index), std::move(value));
}
func_spec func_spec::put(MEMBERID id, std::u16string_view name, type_spec value, std::vector<param_spec> index) {
    // The assigned value is appended after the index parameters as an in parameter named newVal,
    // so an index list {i} yields params {i, newVal} and a void result.
    index.push_back(decl::in(u"newVal", std::move(value)));
    return make_func(id, INVOKE_PROPERTYPUT, name, std::move(index), type_spec::of(VT_VOID));
}
func_spec func_spec::putref(MEMBERID id, std::u16string_view name, type_spec value, std::vector<param_spec> index) {
    // Same shape as put, differing only in INVOKE_PROPERTYPUTREF.
    index.push_back(decl::in(u"newVal", std::move(value)));
    return make_func(id, INVOKE_PROPERTYPUTREF, name, std::move(index), type_spec::of(VT_VOID));
}

}  // namespace platform
