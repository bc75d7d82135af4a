// The host dispatch driver: calls on nothing, index arguments, the choice of put kind, the
// indexed put's argument order, reference handling, and host exceptions and machine faults
// turned into E_FAIL with the driver still usable afterwards.
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "counting_unknown.h"
#include "host/dispatch_driver.h"
#include "host/host_contract.h"
#include "host/path_binding.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "variant_builders.h"

namespace {

using platform::unique_variant;

// The fault must reach the processor: the undefined-behaviour checks would stop it first.
__attribute__((noinline, no_sanitize("undefined"))) int read_null() {
    // The volatile pointer makes the load happen as written, so the read of address zero takes
    // place.
    int* volatile p = nullptr;
    return *p;
}

// What a scripted host does when it is called.
enum class behaviour { answer, fail, raise, fault };

// One Invoke as the host saw it.
struct seen_call {
    // The DISPID the driver asked the host to invoke.
    DISPID id;
    WORD flags;
    // In rgvarg order, so for an indexed put slot 0 is the value and slot 1 the index.
    std::vector<VARTYPE> types;  // rgvarg order (last declared argument first)
    std::vector<LONG> longs;     // lVal of each VT_I4 argument, 0 otherwise
    std::u16string text;         // the first VT_BSTR argument
    // The count of named arguments, and the first named DISPID, or 0 when there are none.
    UINT named;
    DISPID first_named;
    // The rgvarg pointer itself, compared with the caller's VARIANT to tell whether the caller's
    // value or a copy was sent.
    const VARIANT* first_slot;
};

// IDispatch's vtable as a host built by other means may implement it: members that can let
// an exception out. Same slots, same order as IUnknown then IDispatch.
struct LooseDispatch {
    // The members are not noexcept, so ScriptedHost's overrides may throw through this table.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetTypeInfoCount(UINT* n) = 0;
    virtual HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) = 0;
    virtual HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO*, UINT*) = 0;
};

// A host object whose every member behaves as the test says and that records each Invoke.
// References are counted without deleting, so tests can read the exact count.
class ScriptedHost final : public LooseDispatch {
public:
    // Casting first to LooseDispatch gives the base subobject whose slots line up with IDispatch,
    // so a ScriptedHost can be passed wherever the driver takes an IDispatch*.
    operator IDispatch*() noexcept { return reinterpret_cast<IDispatch*>(static_cast<LooseDispatch*>(this)); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // act runs before the interface check, so the fail, raise and fault modes reach
        // QueryInterface too.
        if (HRESULT hr = act(); hr != S_OK) return hr;
        if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(*this);
        // The count is raised directly, not through AddRef, so raise_on_refs does not make
        // QueryInterface throw.
        ++refs;
        return S_OK;
    }
    ULONG AddRef() override {
        // It throws before changing the count, so a raising call leaves refs as they were.
        if (raise_on_refs) throw std::runtime_error("host AddRef");
        return ++refs;
    }
    ULONG Release() override {
        if (raise_on_refs) throw std::runtime_error("host Release");
        // Nothing is deleted at zero; hosts live on the test's stack.
        return --refs;
    }
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (HRESULT hr = act(); hr != S_OK) return hr;
        *n = 7;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
        if (HRESULT hr = act(); hr != S_OK) return hr;
        *out = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
        if (HRESULT hr = act(); hr != S_OK) return hr;
        ids[0] = 42;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        // The call is recorded before act, so calls that fail, raise or fault are still seen.
        seen_call c{id,
                    flags,
                    {},
                    {},
                    {},
                    params->cNamedArgs,
                    params->cNamedArgs ? params->rgdispidNamedArgs[0] : 0,
                    params->rgvarg};
        for (UINT i = 0; i < params->cArgs; ++i) {
            const VARIANT& a = params->rgvarg[i];
            c.types.push_back(a.vt);
            c.longs.push_back(a.vt == VT_I4 ? a.lVal : 0);
            if (a.vt == VT_BSTR && c.text.empty()) c.text = platform::bstr_view(a.bstrVal);
        }
        calls.push_back(std::move(c));  // nothing left on this frame for a fault to skip
        // Every Invoke from the driver must use IID_NULL and the user's default locale.
        EXPECT_EQ(riid, IID_NULL);
        EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
        if (HRESULT hr = act(); hr != S_OK) return hr;
        // Only an exact put-by-reference is refused; a plain put then answers, so the fallback can
        // be seen.
        if (flags == DISPATCH_PROPERTYPUTREF && refuse_putref) return DISP_E_MEMBERNOTFOUND;
        // Only a get fills the result, with 1234; puts return put_result.
        if (result && (flags & DISPATCH_PROPERTYGET)) {
            result->vt = VT_I4;
            result->lVal = 1234;
        }
        return put_result;
    }

    // Every IDispatch member but AddRef and Release goes through this one switch, so setting
    // `mode` changes them all at once.
    HRESULT act() {
        switch (mode) {
        case behaviour::answer: return S_OK;
        case behaviour::fail: return failure;
        case behaviour::raise: throw std::runtime_error("host member");
        // In fault mode the call never returns normally; read_null's access ends it.
        case behaviour::fault: return static_cast<HRESULT>(read_null());
        }
        return S_OK;
    }

    // Starts at 1 for the test's reference, so a driver that holds the host reads 2.
    ULONG refs = 1;  // the test's own reference
    behaviour mode = behaviour::answer;
    // The code returned in fail mode.
    HRESULT failure = DISP_E_MEMBERNOTFOUND;
    // What every put returns when it reaches the end of Invoke.
    HRESULT put_result = S_OK;
    bool refuse_putref = false;
    bool raise_on_refs = false;
    std::vector<seen_call> calls;
};

