#pragma once
// One declaration per dual interface. The declaration lists the interface's members in
// vtable order; from it come the type information (via type_library_builder::add_dual)
// and IDispatch for every class implementing the interface:
//
//     struct IVsCamera : IDispatch {
//         virtual HRESULT get_Gain(LONG* pVal) noexcept = 0;
//         virtual HRESULT put_Gain(LONG newVal) noexcept = 0;
//         virtual HRESULT Snap(LONG count, VARIANT_BOOL wait, LONG* taken) noexcept = 0;
//     };
//     PLATFORM_INTERFACE(IVsCamera, IDispatch, "...");
//
//     PLATFORM_DUAL(IVsCamera) {
//         using namespace platform::decl;
//         d.help(u"A camera");
//         d.get(&IVsCamera::get_Gain, 1, u"Gain");
//         d.put(&IVsCamera::put_Gain, 1, u"Gain");
//         d.method(&IVsCamera::Snap, 2, u"Snap", {in(u"Count"), opt(u"Wait", true), retval(u"Taken")}).hidden();
//     }
//
//     class CCamera : public platform::implements<CCamera, platform::dual<IVsCamera>,
//                                                 platform::supports_error_info<IVsCamera>> { ... };
//
// Parameter types come from the C++ signature (LONG→VT_I4, double→VT_R8, BSTR,
// VARIANT_BOOL→VT_BOOL, VARIANT, IDispatch*, IUnknown*, SAFEARRAY*, enumerations,
// pointers to other interfaces → VT_PTR to the interface's type, T* → out parameter).
// Names omitted at the end default to "pVal" for a trailing out value (made [retval]) and
// "newVal"/"argN" for inputs. `.as(type)` overrides the type of a value (for an out
// parameter, of the value it points to): an alias such as OLE_COLOR, an enumeration.
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/errorinfo.h"
#include "platform/errors.h"
#include "platform/implements.h"
#include "platform/typelib_builder.h"

