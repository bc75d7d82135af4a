// IDispatch from one declaration: names, script-style calls through Invoke with their
// coercions and error codes, property put and put-by-reference, by-reference
// arguments, rich errors reaching a late-bound caller, type information, and sinks.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "counting_unknown.h"
#include "variant_builders.h"
#include "widget_library.h"

using platform::com_ptr;
using namespace widgets;

namespace {

// A value in a table row, made into a VARIANT when the row runs.
struct val {
    // vt selects which of num and str make reads; num carries every numeric kind as a double and
    // is converted back per type.
    VARTYPE vt = VT_EMPTY;
    double num = 0;
    const char16_t* str = nullptr;
};
val I4(LONG v) { return {VT_I4, static_cast<double>(v)}; }
val UI4(ULONG v) { return {VT_UI4, static_cast<double>(v)}; }
val R8(double v) { return {VT_R8, v}; }
val BOOLV(bool v) { return {VT_BOOL, v ? 1.0 : 0.0}; }
val STR(const char16_t* s) { return {VT_BSTR, 0, s}; }
// An omitted optional argument is passed as VT_ERROR holding DISP_E_PARAMNOTFOUND.
val MISSING() { return {VT_ERROR, 0}; }
// VT_EMPTY; as an expected result it means the result is not checked.
val NONE() { return {}; }

// VariantInit runs first so fields the switch leaves alone hold no stale bits; the BSTR allocated
// here is freed by call's VariantClear.
void make(const val& v, VARIANT& out) {
    VariantInit(&out);
    out.vt = v.vt;
    switch (v.vt) {
    case VT_I4: out.lVal = static_cast<LONG>(v.num); break;
    case VT_UI4: out.ulVal = static_cast<ULONG>(v.num); break;
    case VT_R8: out.dblVal = v.num; break;
    case VT_BOOL: out.boolVal = v.num ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: out.bstrVal = SysAllocString(v.str); break;
    case VT_ERROR: out.scode = DISP_E_PARAMNOTFOUND; break;
    default: break;
    }
}

// ASSERT_EQ on the type returns from this helper only, skipping the payload check when the types
// differ; types outside the five cases are compared by vt alone.
void expect_value(const VARIANT& got, const val& want, const std::string& where) {
    ASSERT_EQ(got.vt, want.vt) << where;
    switch (want.vt) {
    case VT_I4: EXPECT_EQ(got.lVal, static_cast<LONG>(want.num)) << where; break;
    case VT_UI4: EXPECT_EQ(got.ulVal, static_cast<ULONG>(want.num)) << where; break;
    case VT_R8: EXPECT_DOUBLE_EQ(got.dblVal, want.num) << where; break;
    case VT_BOOL: EXPECT_EQ(got.boolVal, want.num ? VARIANT_TRUE : VARIANT_FALSE) << where; break;
    case VT_BSTR: EXPECT_EQ(platform::bstr_view(got.bstrVal), std::u16string_view(want.str)) << where; break;
    default: break;
    }
}

// Resolves one member name; on failure the EXPECT records it and 0 is returned.
DISPID id_of(IDispatch* d, const char16_t* name) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), S_OK) << platform::utf16_to_utf8(name);
    return id;
}