// A driver built on null fails each IDispatch member with E_FAIL and each property helper with
// E_POINTER, and Release answers 0.
TEST(DispatchDriver, OnNothingEveryMemberFailsQuietly) {
    CMipDispatchDriver d(nullptr);
    unique_variant v;
    UINT n = 0;
    ITypeInfo* info = nullptr;
    LPOLESTR name = const_cast<LPOLESTR>(u"Gain");
    DISPID id = 0;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    void* out = nullptr;
    IDispatch* disp = nullptr;

    EXPECT_EQ(d.GetTypeInfoCount(&n), E_FAIL);
    EXPECT_EQ(d.GetTypeInfo(0, 0, &info), E_FAIL);
    EXPECT_EQ(d.GetIDsOfNames(IID_NULL, &name, 1, 0, &id), E_FAIL);
    EXPECT_EQ(d.Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(d.QueryInterface(IID_IDispatch, &out), E_FAIL);
    EXPECT_EQ(d.GetProperty(1, &v), E_POINTER);
    EXPECT_EQ(d.GetProperty(1, 3, &v), E_POINTER);
    EXPECT_EQ(d.GetProperty(1, &v, &v), E_POINTER);
    EXPECT_EQ(d.PutProperty(1, -1, &v), E_POINTER);
    EXPECT_EQ(d.GetDispatch(&disp), E_POINTER);
    EXPECT_EQ(disp, nullptr);
    EXPECT_EQ(d.Release(), 0u);
    EXPECT_FALSE(d);
}

TEST(DispatchDriver, ReadsSendAnIndexOnlyWhenThereIsOne) {
    ScriptedHost host;
    CMipDispatchDriver d(host);
    // Negative indexes mean no index: -1, -2 and -3 each send a get with no arguments.
    for (LONG index : {-1, -2, -3}) {
        unique_variant v;
        ASSERT_EQ(d.GetProperty(5, index, &v), S_OK) << index;
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, 1234);
    }
    unique_variant v;
    ASSERT_EQ(d.GetProperty(5, &v), S_OK);
    // An index of 0 is a real index and is sent as a VT_I4.
    ASSERT_EQ(d.GetProperty(5, 0, &v), S_OK);
    ASSERT_EQ(d.GetProperty(5, 3, &v), S_OK);
    unique_variant text_index = vstest::bstr(u"Red");
    ASSERT_EQ(d.GetProperty(5, &text_index, &v), S_OK);

    // Seven calls: three negative indexes, one with no index, then 0, 3 and the text index.
    ASSERT_EQ(host.calls.size(), 7u);
    // Calls 0 to 3 are the three negative indexes and the call with no index, all without
    // arguments.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(host.calls[i].types.empty()) << "call " << i;
        EXPECT_EQ(host.calls[i].flags, DISPATCH_PROPERTYGET);
        EXPECT_EQ(host.calls[i].named, 0u);
    }
    EXPECT_EQ(host.calls[4].types, std::vector<VARTYPE>{VT_I4});
    EXPECT_EQ(host.calls[4].longs, std::vector<LONG>{0});
    EXPECT_EQ(host.calls[5].longs, std::vector<LONG>{3});
    EXPECT_EQ(host.calls[6].types, std::vector<VARTYPE>{VT_BSTR});
    EXPECT_EQ(host.calls[6].text, u"Red");
    EXPECT_NE(host.calls[6].first_slot, static_cast<const VARIANT*>(&text_index)) << "the index travels as a copy";
}

