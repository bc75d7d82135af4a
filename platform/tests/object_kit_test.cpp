// The object kit: identity, interface chains, reference counting, aggregation and the exception boundary.
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "counting_unknown.h"
#include "platform/storage.h"
#include "platform/trace.h"

namespace {

struct IBase : IDispatch {
    virtual HRESULT BaseValue(LONG* out) noexcept = 0;
};
PLATFORM_INTERFACE(IBase, IDispatch, "11111111-2222-3333-4444-555555555555");
struct IDerived : IBase {
    virtual HRESULT DerivedValue(LONG* out) noexcept = 0;
};
PLATFORM_INTERFACE(IDerived, IBase, "11111111-2222-3333-4444-666666666666");
struct IOther : IUnknown {
    virtual HRESULT Throw(int kind) noexcept = 0;
};
PLATFORM_INTERFACE(IOther, IUnknown, "11111111-2222-3333-4444-777777777777");

class CThing final : public platform::implements<CThing, IDerived, IOther> {
public:
    explicit CThing(LONG v) : v_(v) {}
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT BaseValue(LONG* out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        *out = v_;
        return S_OK;
    }
    HRESULT DerivedValue(LONG* out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        *out = v_ * 2;
        return S_OK;
    }
    HRESULT Throw(int kind) noexcept override {
        try {
            if (kind == 0) throw std::bad_alloc();
            if (kind == 1) throw platform::hresult_error(DISP_E_OVERFLOW);
            if (kind == 2) throw std::runtime_error("boom");
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    LONG v_;
};

// COM identity: IUnknown queried through any interface must give the same pointer, and every
// listed interface and each base in its chain must answer.
TEST(ObjectKit, AnswersListedInterfacesTheirBasesAndOneIdentity) {
    vstest::LiveObjectScope scope;
    auto thing = platform::make<CThing>(21);
    platform::com_ptr<IUnknown> u1, u2;
    ASSERT_EQ(thing->QueryInterface(IID_IUnknown, u1.put_void()), S_OK);
    platform::com_ptr<IOther> other = thing.try_as<IOther>();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->QueryInterface(IID_IUnknown, u2.put_void()), S_OK);
    EXPECT_EQ(u1.get(), u2.get());

    // Only IDerived and IOther are listed, yet IDispatch and IBase are expected to answer too,
    // through the bases named in PLATFORM_INTERFACE.
    for (const IID* iid : {&IID_IDispatch, &uuidof<IBase>(), &uuidof<IDerived>(), &uuidof<IOther>()}) {
        platform::com_ptr<IUnknown> p;
        EXPECT_EQ(thing->QueryInterface(*iid, p.put_void()), S_OK) << platform::to_string(*iid);
    }
    platform::com_ptr<IUnknown> none;
    EXPECT_EQ(thing->QueryInterface(IID_IStream, none.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(none);
    // A null out pointer is refused with E_POINTER, not written through.
    EXPECT_EQ(thing->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    auto base = thing.try_as<IBase>();
    LONG v = 0;
    EXPECT_EQ(base->BaseValue(&v), S_OK);
    EXPECT_EQ(v, 21);
}

// live_objects moves by one for each kit object alive, so the count returning to its start shows
// that the last Release destroyed the object.
TEST(ObjectKit, CountsReferencesAndDestroysOnLastRelease) {
    long before = platform::live_objects();
    {
        auto thing = platform::make<CThing>(1);
        EXPECT_EQ(platform::live_objects(), before + 1);
        // make hands back one reference, so the first AddRef reports 2 and the Release after it
        // reports 1.
        EXPECT_EQ(thing->AddRef(), 2u);
        EXPECT_EQ(thing->Release(), 1u);
        auto copy = thing;
        // Copying adds a reference and moving only transfers it, leaving copy empty; two
        // references are then held, so the next AddRef reports 3.
        auto moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(thing->AddRef(), 3u);
        thing->Release();
    }
    EXPECT_EQ(platform::live_objects(), before);
}

// Throw's CATCH_RETURN maps bad_alloc to E_OUTOFMEMORY, an hresult_error to its own code, and any
// other exception to E_FAIL; a call that throws nothing returns S_OK.
TEST(ObjectKit, ExceptionBoundaryMapsExceptions) {
    vstest::LiveObjectScope scope;
    auto thing = platform::make<CThing>(1);
    auto other = thing.try_as<IOther>();
    EXPECT_EQ(other->Throw(0), E_OUTOFMEMORY);
    EXPECT_EQ(other->Throw(1), DISP_E_OVERFLOW);
    EXPECT_EQ(other->Throw(2), E_FAIL);
    EXPECT_EQ(other->Throw(3), S_OK);
}

// Its destructor hands itself to a callback that takes and drops a reference, as a sink told
// of the end might: the count is pinned during teardown, so that cannot start a second one.
class CSelfReferencingOnTeardown final : public platform::implements<CSelfReferencingOnTeardown, IOther> {
public:
    explicit CSelfReferencingOnTeardown(int* ended) : ended_(ended) {}
    ~CSelfReferencingOnTeardown() override {
        {
            // held adds a reference and drops it at the closing brace. Because the count is pinned
            // during teardown, that Release does not start a second destruction, and ended goes up
            // only once.
            platform::com_ptr<IOther> held(this);
            (void)held->Throw(3);
        }
        ++*ended_;
    }
    HRESULT Throw(int) noexcept override { return S_OK; }

private:
    int* ended_;
};

// final_release receives the object when the count reaches zero; here it keeps it until told.
class CKeptAfterLastRelease final : public platform::implements<CKeptAfterLastRelease, IOther> {
public:
    static inline std::unique_ptr<CKeptAfterLastRelease> kept;
    static void final_release(std::unique_ptr<CKeptAfterLastRelease> self) noexcept {
        // A reference taken and dropped while ending is harmless here too.
        platform::com_ptr<IOther> again(self.get());
        again = nullptr;
        // Storing the object in the static keeps it alive past its last COM reference until the
        // test resets it.
        kept = std::move(self);
    }
    HRESULT Throw(int) noexcept override { return S_OK; }
};

TEST(ObjectKit, TeardownPinsTheCountAndFinalReleaseReceivesOwnership) {
    vstest::LiveObjectScope scope;
    int ended = 0;
    {
        auto thing = platform::make<CSelfReferencingOnTeardown>(&ended);
        // The last Release starts teardown. detach drops the pointer without a second Release,
        // which would reach an object already destroyed.
        EXPECT_EQ(thing->Release(), 0u);
        (void)thing.detach();
    }
    EXPECT_EQ(ended, 1) << "the destructor ran exactly once";

    const long before = platform::live_objects();
    auto kept = platform::make<CKeptAfterLastRelease>();
    // Dropping the only reference calls final_release, which keeps the object, so the live count
    // stays one higher until kept.reset().
    kept = nullptr;
    ASSERT_TRUE(CKeptAfterLastRelease::kept) << "final_release took the object";
    EXPECT_EQ(platform::live_objects(), before + 1) << "the object lives as long as its owner";
    CKeptAfterLastRelease::kept.reset();
    EXPECT_EQ(platform::live_objects(), before);
}

// An outer object that aggregates a CThing and exposes its interfaces as its own.
class COuter final : public platform::implements<COuter, IPersist> {
public:
    // The inner CThing receives the outer's controlling unknown from identity(), so the IUnknown
    // members of its interfaces go to COuter; inner_ holds its non-delegating unknown.
    COuter() { inner_ = platform::make_aggregated<CThing>(identity(), 5); }
    HRESULT GetClassID(CLSID* out) noexcept override {
        *out = CLSID_NULL;
        return S_OK;
    }
    // Forwards to the inner object's non-delegating QueryInterface; the test expects the outer to
    // answer IDerived this way even though COuter lists only IPersist.
    HRESULT query_extra(REFIID riid, void** ppv) noexcept { return inner_->QueryInterface(riid, ppv); }
    IUnknown* inner() const { return inner_.get(); }

private:
    platform::com_ptr<IUnknown> inner_;
};

TEST(ObjectKit, AggregatedInnerDelegatesToOuter) {
    vstest::LiveObjectScope scope;
    auto outer = platform::make<COuter>();
    platform::com_ptr<IDerived> derived;
    ASSERT_EQ(outer->QueryInterface(uuidof<IDerived>(), derived.put_void()), S_OK);
    LONG v = 0;
    EXPECT_EQ(derived->DerivedValue(&v), S_OK);
    // The inner CThing was made with 5, and DerivedValue doubles it: 5 * 2 = 10.
    EXPECT_EQ(v, 10);

    // Through the inner object's interface, QueryInterface reaches the outer object's identity.
    platform::com_ptr<IPersist> persist;
    ASSERT_EQ(derived->QueryInterface(IID_IPersist, persist.put_void()), S_OK);
    platform::com_ptr<IUnknown> id1, id2;
    derived->QueryInterface(IID_IUnknown, id1.put_void());
    outer->QueryInterface(IID_IUnknown, id2.put_void());
    EXPECT_EQ(id1.get(), id2.get());

    // References taken through the inner interfaces count on the outer object.
    ULONG outer_count = outer->AddRef();
    outer->Release();
    ULONG after = derived->AddRef();
    derived->Release();
    // AddRef through the inner interface reports the same count as AddRef on the outer, because
    // the inner object forwards its reference counting to the outer identity.
    EXPECT_EQ(after, outer_count);

    // The non-delegating unknown answers IUnknown with itself.
    platform::com_ptr<IUnknown> nd;
    ASSERT_EQ(outer->inner()->QueryInterface(IID_IUnknown, nd.put_void()), S_OK);
    EXPECT_EQ(nd.get(), outer->inner());
}

TEST(Guid, ParsesAndFormatsRegistryForm) {
    // make_guid runs at compile time and accepts lower-case hex inside braces; to_string writes
    // upper-case hex inside braces.
    constexpr GUID g = platform::make_guid("{50365de1-1351-4490-A882-106999DC3067}");
    EXPECT_EQ(platform::to_string(g), "{50365DE1-1351-4490-A882-106999DC3067}");
    EXPECT_EQ(g.Data1, 0x50365DE1u);
    EXPECT_EQ(g.Data4[7], 0x67);
    EXPECT_TRUE(IsEqualGUID(g, *platform::parse_guid(u"50365DE1-1351-4490-A882-106999DC3067")));
    EXPECT_FALSE(IsEqualGUID(g, GUID_NULL));
    // Rejected: an empty string, a missing closing brace, a non-hex digit, a wrong separator and
    // one digit too many.
    for (const char* bad : {"", "{50365DE1-1351-4490-A882-106999DC3067", "50365DE1-1351-4490-A882-106999DC306G",
                            "50365DE1+1351-4490-A882-106999DC3067", "{50365DE1-1351-4490-A882-106999DC30677}"})
        EXPECT_FALSE(platform::parse_guid(bad)) << bad;
    EXPECT_NE(std::hash<GUID>{}(g), std::hash<GUID>{}(GUID_NULL));
}

// Error info is kept per thread, and reading it clears it: another thread sees none, and a second
// read on the same thread gets S_FALSE and an empty pointer.
TEST(ErrorInfo, OnePerThreadHandedOverOnRead) {
    vstest::LiveObjectScope scope;
    platform::com_ptr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(u"Value out of range"));
    create->SetSource(const_cast<LPOLESTR>(u"VsAcquireMode.AcquireSetting.1"));
    auto info = create.try_as<IErrorInfo>();
    ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);

    std::thread([] {
        platform::com_ptr<IErrorInfo> none;
        EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);
    }).join();

    platform::com_ptr<IErrorInfo> got;
    ASSERT_EQ(GetErrorInfo(0, got.put()), S_OK);
    EXPECT_EQ(got.get(), info.get());
    platform::unique_bstr desc;
    ASSERT_EQ(got->GetDescription(desc.put()), S_OK);
    EXPECT_EQ(desc.view(), u"Value out of range");
    platform::com_ptr<IErrorInfo> again;
    EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE);
    EXPECT_FALSE(again);
}

}  // namespace