// Calls like a script: arguments in call order, optionally the last ones named.
struct call_result {
    HRESULT hr;
    platform::unique_variant result;
    // 0xFFFF marks a value Invoke never wrote; rows use the same value to mean the index is not
    // checked.
    UINT arg_err = 0xFFFF;
};
// Builds rgvarg in dispatch order: named arguments first, in the order of their DISPIDs, then
// positional ones from last to first. Example: args {R8(3), BOOLV(false)} with one name gives
// rgvarg [false, 3]. The VARIANTs in ordered are shallow copies, so only args is cleared, freeing
// each BSTR once.
void call(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, std::vector<DISPID> named, call_result& r) {
    // Named arguments come first in rgvarg, in the order of rgdispidNamedArgs.
    std::vector<VARIANT> ordered;
    std::vector<DISPID> ids;
    // Requires named.size() <= args.size(); the names belong to the trailing arguments.
    const std::size_t positional = args.size() - named.size();
    for (std::size_t j = 0; j < named.size(); ++j) {
        ordered.push_back(args[positional + j]);
        ids.push_back(named[j]);
    }
    // k-- > 0 walks from positional-1 down to 0 without an unsigned wrap past zero.
    for (std::size_t k = positional; k-- > 0;) ordered.push_back(args[k]);
    // A put with no names is rebuilt with its value first under DISPID_PROPERTYPUT. Example: Item
    // put {I4(2), STR("x")} gives rgvarg ["x", 2] and rgdispidNamedArgs [DISPID_PROPERTYPUT].
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && named.empty() && !args.empty()) {
        // A put names its value DISPID_PROPERTYPUT, as scripts do.
        ids.insert(ids.begin(), DISPID_PROPERTYPUT);
        ordered.clear();
        ordered.push_back(args.back());
        for (std::size_t k = args.size() - 1; k-- > 0;) ordered.push_back(args[k]);
    }
    // Empty vectors are passed as null pointers with zero counts.
    DISPPARAMS dp{ordered.empty() ? nullptr : ordered.data(), ids.empty() ? nullptr : ids.data(),
                  static_cast<UINT>(ordered.size()), static_cast<UINT>(ids.size())};
    // No EXCEPINFO is passed, so a failing member hands back its own code, as the FailPlain row
    // expects.
    r.hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, r.result.get(), nullptr, &r.arg_err);
    for (auto& a : args) (void)VariantClear(&a);
}

// SCRIPT_CALL sets both method and get, as scripts do when they cannot tell a call from a property
// read.
constexpr WORD GET = DISPATCH_PROPERTYGET, PUT = DISPATCH_PROPERTYPUT, PUTREF = DISPATCH_PROPERTYPUTREF,
               METHOD = DISPATCH_METHOD, SCRIPT_CALL = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

}  // namespace