namespace platform {
namespace dispatch_detail {

enum class arg_kind : BYTE {
    value,    // a scalar carried in a VARIANT of `vt`
    variant,  // a VARIANT as given
    object,   // an interface pointer of `iid`
};

struct arg_info {
    arg_kind kind = arg_kind::value;
    VARTYPE vt = VT_EMPTY;        // the VARIANT type the value is coerced to
    bool by_pointer = false;      // the C++ parameter points at the value (out, in/out)
    bool dispatch_based = false;  // objects: the interface derives from IDispatch
    IID iid{};                    // objects
};

// Calls the member with one slot per parameter; the parameter at `redirect` (if any) uses `target` instead.
using invoker_fn = HRESULT (*)(const member_binding& b, void* self, VARIANT* slots, UINT redirect,
                               VARIANT* target) noexcept;
// Calls the member (`pmf`, as member_binding::pmf holds it) straight from the caller's
// arguments (`args[count - 1 - i]` feeds parameter i, already of the parameter's type); a
// pointer parameter, the [retval], is written to `retval`, which comes in VT_EMPTY. Used
// only where the dispatch table found the call needs no work.
using direct_invoker_fn = HRESULT (*)(const void* pmf, void* self, const VARIANT* args, UINT count,
                                      VARIANT* retval) noexcept;

struct member_binding {
    invoker_fn invoke = nullptr;
    direct_invoker_fn invoke_direct = nullptr;
    alignas(void*) unsigned char pmf[2 * sizeof(void*)] = {};
    std::vector<arg_info> args;  // one per C++ parameter
};

// The byte offset of a virtual member in its vtable as the C++ ABI encodes it in a
// pointer to member function; -1 when the member is not virtual.
template <class P>
std::ptrdiff_t vtable_offset_of(P pmf) noexcept {
    static_assert(sizeof(P) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t rep[2];
    std::memcpy(rep, &pmf, sizeof rep);
#if defined(__arm__) || defined(__aarch64__) || defined(__mips__)
    return (rep[1] & 1) ? rep[0] : -1;
#else
    return (rep[0] & 1) ? rep[0] - 1 : -1;
#endif
}

// Scalars carried in a VARIANT member.
template <class T>
struct scalar_traits;
#define PLATFORM_DISPATCH_SCALAR(T, VT, member)                                                                        \
    template <>                                                                                                        \
    struct scalar_traits<T> {                                                                                          \
        static constexpr VARTYPE vt = VT;                                                                              \
        static T load(const VARIANT& v) noexcept { return v.member; }                                                  \
        static T& ref(VARIANT& v) noexcept { return v.member; }                                                        \
        static void store(VARIANT& v, T x) noexcept {                                                                  \
            v.vt = VT;                                                                                                 \
            v.member = x;                                                                                              \
        }                                                                                                              \
    }
PLATFORM_DISPATCH_SCALAR(LONG, VT_I4, lVal);
PLATFORM_DISPATCH_SCALAR(ULONG, VT_UI4, ulVal);
PLATFORM_DISPATCH_SCALAR(VARIANT_BOOL, VT_BOOL, boolVal);
PLATFORM_DISPATCH_SCALAR(USHORT, VT_UI2, uiVal);
PLATFORM_DISPATCH_SCALAR(BYTE, VT_UI1, bVal);
PLATFORM_DISPATCH_SCALAR(CHAR, VT_I1, cVal);
PLATFORM_DISPATCH_SCALAR(LONGLONG, VT_I8, llVal);
PLATFORM_DISPATCH_SCALAR(ULONGLONG, VT_UI8, ullVal);
PLATFORM_DISPATCH_SCALAR(float, VT_R4, fltVal);
PLATFORM_DISPATCH_SCALAR(double, VT_R8, dblVal);
PLATFORM_DISPATCH_SCALAR(CY, VT_CY, cyVal);
PLATFORM_DISPATCH_SCALAR(BSTR, VT_BSTR, bstrVal);
PLATFORM_DISPATCH_SCALAR(IDispatch*, VT_DISPATCH, pdispVal);
PLATFORM_DISPATCH_SCALAR(IUnknown*, VT_UNKNOWN, punkVal);
PLATFORM_DISPATCH_SCALAR(SAFEARRAY*, static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT), parray);
#undef PLATFORM_DISPATCH_SCALAR

template <class T>
concept scalar_arg = requires {
    scalar_traits<T>::vt;
};
template <class T>
concept object_arg = std::is_pointer_v<T> && com_interface<std::remove_pointer_t<T>> && !scalar_arg<T>;
template <class T>
concept enum_arg = std::is_enum_v<T>;
template <class T>
concept value_arg = scalar_arg<T> || object_arg<T> || enum_arg<T> || std::is_same_v<T, VARIANT>;

// The name an enumeration has in type information, from PLATFORM_TYPE_NAME.
template <class E>
concept named_enum = requires {
    vs_type_name(static_cast<const E*>(nullptr));
};

// How one value type travels: its type information, its coercion and its slot access.
template <class T>
struct value_access {
    static type_spec type() {
        if constexpr (std::is_same_v<T, VARIANT>) return type_spec::of(VT_VARIANT);
        else if constexpr (std::is_same_v<T, SAFEARRAY*>) return type_spec::safearray_of(type_spec::of(VT_VARIANT));
        else if constexpr (scalar_arg<T>) return type_spec::of(scalar_traits<T>::vt);
        else if constexpr (enum_arg<T>) {
            if constexpr (named_enum<T>) return type_spec::named(vs_type_name(static_cast<const T*>(nullptr)), VT_I4);
            else return type_spec::of(VT_I4);
        } else {
            using I = std::remove_pointer_t<T>;
            return type_spec::pointer_to(
                type_spec::ref(uuidof<I>(), std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN));
        }
    }
    static arg_info info() {
        arg_info a;
        if constexpr (std::is_same_v<T, VARIANT>) {
            a.kind = arg_kind::variant;
            a.vt = VT_VARIANT;
        } else if constexpr (scalar_arg<T>) {
            a.vt = scalar_traits<T>::vt;
        } else if constexpr (enum_arg<T>) {
            static_assert(sizeof(T) == sizeof(LONG), "enumerations travel as 32-bit values");
            a.vt = VT_I4;
        } else {
            using I = std::remove_pointer_t<T>;
            a.kind = arg_kind::object;
            a.dispatch_based = std::is_base_of_v<IDispatch, I>;
            a.vt = a.dispatch_based ? VT_DISPATCH : VT_UNKNOWN;
            a.iid = uuidof<I>();
        }
        return a;
    }
    static T load(const VARIANT& s) noexcept {
        if constexpr (std::is_same_v<T, VARIANT>) return s;
        else if constexpr (scalar_arg<T>) return scalar_traits<T>::load(s);
        else if constexpr (enum_arg<T>) return static_cast<T>(s.lVal);
        else {
            using I = std::remove_pointer_t<T>;
            if constexpr (std::is_base_of_v<IDispatch, I>) return static_cast<I*>(s.pdispVal);
            else return static_cast<I*>(s.punkVal);
        }
    }
    static void store(VARIANT& s, T x) noexcept {
        if constexpr (std::is_same_v<T, VARIANT>) s = x;
        else if constexpr (scalar_arg<T>) scalar_traits<T>::store(s, x);
        else if constexpr (enum_arg<T>) {
            s.vt = VT_I4;
            s.lVal = static_cast<LONG>(x);
        } else {
            using I = std::remove_pointer_t<T>;
            if constexpr (std::is_base_of_v<IDispatch, I>) {
                s.vt = VT_DISPATCH;
                s.pdispVal = x;
            } else {
                s.vt = VT_UNKNOWN;
                s.punkVal = x;
            }
        }
    }
};

template <class A>
struct arg_traits;
template <value_arg A>
struct arg_traits<A> {
    static constexpr bool pointer = false;
    using value = A;
    using holder = A;
    static holder load(const VARIANT& s) noexcept { return value_access<A>::load(s); }
    static A pass(holder& h) noexcept { return h; }
    static void store(holder&, VARIANT&) noexcept {}
};
template <class T>
requires(value_arg<T> && !value_arg<T*>) struct arg_traits<T*> {
    static constexpr bool pointer = true;
    using value = T;
    using holder = T;
    static holder load(const VARIANT& s) noexcept { return value_access<T>::load(s); }
    static T* pass(holder& h) noexcept { return &h; }
    static void store(holder& h, VARIANT& s) noexcept { value_access<T>::store(s, h); }
};

template <class I, class... A, std::size_t... Is>
HRESULT call_member(HRESULT (I::*pmf)(A...) noexcept, I* self, VARIANT* slots, UINT redirect, VARIANT* target,
                    std::index_sequence<Is...>) noexcept {
    [[maybe_unused]] std::tuple<typename arg_traits<A>::holder...> h{arg_traits<A>::load(slots[Is])...};
    HRESULT hr = (self->*pmf)(arg_traits<A>::pass(std::get<Is>(h))...);
    (arg_traits<A>::store(std::get<Is>(h), Is == redirect ? *target : slots[Is]), ...);
    return hr;
}

// A [retval] of a type a VARIANT holds as such is written by the member in place: copying
// a value just written in smaller pieces would stall the processor's store forwarding.
template <class A>
constexpr bool retval_in_place = arg_traits<A>::pointer&& scalar_arg<typename arg_traits<A>::value>;
template <class A>
using direct_holder = std::conditional_t<retval_in_place<A>, std::nullptr_t, typename arg_traits<A>::holder>;

template <class A>
direct_holder<A> load_direct(const VARIANT* args, UINT count, std::size_t i, VARIANT* retval) noexcept {
    using T = typename arg_traits<A>::value;
    if constexpr (retval_in_place<A>) {
        scalar_traits<T>::store(*retval, T{});
        return nullptr;
    } else if constexpr (arg_traits<A>::pointer) {
        return typename arg_traits<A>::holder{};
    } else {
        return arg_traits<A>::load(args[count - 1 - i]);
    }
}
template <class A>
A pass_direct(direct_holder<A>& h, VARIANT* retval) noexcept {
    if constexpr (retval_in_place<A>) return &scalar_traits<typename arg_traits<A>::value>::ref(*retval);
    else return arg_traits<A>::pass(h);
}
template <class A>
void store_direct(direct_holder<A>& h, VARIANT* retval) noexcept {
    if constexpr (!retval_in_place<A>) arg_traits<A>::store(h, *retval);
}

template <class I, class... A, std::size_t... Is>
HRESULT call_member_direct(HRESULT (I::*pmf)(A...) noexcept, I* self, [[maybe_unused]] const VARIANT* args,
                           [[maybe_unused]] UINT count, [[maybe_unused]] VARIANT* retval,
                           std::index_sequence<Is...>) noexcept {
    [[maybe_unused]] std::tuple<direct_holder<A>...> h{load_direct<A>(args, count, Is, retval)...};
    HRESULT hr = (self->*pmf)(pass_direct<A>(std::get<Is>(h), retval)...);
    (store_direct<A>(std::get<Is>(h), retval), ...);
    return hr;
}

template <class I, class... A>
HRESULT invoke_member_direct(const void* pmf_bytes, void* self, const VARIANT* args, UINT count,
                             VARIANT* retval) noexcept {
    using pmf_t = HRESULT (I::*)(A...) noexcept;
    pmf_t pmf;
    std::memcpy(&pmf, pmf_bytes, sizeof pmf);
    return call_member_direct(pmf, static_cast<I*>(self), args, count, retval, std::index_sequence_for<A...>{});
}

template <class I, class... A>
HRESULT invoke_member(const member_binding& b, void* self, VARIANT* slots, UINT redirect, VARIANT* target) noexcept {
    using pmf_t = HRESULT (I::*)(A...) noexcept;
    pmf_t pmf;
    std::memcpy(&pmf, b.pmf, sizeof pmf);
    return call_member(pmf, static_cast<I*>(self), slots, redirect, target, std::index_sequence_for<A...>{});
}

// Member flags and help text after a member is declared.
class member_decl {
public:
    explicit member_decl(func_spec& f) noexcept : f_(f) {}
    member_decl& flags(WORD funcflags) noexcept {
        f_.flags |= funcflags;
        return *this;
    }
    member_decl& hidden() noexcept { return flags(FUNCFLAG_FHIDDEN); }
    member_decl& restricted() noexcept { return flags(FUNCFLAG_FRESTRICTED); }
    member_decl& nonbrowsable() noexcept { return flags(FUNCFLAG_FNONBROWSABLE); }
    member_decl& bindable() noexcept { return flags(FUNCFLAG_FBINDABLE); }
    member_decl& requestedit() noexcept { return flags(FUNCFLAG_FREQUESTEDIT); }
    member_decl& defaultbind() noexcept { return flags(FUNCFLAG_FDEFAULTBIND); }
    member_decl& defaultcollelem() noexcept { return flags(FUNCFLAG_FDEFAULTCOLLELEM); }
    member_decl& uidefault() noexcept { return flags(FUNCFLAG_FUIDEFAULT); }
    member_decl& help(std::u16string_view text, DWORD context = 0) {
        f_.help = text;
        f_.help_context = context;
        return *this;
    }

private:
    func_spec& f_;
};

// Makes the parameter descriptions of one member from the given ones and the C++ types;
// records a problem in d.error.
void complete_params(interface_description& d, func_spec& f, member_binding& b, std::initializer_list<param_spec> given,
                     std::vector<type_spec> inferred);
// Validates a finished declaration and builds its dispatch table.
void finish_description(interface_description& d) noexcept;

// IDispatch over a declaration.
HRESULT get_type_info(const interface_description& d, UINT index, ITypeInfo** out) noexcept;
HRESULT get_ids_of_names(const interface_description& d, REFIID riid, LPOLESTR* names, UINT count,
                         DISPID* ids) noexcept;
// IDispatch::Invoke's own parameter order with the declaration in place of the locale, so
// that dual<I>::Invoke passes its arguments on untouched.
HRESULT invoke_as_called(void* self, DISPID id, REFIID riid, const interface_description* d, WORD flags,
                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept;
inline HRESULT invoke(const interface_description& d, void* self, DISPID id, REFIID riid, WORD flags,
                      DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept {
    return invoke_as_called(self, id, riid, &d, flags, params, result, excep, arg_err);
}

}  // namespace dispatch_detail

// What a PLATFORM_DUAL body fills in.
template <class I>
class dual_declaration {
public:
    explicit dual_declaration(interface_description& d) noexcept : d_(d) {}

    dual_declaration& help(std::u16string_view text) {
        d_.help = text;
        return *this;
    }
    dual_declaration& flags(WORD typeflags) noexcept {
        d_.flags |= typeflags;
        return *this;
    }
    dual_declaration& hidden() noexcept { return flags(TYPEFLAG_FHIDDEN); }
    // The library whose loaded copy GetTypeInfo answers from (LoadRegTypeLib rules).
    dual_declaration& library(const GUID& libid, WORD major, WORD minor) noexcept {
        d_.has_library = true;
        d_.libid = libid;
        d_.lib_major = major;
        d_.lib_minor = minor;
        return *this;
    }

    template <class... A>
    dispatch_detail::member_decl get(HRESULT (I::*pmf)(A...) noexcept, DISPID id, std::u16string_view name,
                                     std::initializer_list<param_spec> params = {}) {
        return add(INVOKE_PROPERTYGET, pmf, id, name, params);
    }
    template <class... A>
    dispatch_detail::member_decl put(HRESULT (I::*pmf)(A...) noexcept, DISPID id, std::u16string_view name,
                                     std::initializer_list<param_spec> params = {}) {
        return add(INVOKE_PROPERTYPUT, pmf, id, name, params);
    }
    template <class... A>
    dispatch_detail::member_decl putref(HRESULT (I::*pmf)(A...) noexcept, DISPID id, std::u16string_view name,
                                        std::initializer_list<param_spec> params = {}) {
        return add(INVOKE_PROPERTYPUTREF, pmf, id, name, params);
    }
    template <class... A>
    dispatch_detail::member_decl method(HRESULT (I::*pmf)(A...) noexcept, DISPID id, std::u16string_view name,
                                        std::initializer_list<param_spec> params = {}) {
        return add(INVOKE_FUNC, pmf, id, name, params);
    }

private:
    template <class... A>
    dispatch_detail::member_decl add(INVOKEKIND kind, HRESULT (I::*pmf)(A...) noexcept, DISPID id,
                                     std::u16string_view name, std::initializer_list<param_spec> params) {
        using namespace dispatch_detail;
        static_assert((requires { arg_traits<A>::pointer; } && ...),
                      "a parameter type has no automation form (use LONG, double, BSTR, VARIANT_BOOL, VARIANT, "
                      "interface pointers, enumerations, or pointers to these)");
        func_spec& f = d_.funcs.emplace_back();
        f.memid = id;
        f.invkind = kind;
        f.name = name;
        f.result = type_spec::of(VT_HRESULT);
        std::ptrdiff_t off = vtable_offset_of(pmf);
        f.slot = off < 0 ? -1 : static_cast<int>(off / static_cast<std::ptrdiff_t>(sizeof(void*)));
        auto b = std::make_shared<member_binding>();
        b->invoke = &invoke_member<I, A...>;
        b->invoke_direct = &invoke_member_direct<I, A...>;
        static_assert(sizeof pmf == sizeof b->pmf);
        std::memcpy(b->pmf, &pmf, sizeof pmf);
        b->args = {arg_binding<A>()...};
        complete_params(d_, f, *b, params, {value_access<typename arg_traits<A>::value>::type()...});
        f.binding = std::move(b);
        return member_decl(f);
    }
    template <class A>
    static dispatch_detail::arg_info arg_binding() {
        auto a = dispatch_detail::value_access<typename dispatch_detail::arg_traits<A>::value>::info();
        a.by_pointer = dispatch_detail::arg_traits<A>::pointer;
        return a;
    }

    interface_description& d_;
};

// The finished declaration of dual interface I (made once, on first use).
template <class I>
const interface_description& describe_dual() {
    static const interface_description& d = []() -> const interface_description& {
        static interface_description desc;
        using Base = typename interface_traits<I>::base;
        desc.iid = uuidof<I>();
        desc.base_iid = uuidof<Base>();
        if constexpr (!std::is_same_v<Base, IDispatch>) {
            static_assert(std::is_base_of_v<IDispatch, Base>, "a dual interface derives from IDispatch");
            desc.base = &describe_dual<Base>();
        }
        dual_declaration<I> decl(desc);
        vs_describe_dual(static_cast<const I*>(nullptr), desc.name, decl);
        dispatch_detail::finish_description(desc);
        return desc;
    }();
    return d;
}

// IDispatch for a class implementing dual interface I; list it in implements<> in place of I.
template <class I>
struct dual : I {
    HRESULT GetTypeInfoCount(UINT* pctinfo) noexcept override {
        RETURN_HR_IF_NULL(E_INVALIDARG, pctinfo);
        *pctinfo = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) noexcept override {
        try {
            return dispatch_detail::get_type_info(describe_dual<I>(), iTInfo, ppTInfo);
        }
        CATCH_RETURN()
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) noexcept override {
        try {
            return dispatch_detail::get_ids_of_names(describe_dual<I>(), riid, rgszNames, cNames, rgDispId);
        }
        CATCH_RETURN()
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept override {
        // Late-bound calls are the hot path: after the first, the declaration is one load away.
        if (const interface_description* d = described_.load(std::memory_order_acquire)) [[likely]]
            return dispatch_detail::invoke_as_called(static_cast<I*>(this), dispIdMember, riid, d, wFlags, pDispParams,
                                                     pVarResult, pExcepInfo, puArgErr);
        return first_invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

private:
    [[gnu::noinline]] HRESULT first_invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept {
        try {
            const interface_description& d = describe_dual<I>();
            described_.store(&d, std::memory_order_release);
            return dispatch_detail::invoke(d, static_cast<I*>(this), dispIdMember, riid, wFlags, pDispParams,
                                           pVarResult, pExcepInfo, puArgErr);
        }
        CATCH_RETURN()
    }
    static inline std::atomic<const interface_description*> described_{nullptr};
};
template <class I>
constexpr auto vs_interface_info(const dual<I>*) noexcept {
    return interface_traits<I>::info;
}

// ISupportErrorInfo answering S_OK for the listed interfaces.
template <class... I>
struct supports_error_info : ISupportErrorInfo {
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
        return ((riid == uuidof<I>()) || ...) ? S_OK : S_FALSE;
    }
};
template <class... I>
constexpr auto vs_interface_info(const supports_error_info<I...>*) noexcept {
    return interface_traits<ISupportErrorInfo>::info;
}

// Raises a rich error on this thread and returns `hr`, so that a member can write
// `return platform::raise_error(E_INVALIDARG, u"No such setting", u"VsAcquireMode.Setting", IID_IFoo);`
HRESULT raise_error(HRESULT hr, std::u16string_view description, std::u16string_view source = {},
                    REFGUID iid = GUID_NULL) noexcept;

// Calls method `id` of a dispatch sink with arguments in call order (the platform's
// DISPPARAMS holds them last first). `result` may be null.
HRESULT invoke_sink(IDispatch* sink, DISPID id, const VARIANT* args, UINT count, VARIANT* result = nullptr,
                    EXCEPINFO* excep = nullptr) noexcept;
template <class... V>
requires(std::is_same_v<V, VARIANT>&&...) HRESULT invoke_sink(IDispatch* sink, DISPID id, const V&... args)
noexcept {
    if constexpr (sizeof...(V) == 0) {
        return invoke_sink(sink, id, static_cast<const VARIANT*>(nullptr), 0u);
    } else {
        const VARIANT list[] = {args...};
        return invoke_sink(sink, id, list, static_cast<UINT>(sizeof...(V)));
    }
}

}  // namespace platform

// Binds an enumeration type to the name it has in type information.
#define PLATFORM_TYPE_NAME(Enum, NameLiteral)                                                                          \
    constexpr const char16_t* vs_type_name(const Enum*) noexcept { return NameLiteral; }

// Opens the declaration of dual interface I (declared in the same namespace as I).
#define PLATFORM_DUAL(I)                                                                                               \
    inline void vs_describe_dual_body(const I*, ::platform::dual_declaration<I>& d);                                   \
    inline void vs_describe_dual(const I* p, std::u16string& name, ::platform::dual_declaration<I>& d) {               \
        name = u"" #I;                                                                                                 \
        vs_describe_dual_body(p, d);                                                                                   \
    }                                                                                                                  \
    inline void vs_describe_dual_body(const I*, [[maybe_unused]] ::platform::dual_declaration<I>& d)