namespace macros {

// The checks run in order and the first to fire decides: with a failed inner code, a true
// condition and a null pointer, the inner code DISP_E_OVERFLOW is returned.
HRESULT check_all(HRESULT inner, bool condition, const void* pointer) {
    RETURN_IF_FAILED(inner);
    RETURN_HR_IF(E_INVALIDARG, condition);
    RETURN_HR_IF_NULL(E_POINTER, pointer);
    return S_OK;
}

// Notes collected from the trace listener; the tests that read it clear it first.
std::vector<std::string> g_notes;
void collect(const char* text) noexcept { g_notes.emplace_back(text); }

}  // namespace macros

TEST(ErrorMacros, ReturnTheirCodeOnlyWhenTheirTestHolds) {
    int object = 0;
    struct row {
        HRESULT inner;
        bool condition;
        const void* pointer;
        HRESULT expected;
    } rows[] = {
        {S_OK, false, &object, S_OK},
        {S_FALSE, false, &object, S_OK},  // a success code passes RETURN_IF_FAILED
        {DISP_E_OVERFLOW, true, nullptr, DISP_E_OVERFLOW},
        {S_OK, true, nullptr, E_INVALIDARG},
        {S_OK, false, nullptr, E_POINTER},
    };
    // On a mismatch, the inner code of the row is printed in hex.
    for (const auto& r : rows)
        EXPECT_EQ(macros::check_all(r.inner, r.condition, r.pointer), r.expected) << std::hex << r.inner;
}

TEST(ErrorMacros, ADebugBuildNotesEachFailureThroughTheTraceSink) {
    macros::g_notes.clear();
    // The previous listener is restored after the calls, so other tests still trace to it.
    const auto previous = platform::set_trace_listener(&macros::collect);
    int object = 0;
    EXPECT_EQ(macros::check_all(S_OK, false, &object), S_OK);
    EXPECT_EQ(macros::check_all(S_OK, true, &object), E_INVALIDARG);
    platform::set_trace_listener(previous);
#ifdef NDEBUG
    EXPECT_TRUE(macros::g_notes.empty()) << "a release build notes nothing";
#else
    // Of the two calls, only the E_INVALIDARG one fails, so a debug build should leave exactly one
    // note, naming this file, E_INVALIDARG's code 0x80070057 and the kind of check.
    ASSERT_EQ(macros::g_notes.size(), 1u) << "a success notes nothing";
    const std::string& note = macros::g_notes[0];
    EXPECT_NE(note.find("object_kit_test.cpp("), std::string::npos) << note;
    EXPECT_NE(note.find("0x80070057"), std::string::npos) << note;
    EXPECT_NE(note.find("from condition"), std::string::npos) << note;
#endif
}