TEST(DualDispatch, ScriptStyleCallsByName) {
    struct row {
        const char16_t* member;
        WORD flags;
        std::vector<val> args;
        std::vector<const char16_t*> named;  // names of the last arguments
        HRESULT hr;
        val result;
        std::function<void(CWidget&)> check;
        UINT arg_err = 0xFFFF;
    };
    // Arguments are listed in call order; arg_err, where given, indexes rgvarg, which is reversed.
    // Example: Scale(R8(1), STR("maybe")) fails at index 0, the second argument, while
    // Scale(STR("x"), BOOLV(true)) fails at index 1, the first. Puts coerce their value (STR "42"
    // becomes 42, I4 17 becomes "17"); the two unrounded and rounded Scale rows give 11.5 and 12.
    const row rows[] = {
        {u"Size", GET, {}, {}, S_OK, I4(5), nullptr},
        {u"size", SCRIPT_CALL, {}, {}, S_OK, I4(5), nullptr},
        {u"Size", PUT, {STR(u"42")}, {}, S_OK, NONE(), [](CWidget& w) { EXPECT_EQ(w.size, 42); }},
        {u"Size", PUT, {STR(u"abc")}, {}, DISP_E_TYPEMISMATCH, NONE(), nullptr, 0},
        {u"Size", PUT, {R8(1e12)}, {}, DISP_E_OVERFLOW, NONE(), nullptr, 0},
        {u"Size", METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, NONE(), nullptr},
        {u"Size", GET, {I4(1)}, {}, DISP_E_BADPARAMCOUNT, NONE(), nullptr},
        {u"NAME", SCRIPT_CALL, {}, {}, S_OK, STR(u"w"), nullptr},
        {u"Name", PUT, {I4(17)}, {}, S_OK, NONE(), [](CWidget& w) { EXPECT_EQ(w.name, u"17"); }},
        {u"Id", GET, {}, {}, S_OK, I4(7), nullptr},
        {u"Ratio", PUT, {I4(2)}, {}, S_OK, NONE(), [](CWidget& w) { EXPECT_EQ(w.ratio, 2.0); }},
        {u"Ratio", GET, {}, {}, S_OK, R8(0.5), nullptr},
        {u"Color", GET, {}, {}, S_OK, UI4(0x00FF00), nullptr},
        {u"Color", PUT, {I4(255)}, {}, S_OK, NONE(), [](CWidget& w) { EXPECT_EQ(w.color, 255u); }},
        {u"Shade", GET, {}, {}, S_OK, I4(vsShadeLight), nullptr},
        {u"Shade", PUT, {R8(2)}, {}, S_OK, NONE(), [](CWidget& w) { EXPECT_EQ(w.shade, vsShadeDark); }},
        {u"Shade", PUT, {I4(3)}, {}, E_INVALIDARG, NONE(), nullptr},
        {u"Enabled", GET, {}, {}, S_OK, BOOLV(false), nullptr},
        {u"Enabled", PUT, {I4(1)}, {}, S_OK, NONE(), [](CWidget& w) { EXPECT_EQ(w.enabled, VARIANT_TRUE); }},
        {u"Item",
         PUT,
         {I4(2), STR(u"x")},
         {},
         S_OK,
         NONE(),
         [](CWidget& w) { EXPECT_EQ(platform::bstr_view(w.items[2].bstrVal), u"x"); }},
        {u"Item", SCRIPT_CALL, {I4(0)}, {}, S_OK, NONE(), nullptr},
        {u"Item", GET, {}, {}, DISP_E_BADPARAMCOUNT, NONE(), nullptr},
        {u"Item", GET, {I4(7)}, {}, DISP_E_BADINDEX, NONE(), nullptr},
        {u"Item", GET, {STR(u"1")}, {}, E_INVALIDARG, NONE(), nullptr},  // VARIANT parameters arrive as given
        {u"Secret", PUT, {STR(u"s")}, {}, S_OK, NONE(), [](CWidget& w) { EXPECT_EQ(w.secret, u"s"); }},
        {u"Secret", GET, {}, {}, DISP_E_MEMBERNOTFOUND, NONE(), nullptr},
        {u"Scale", METHOD, {R8(2.3)}, {}, S_OK, R8(12), nullptr},  // Round defaults to true
        {u"Scale", SCRIPT_CALL, {R8(2.3), BOOLV(false)}, {}, S_OK, R8(11.5), nullptr},
        {u"Scale", METHOD, {STR(u"2")}, {}, S_OK, R8(10), nullptr},
        {u"Scale", METHOD, {R8(2.3), MISSING()}, {}, S_OK, R8(12), nullptr},
        {u"Scale", METHOD, {}, {}, DISP_E_BADPARAMCOUNT, NONE(), nullptr},
        {u"Scale", METHOD, {I4(1), I4(2), I4(3)}, {}, DISP_E_BADPARAMCOUNT, NONE(), nullptr},
        {u"Scale", METHOD, {MISSING()}, {}, DISP_E_PARAMNOTOPTIONAL, NONE(), nullptr},
        {u"Scale", METHOD, {R8(1), STR(u"maybe")}, {}, DISP_E_TYPEMISMATCH, NONE(), nullptr, 0},
        {u"Scale", METHOD, {STR(u"x"), BOOLV(true)}, {}, DISP_E_TYPEMISMATCH, NONE(), nullptr, 1},
        {u"Scale", METHOD, {BOOLV(false), R8(3)}, {u"round", u"FACTOR"}, S_OK, R8(15), nullptr},
        {u"Scale", METHOD, {R8(3), BOOLV(false)}, {u"Round"}, S_OK, R8(15), nullptr},
        {u"Describe", METHOD, {}, {}, S_OK, STR(u"(none):w"), nullptr},
        {u"Describe", SCRIPT_CALL, {STR(u"p")}, {}, S_OK, STR(u"p:w"), nullptr},
        {u"Describe", METHOD, {I4(1), I4(2)}, {}, DISP_E_BADPARAMCOUNT, NONE(), nullptr},
        {u"FailPlain", METHOD, {}, {}, E_ACCESSDENIED, NONE(), nullptr},
        {u"Value", GET, {}, {}, S_OK, I4(500), nullptr},
    };
    vstest::LiveObjectScope scope;
    for (const row& r : rows) {
        // A fresh widget per row, so one row's put cannot change another row's get.
        auto w = platform::make<CWidget>();
        // IDispatch is reached through the dual interface IVsWidget.
        IDispatch* d = static_cast<IVsWidget*>(w.get());
        std::string where = platform::utf16_to_utf8(r.member) + " flags " + std::to_string(r.flags) + " with " +
                            std::to_string(r.args.size()) + " args";
        std::vector<VARIANT> args(r.args.size());
        for (std::size_t i = 0; i < args.size(); ++i) make(r.args[i], args[i]);
        std::vector<DISPID> named;
        for (const char16_t* n : r.named) {
            // Parameter names resolve only alongside their member, so each lookup passes the
            // member name first and keeps ids[1], the parameter's DISPID.
            LPOLESTR names[2] = {const_cast<LPOLESTR>(r.member), const_cast<LPOLESTR>(n)};
            DISPID ids[2];
            ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK) << where;
            named.push_back(ids[1]);
        }
        call_result res;
        // args is moved in; call clears the VARIANTs, freeing the strings make allocated.
        call(d, id_of(d, r.member), r.flags, std::move(args), named, res);
        EXPECT_EQ(res.hr, r.hr) << where;
        // VT_EMPTY as an expected result means no value is checked.
        if (r.result.vt != VT_EMPTY) {
            expect_value(res.result, r.result, where);
        }
        // The index is compared only for rows that set it.
        if (r.arg_err != 0xFFFF) {
            EXPECT_EQ(res.arg_err, r.arg_err) << where;
        }
        if (r.check) r.check(*w);
    }
}