TEST(DispatchDriver, PutKindFollowsTheValueType) {
    vstest::CountingUnknown object;
    // A two-element VT_I4 vector, released at the end of the test.
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
    ASSERT_NE(array, nullptr);
    LONG referenced = 9;

    struct Case {
        const char* what;
        VARIANT value;
        bool refuse_putref;
        std::vector<WORD> expected_flags;
    };
    VARIANT i4{}, disp{}, unk{}, arr{}, byref{};
    i4.vt = VT_I4;
    i4.lVal = 7;
    disp.vt = VT_DISPATCH;
    disp.pdispVal = &object;
    unk.vt = VT_UNKNOWN;
    unk.punkVal = &object;
    arr.vt = VT_ARRAY | VT_I4;
    arr.parray = array;
    byref.vt = VT_BYREF | VT_I4;
    byref.plVal = &referenced;
    const WORD put = DISPATCH_PROPERTYPUT, putref = DISPATCH_PROPERTYPUTREF;
    // Dispatch, unknown, array and by-reference values try put-by-reference first; only a refusal
    // leads to the plain put, while a number goes straight to the plain put.
    const Case cases[] = {
        {"a number never tries put-by-reference", i4, false, {put}},
        {"an object taken by reference", disp, false, {putref}},
        {"an object refused by reference is put plainly", disp, true, {putref, put}},
        {"an unknown refused by reference is put plainly", unk, true, {putref, put}},
        {"an array", arr, true, {putref, put}},
        {"a reference", byref, false, {putref}},
    };
    for (const Case& c : cases) {
        // Each case runs unindexed (-1) and indexed (2).
        for (LONG index : {-1, 2}) {
            ScriptedHost host;
            host.refuse_putref = c.refuse_putref;
            host.put_result = static_cast<HRESULT>(0x00040001);  // a success code that must come back as it is
            CMipDispatchDriver d(host);
            // A local copy gives a fixed address to compare with the slot the host receives.
            VARIANT value = c.value;
            EXPECT_EQ(d.PutProperty(8, index, &value), host.put_result) << c.what;
            ASSERT_EQ(host.calls.size(), c.expected_flags.size()) << c.what;
            for (std::size_t i = 0; i < host.calls.size(); ++i) {
                const seen_call& call = host.calls[i];
                EXPECT_EQ(call.flags, c.expected_flags[i]) << c.what;
                EXPECT_EQ(call.id, 8);
                // Every put, plain or by reference, sends its value as the named argument
                // DISPID_PROPERTYPUT.
                EXPECT_EQ(call.named, 1u);
                EXPECT_EQ(call.first_named, DISPID_PROPERTYPUT);
                if (index < 0) {
                    ASSERT_EQ(call.types.size(), 1u);
                    EXPECT_EQ(call.first_slot, &value) << c.what << ": a plain put sends the caller's value itself";
                } else {
                    // Reversed order: slot 0 is the value (a copy), slot 1 the index, so the
                    // host property receives (index, value).
                    ASSERT_EQ(call.types.size(), 2u);
                    EXPECT_EQ(call.types[0], c.value.vt) << c.what;
                    EXPECT_NE(call.first_slot, &value);
                    EXPECT_EQ(call.types[1], VT_I4);
                    EXPECT_EQ(call.longs[1], 2);
                }
            }
        }
    }
    // Each copy of the object value that the driver made was released again.
    EXPECT_EQ(object.refs, 1u) << "copies of the value were released";
    ASSERT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(DispatchDriver, PutThatFailsBothWaysReturnsThePlainPutsCode) {
    ScriptedHost host;
    CMipDispatchDriver d(host);
    vstest::CountingUnknown object;
    VARIANT value{};
    value.vt = VT_DISPATCH;
    value.pdispVal = &object;
    host.mode = behaviour::fail;
    // The host fails every call, so the put-by-reference is refused and the plain put fails as
    // well.
    host.failure = DISP_E_TYPEMISMATCH;
    EXPECT_EQ(d.PutProperty(8, -1, &value), DISP_E_TYPEMISMATCH);
    // Two calls: put-by-reference, then the plain put whose code is returned.
    EXPECT_EQ(host.calls.size(), 2u);
    // A null value is refused with E_INVALIDARG before the host is called.
    EXPECT_EQ(d.PutProperty(8, -1, nullptr), E_INVALIDARG);
}

TEST(DispatchDriver, HostFailureCodesPassThroughUnchanged) {
    ScriptedHost host;
    host.mode = behaviour::fail;
    host.failure = static_cast<HRESULT>(0xE0020008u);
    CMipDispatchDriver d(host);
    unique_variant v;
    UINT n = 0;
    LPOLESTR name = const_cast<LPOLESTR>(u"Gain");
    DISPID id = 0;
    void* out = nullptr;
    // The host's code comes back from each member unchanged, not mapped to E_FAIL.
    EXPECT_EQ(d.GetProperty(1, &v), host.failure);
    EXPECT_EQ(d.PutProperty(1, -1, &v), host.failure);
    EXPECT_EQ(d.GetTypeInfoCount(&n), host.failure);
    EXPECT_EQ(d.GetIDsOfNames(IID_NULL, &name, 1, 0, &id), host.failure);
    EXPECT_EQ(d.QueryInterface(IID_IDispatch, &out), host.failure);
}

// Each row makes one kind of call; every host member that raises or faults gives E_FAIL,
// and the same driver then reads a property again.
TEST(DispatchDriver, HostExceptionsAndFaultsBecomeFailAndTheDriverGoesOn) {
    // A plain function pointer is enough because the lambdas capture nothing.
    struct Call {
        const char* what;
        HRESULT (*make)(CMipDispatchDriver&);
    };
    static const Call calls[] = {
        {"GetProperty",
         [](CMipDispatchDriver& d) {
             unique_variant v;
             return d.GetProperty(3, &v);
         }},
        {"GetProperty with index",
         [](CMipDispatchDriver& d) {
             unique_variant v;
             return d.GetProperty(3, 1, &v);
         }},
        {"GetProperty with variant index",
         [](CMipDispatchDriver& d) {
             unique_variant v, i;
             // A VT_I4 index whose value is zero.
             i.vt = VT_I4;
             return d.GetProperty(3, &i, &v);
         }},
        {"PutProperty",
         [](CMipDispatchDriver& d) {
             unique_variant v;
             return d.PutProperty(3, -1, &v);
         }},
        {"PutProperty with index",
         [](CMipDispatchDriver& d) {
             unique_variant v;
             return d.PutProperty(3, 4, &v);
         }},
        {"Invoke",
         [](CMipDispatchDriver& d) {
             DISPPARAMS none{nullptr, nullptr, 0, 0};
             return d.Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
         }},
        {"GetIDsOfNames",
         [](CMipDispatchDriver& d) {
             LPOLESTR name = const_cast<LPOLESTR>(u"Gain");
             DISPID id;
             return d.GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
         }},
        {"GetTypeInfo",
         [](CMipDispatchDriver& d) {
             ITypeInfo* t = nullptr;
             return d.GetTypeInfo(0, 0, &t);
         }},
        {"GetTypeInfoCount",
         [](CMipDispatchDriver& d) {
             UINT n;
             return d.GetTypeInfoCount(&n);
         }},
        {"QueryInterface",
         [](CMipDispatchDriver& d) {
             void* p = nullptr;
             return d.QueryInterface(IID_IDispatch, &p);
         }},
    };
    for (behaviour how : {behaviour::raise, behaviour::fault}) {
        for (const Call& c : calls) {
            // A fresh host and driver for each row and mode, so one row's fault leaves no state
            // for the next.
            ScriptedHost host;
            CMipDispatchDriver d(host);
            // The mode is set after construction, so building the driver is not affected.
            host.mode = how;
            EXPECT_EQ(c.make(d), E_FAIL) << c.what << (how == behaviour::fault ? " (fault)" : " (exception)");
            host.mode = behaviour::answer;
            unique_variant v;
            // After a raise or a fault the same driver still reads, and still holds the same host.
            EXPECT_EQ(d.GetProperty(3, &v), S_OK) << c.what;
            EXPECT_EQ(v.lVal, 1234);
            EXPECT_EQ(d.get(), static_cast<IDispatch*>(host));
        }
    }
}

TEST(DispatchDriver, ReferenceHandling) {
    ScriptedHost a, b;
    {
        CMipDispatchDriver d(a);
        // The driver took its own reference on construction.
        EXPECT_EQ(a.refs, 2u);

        // Assign releases the old object and takes a new reference on the new one.
        d.Assign(b);
        EXPECT_EQ(a.refs, 1u);
        EXPECT_EQ(b.refs, 2u);
        EXPECT_EQ(d.get(), static_cast<IDispatch*>(b));

        IDispatch* out = nullptr;
        EXPECT_EQ(d.GetDispatch(nullptr), E_POINTER);
        ASSERT_EQ(d.GetDispatch(&out), S_OK);
        EXPECT_EQ(out, static_cast<IDispatch*>(b));
        // GetDispatch hands out an extra reference that the caller owns.
        EXPECT_EQ(b.refs, 3u);
        b.Release();  // the reference GetDispatch handed out

        // Attach takes over a reference without adding one, so the test raises the count itself to
        // stand for it.
        ++a.refs;  // handed over by Attach
        d.Attach(a);
        EXPECT_EQ(a.refs, 2u);
        // Attach released the reference to B that the driver had held.
        EXPECT_EQ(b.refs, 1u);

        // Release hands back the host's answer (2 becomes 1) and empties the driver.
        EXPECT_EQ(d.Release(), 1u) << "the count the host reports";
        EXPECT_EQ(d.get(), nullptr);
        // Release on an empty driver answers 0.
        EXPECT_EQ(d.Release(), 0u);

        d.Assign(a);
        // Attaching null releases the held object and empties the driver.
        d.Attach(nullptr);
        EXPECT_EQ(a.refs, 1u);
        d.Assign(b);
    }
    // B was held when the scope ended, and its count is back to 1.
    EXPECT_EQ(b.refs, 1u) << "the destructor releases";
}

TEST(DispatchDriver, ReferenceCallsThatRaise) {
    ScriptedHost host, other;
    host.raise_on_refs = true;
    {
        CMipDispatchDriver d(host);
        // The constructor's AddRef throws, so nothing is stored.
        EXPECT_EQ(d.get(), nullptr) << "a failed AddRef leaves the driver empty";

        d.Assign(other);
        d.Assign(host);
        EXPECT_EQ(d.get(), static_cast<IDispatch*>(other)) << "a failed AddRef changes nothing";

        host.raise_on_refs = false;
        d.Assign(host);
        host.raise_on_refs = true;
        // host's Release throws; the driver reports 0 and drops the pointer anyway.
        EXPECT_EQ(d.Release(), 0u) << "a raising Release answers 0";
        EXPECT_EQ(d.get(), nullptr);

        d.Assign(other);
        IDispatch* out = nullptr;
        other.raise_on_refs = true;
        // The AddRef for the handed-out copy throws, so GetDispatch fails and writes null.
        EXPECT_EQ(d.GetDispatch(&out), E_FAIL);
        EXPECT_EQ(out, nullptr);
        other.raise_on_refs = false;
    }
    // The driver's destructor released `other` once raising was switched off, leaving the test's
    // reference.
    EXPECT_EQ(other.refs, 1u);
}

// A class object handing out a scripted host, for CreateObject.
class HostFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        if (outer) return CLASS_E_NOAGGREGATION;
        // Reports success but hands out nothing, which the driver must treat as failure.
        if (hand_out_nothing) {
            *ppv = nullptr;
            return S_OK;
        }
        // Creation goes through the host's QueryInterface, so the host's mode also governs
        // creation.
        return host.QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }

    ULONG refs = 1;
    bool hand_out_nothing = false;
    ScriptedHost host;
};

TEST(DispatchDriver, CreateObject) {
    // Only `clsid` is registered below; `unknown_clsid` stays unregistered.
    static constexpr CLSID clsid = platform::make_guid("6A1E0A4B-3C55-4C2B-9E1D-2F5B7C9D0E11");
    static constexpr CLSID unknown_clsid = platform::make_guid("6A1E0A4B-3C55-4C2B-9E1D-2F5B7C9D0E12");
    HostFactory factory;
    DWORD cookie = 0;
    // The factory is registered in-process for this test only and revoked at its end.
    ASSERT_EQ(CoRegisterClassObject(clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    {
        ScriptedHost held;
        CMipDispatchDriver d(held);
        // The registration error is returned unchanged, and the held object is kept.
        EXPECT_EQ(d.CreateObject(unknown_clsid, nullptr, CLSCTX_ALL), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(d.get(), static_cast<IDispatch*>(held)) << "a failed creation keeps the held object";

        factory.hand_out_nothing = true;
        // A creation reporting success with no object gives E_FAIL.
        EXPECT_EQ(d.CreateObject(clsid, nullptr, CLSCTX_ALL), E_FAIL);
        EXPECT_EQ(d.get(), static_cast<IDispatch*>(held));

        factory.hand_out_nothing = false;
        factory.host.mode = behaviour::fault;  // the class object crashes while it creates
        EXPECT_EQ(d.CreateObject(clsid, nullptr, CLSCTX_ALL), E_FAIL);
        EXPECT_EQ(d.get(), static_cast<IDispatch*>(held));
        factory.host.mode = behaviour::answer;

        EXPECT_EQ(d.CreateObject(clsid, nullptr, CLSCTX_ALL), S_OK);
        EXPECT_EQ(d.get(), static_cast<IDispatch*>(factory.host));
        EXPECT_EQ(held.refs, 1u);
        // The test's reference plus the one from creation; the driver adds none of its own.
        EXPECT_EQ(factory.host.refs, 2u) << "the creation's reference is the one held";
    }
    // The driver's destructor released the created object.
    EXPECT_EQ(factory.host.refs, 1u);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST(DispatchDriver, AHostRootClassThatCrashesFailsThePathInsteadOfTheProcess) {
    HostFactory factory;
    factory.host.mode = behaviour::fault;
    DWORD cookie = 0;
    // The crashing factory is registered under the host root's class, which ResolveHostPath
    // creates.
    ASSERT_EQ(CoRegisterClassObject(host_contract::CLSID_VsHostRoot, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    platform::unique_bstr path{std::u16string_view(u"Camera.Gain")};
    IDispatch* owner = nullptr;
    DISPID id = 0;
    LONG index = 0;
    // The fault while creating the host root gives E_FAIL and leaves the owner null.
    EXPECT_EQ(ResolveHostPath(path.get(), &owner, &id, &index), E_FAIL);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

}  // namespace