TEST(DualDispatch, NamesWithoutRegardToCase) {
    vstest::LiveObjectScope scope;
    auto w = platform::make<CWidget>();
    IDispatch* d = static_cast<IVsWidget*>(w.get());
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"sCaLe"), const_cast<LPOLESTR>(u"ROUND"),
                        const_cast<LPOLESTR>(u"factor")};
    DISPID ids[3];
    ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[0], DISPID_Scale);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);
    LPOLESTR bad[] = {const_cast<LPOLESTR>(u"Scale"), const_cast<LPOLESTR>(u"Bogus")};
    // A failed lookup still fills the known name's id and marks the unknown one DISPID_UNKNOWN.
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, bad, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_Scale);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    // Near misses: longer, shorter, another letter, and a name longer than any member's.
    const std::u16string long_name = u"Size" + std::u16string(100, u'e');
    // Covers a longer and a shorter name, one letter changed, an empty name and one longer than
    // any member's name.
    for (const char16_t* miss : {u"Sizes", u"Siz", u"Sixe", u"", long_name.c_str()}) {
        LPOLESTR missing[] = {const_cast<LPOLESTR>(miss)};
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, missing, 1, 0, ids), DISP_E_UNKNOWNNAME) << platform::utf16_to_utf8(miss);
        EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    }
    // Only IID_NULL is accepted as riid.
    EXPECT_EQ(d->GetIDsOfNames(IID_IDispatch, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(id_of(d, u"name"), DISPID_Name);  // from the base dual
}

TEST(DualDispatch, InvokeRejectsBadRequests) {
    vstest::LiveObjectScope scope;
    auto w = platform::make<CWidget>();
    IDispatch* d = static_cast<IVsWidget*>(w.get());
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    platform::unique_variant r;
    // Invoke checks riid, the DISPID and a null DISPPARAMS in turn, each with its own code.
    EXPECT_EQ(d->Invoke(DISPID_Size, IID_IDispatch, 0, GET, &none, r.get(), nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(d->Invoke(4242, IID_NULL, 0, GET, &none, r.get(), nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(d->Invoke(DISPID_Size, IID_NULL, 0, GET, nullptr, r.get(), nullptr, nullptr), E_INVALIDARG);
    // An unknown parameter DISPID among named arguments.
    VARIANT a;
    a.vt = VT_R8;
    a.dblVal = 2;
    // Scale has no parameter with DISPID 9; err, preset to 99, must point at rgvarg[0].
    DISPID named = 9;
    DISPPARAMS dp{&a, &named, 1, 1};
    UINT err = 99;
    EXPECT_EQ(d->Invoke(DISPID_Scale, IID_NULL, 0, METHOD, &dp, r.get(), nullptr, &err), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(err, 0u);
    // A put whose value is positional is accepted as well.
    a.vt = VT_I4;
    a.lVal = 9;
    // A put with no DISPID_PROPERTYPUT name, value only positional.
    DISPPARAMS put{&a, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(DISPID_Size, IID_NULL, 0, PUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(w->size, 9);
    // The object answers for every interface of its dual chain.
    for (const IID& iid : {IID_IVsWidget, IID_IVsItem, IID_IDispatch, IID_ISupportErrorInfo}) {
        com_ptr<IUnknown> p;
        EXPECT_EQ(w->QueryInterface(iid, p.put_void()), S_OK) << platform::to_string(iid);
    }
}

TEST(DualDispatch, ByReferenceArgumentsAreReadAndWrittenThrough) {
    vstest::LiveObjectScope scope;
    auto w = platform::make<CWidget>();
    IDispatch* d = static_cast<IVsWidget*>(w.get());
    // [in] from a by-reference long and a by-reference VARIANT holding text.
    LONG size = 33;
    VARIANT arg;
    // The long is read through plVal.
    arg.vt = VT_BYREF | VT_I4;
    arg.plVal = &size;
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&arg, &put_id, 1, 1};
    ASSERT_EQ(d->Invoke(DISPID_Size, IID_NULL, 0, PUT, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(w->size, 33);
    platform::unique_variant text = vstest::bstr(u"44");
    // The BSTR behind the reference is coerced to 44; the check below shows the coercion leaves
    // the caller's VARIANT unchanged.
    arg.vt = VT_BYREF | VT_VARIANT;
    arg.pvarVal = text.get();
    ASSERT_EQ(d->Invoke(DISPID_Size, IID_NULL, 0, PUT, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(w->size, 44);
    EXPECT_EQ(platform::bstr_view(text.bstrVal), u"44");  // the caller's value is untouched

    // [in, out]: Swap(a, b) writes both back, into a by-reference long and a by-reference VARIANT.
    LONG a = 1;
    platform::unique_variant b = vstest::bstr(u"2");
    // rgvarg is reversed, so b is argument 2 and a argument 1.
    VARIANT args[2];  // reversed: b first
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = b.get();
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &a;
    DISPPARAMS sp{args, nullptr, 2, 0};
    ASSERT_EQ(d->Invoke(DISPID_Swap, IID_NULL, 0, METHOD, &sp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(a, 2);
    // The write-back replaces b's string with a long; a received the 2 that was held as text.
    ASSERT_EQ(b.vt, VT_I4);
    EXPECT_EQ(b.lVal, 1);
}

TEST(DualDispatch, PutAndPutByReferenceOfObjects) {
    vstest::LiveObjectScope scope;
    auto w = platform::make<CWidget>();
    auto other = platform::make<CWidget>();
    IDispatch* d = static_cast<IVsWidget*>(w.get());
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = static_cast<IVsWidget*>(other.get());
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&v, &put_id, 1, 1};
    ASSERT_EQ(d->Invoke(DISPID_Parent, IID_NULL, 0, PUT, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(w->parent.get(), static_cast<IVsWidget*>(other.get()));
    // A plain put stores the object and does not set the by-reference flag.
    EXPECT_FALSE(w->parent_by_ref);
    ASSERT_EQ(d->Invoke(DISPID_Parent, IID_NULL, 0, PUTREF, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(w->parent_by_ref);
    w->parent_by_ref = false;
    // With both flags and an object value, the put-by-reference path is taken.
    ASSERT_EQ(d->Invoke(DISPID_Parent, IID_NULL, 0, PUT | PUTREF, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(w->parent_by_ref);  // an object value goes by reference when both are allowed

    platform::unique_variant got;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(d->Invoke(DISPID_Parent, IID_NULL, 0, GET, &none, got.get(), nullptr, nullptr), S_OK);
    ASSERT_EQ(got.vt, VT_DISPATCH);
    EXPECT_EQ(got.pdispVal, static_cast<IDispatch*>(static_cast<IVsWidget*>(other.get())));
    // Gives up the reference the get returned.
    got.reset();

    // An object of another interface is a type mismatch; Nothing clears.
    vstest::CountingUnknown stranger;
    v.pdispVal = &stranger;
    UINT err = 99;
    EXPECT_EQ(d->Invoke(DISPID_Parent, IID_NULL, 0, PUTREF, &dp, nullptr, nullptr, &err), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(stranger.refs, 1u);
    // A null object (Nothing) clears the parent.
    v.pdispVal = nullptr;
    ASSERT_EQ(d->Invoke(DISPID_Parent, IID_NULL, 0, PUTREF, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_FALSE(w->parent);
    // Item's put has no putref.
    EXPECT_EQ(d->Invoke(DISPID_Item, IID_NULL, 0, PUTREF, &dp, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST(DualDispatch, ResultsNobodyAsksForAreReleased) {
    vstest::LiveObjectScope scope;
    auto w = platform::make<CWidget>();
    IDispatch* d = static_cast<IVsWidget*>(w.get());
    auto other = platform::make<CWidget>();
    w->parent = com_ptr<IVsWidget>(static_cast<IVsWidget*>(other.get()));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // An object, a string and a VARIANT returned where the caller passed no result.
    EXPECT_EQ(d->Invoke(DISPID_Parent, IID_NULL, 0, GET, &none, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(d->Invoke(DISPID_Name, IID_NULL, 0, SCRIPT_CALL, &none, nullptr, nullptr, nullptr), S_OK);
    VARIANT index;
    index.vt = VT_I4;
    index.lVal = 2;
    w->items[2].vt = VT_BSTR;
    w->items[2].bstrVal = SysAllocString(u"kept");
    DISPPARAMS one{&index, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(DISPID_Item, IID_NULL, 0, GET, &one, nullptr, nullptr, nullptr), S_OK);
    // Index 7 is out of range, as in the row table.
    index.lVal = 7;
    EXPECT_EQ(d->Invoke(DISPID_Item, IID_NULL, 0, GET, &one, nullptr, nullptr, nullptr), DISP_E_BADINDEX);
    // The discarded result was a copy; the widget's own string is intact.
    EXPECT_EQ(platform::bstr_view(w->items[2].bstrVal), u"kept");
    // Drops w's reference to other before both go out of scope.
    w->parent = nullptr;
}

TEST(DualDispatch, RichErrorReachesLateBoundCaller) {
    vstest::LiveObjectScope scope;
    auto w = platform::make<CWidget>();
    IDispatch* d = static_cast<IVsWidget*>(w.get());
    VARIANT msg;
    msg.vt = VT_BSTR;
    msg.bstrVal = SysAllocString(u"The widget is broken");
    DISPPARAMS dp{&msg, nullptr, 1, 0};
    platform::unique_excepinfo ei;
    // With an EXCEPINFO the rich error is moved into it and Invoke returns DISP_E_EXCEPTION, the
    // member's code going into scode.
    ASSERT_EQ(d->Invoke(DISPID_Fail, IID_NULL, 0, METHOD, &dp, nullptr, &ei, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(platform::bstr_view(ei.bstrDescription), u"The widget is broken");
    EXPECT_EQ(platform::bstr_view(ei.bstrSource), u"Widgets.Widget");
    EXPECT_EQ(ei.scode, E_INVALIDARG);
    com_ptr<IErrorInfo> left;
    EXPECT_EQ(GetErrorInfo(0, left.put()), S_FALSE);  // consumed

    // Without EXCEPINFO the member's code comes back and the error object stays for the caller.
    ASSERT_EQ(d->Invoke(DISPID_Fail, IID_NULL, 0, METHOD, &dp, nullptr, nullptr, nullptr), E_INVALIDARG);
    ASSERT_EQ(GetErrorInfo(0, left.put()), S_OK);
    platform::unique_bstr text;
    ASSERT_EQ(left->GetDescription(text.put()), S_OK);
    EXPECT_EQ(text.view(), u"The widget is broken");
    left = nullptr;

    // A failure without a rich error passes its code; a stale error object is not reported.
    (void)platform::raise_error(E_FAIL, u"stale");
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Clears the fields left by the first call.
    ei.reset();
    EXPECT_EQ(d->Invoke(DISPID_FailPlain, IID_NULL, 0, METHOD, &none, nullptr, &ei, nullptr), E_ACCESSDENIED);
    EXPECT_EQ(ei.bstrDescription, nullptr);
    (void)VariantClear(&msg);
}

TEST(DualDispatch, TypeInformationMatchesTheDeclaration) {
    auto w = platform::make<CWidget>();
    IDispatch* d = static_cast<IVsWidget*>(w.get());
    UINT n = 0;
    ASSERT_EQ(d->GetTypeInfoCount(&n), S_OK);
    EXPECT_EQ(n, 1u);
    com_ptr<ITypeInfo> ti;
    // Only index 0 exists.
    EXPECT_EQ(d->GetTypeInfo(1, 0, ti.put()), DISP_E_BADINDEX);

    // With no library loaded, the declaration's own type information answers.
    ASSERT_EQ(d->GetTypeInfo(0, 0, ti.put()), S_OK);
    TYPEATTR* a = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&a), S_OK);
    EXPECT_EQ(a->guid, IID_IVsWidget);
    EXPECT_EQ(a->typekind, TKIND_DISPATCH);
    EXPECT_EQ(a->cFuncs, 7 + 3 + 22);
    ti->ReleaseTypeAttr(a);

    // With the library loaded, its type information answers; Invoke through it reaches the object.
    com_ptr<ITypeLib> lib;
    ASSERT_EQ(build_widget_library(lib.put()), S_OK);
    ASSERT_EQ(platform::register_loaded_type_library(lib.get()), S_OK);
    com_ptr<ITypeInfo> from_lib, from_object;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IVsWidget, from_lib.put()), S_OK);
    ASSERT_EQ(d->GetTypeInfo(0, 0, from_object.put()), S_OK);
    // Once the library is registered, the object hands out the library's own type information
    // rather than its own.
    EXPECT_EQ(from_object.get(), from_lib.get());
    platform::unique_variant r;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // ITypeInfo::Invoke through the library reaches the widget and reads Size, 5 on a fresh
    // widget.
    ASSERT_EQ(from_lib->Invoke(static_cast<IVsWidget*>(w.get()), DISPID_Size, GET, &none, r.get(), nullptr, nullptr),
              S_OK);
    ASSERT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 5);
    // Types without a C++ declaration cannot be called through.
    com_ptr<ITypeInfo> events;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID_IVsWidgetEvents, events.put()), S_OK);
    EXPECT_EQ(events->Invoke(d, 1, METHOD, &none, nullptr, nullptr, nullptr), E_NOTIMPL);
    // Undoes the registration made above.
    EXPECT_EQ(platform::revoke_loaded_type_library(LIBID_Widgets, 1, 0), S_OK);
}

namespace {
// A sink that records what it was called with.
class RecordingSink final : public IDispatch {
public:
    // Answers IUnknown and IDispatch with this; anything else gets a null pointer and
    // E_NOINTERFACE.
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        *ppv = (riid == IID_IUnknown || riid == IID_IDispatch) ? this : nullptr;
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // The sink lives on the stack and Release never frees it; refs starts at 1, so the final check
    // of 1 shows AddRef and Release calls are balanced.
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return DISP_E_UNKNOWNNAME; }
    // Records the DISPID, flags, the lVal of each rgvarg entry in rgvarg order and the named
    // count; writes 99 into a supplied result; fails for any riid other than IID_NULL.
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*,
                   UINT*) noexcept override {
        last_id = id;
        last_flags = flags;
        seen.clear();
        for (UINT i = 0; i < dp->cArgs; ++i) seen.push_back(dp->rgvarg[i].lVal);
        named = dp->cNamedArgs;
        if (result) {
            result->vt = VT_I4;
            result->lVal = 99;
        }
        return riid == IID_NULL ? S_OK : E_FAIL;
    }
    DISPID last_id = 0;
    WORD last_flags = 0;
    // Starts at 99 so a recorded 0 is distinguishable from no call.
    UINT named = 99;
    std::vector<LONG> seen;
    ULONG refs = 1;
};
}  // namespace

TEST(DispatchSink, ArgumentsTravelLastFirst) {
    RecordingSink sink;
    VARIANT a, b, c;
    a.vt = b.vt = c.vt = VT_I4;
    a.lVal = 1;
    b.lVal = 2;
    c.lVal = 3;
    // a, b and c are given in call order; the sink sees them as 3, 2, 1 because rgvarg runs
    // last-first.
    ASSERT_EQ(platform::invoke_sink(&sink, 7, a, b, c), S_OK);
    EXPECT_EQ(sink.last_id, 7);
    EXPECT_EQ(sink.last_flags, DISPATCH_METHOD);
    EXPECT_EQ(sink.named, 0u);
    EXPECT_EQ(sink.seen, (std::vector<LONG>{3, 2, 1}));
    platform::unique_variant r;
    const VARIANT list[] = {a};
    // The array form with a result pointer; the sink's 99 comes back.
    ASSERT_EQ(platform::invoke_sink(&sink, 8, list, 1, r.get()), S_OK);
    EXPECT_EQ(r.lVal, 99);
    // With no arguments the sink records an empty list.
    ASSERT_EQ(platform::invoke_sink(&sink, 9), S_OK);
    EXPECT_TRUE(sink.seen.empty());
    EXPECT_EQ(platform::invoke_sink(nullptr, 1), E_POINTER);
    // invoke_sink leaves the sink's count where it found it.
    EXPECT_EQ(sink.refs, 1u);
}
