// Connection points and their containers: the slot table, connecting and disconnecting
// (also from inside an event), delivery order, failing sinks, enumeration, lifetimes.
#include <string>
#include <utility>
#include <vector>

#include "counting_unknown.h"
#include "support/test_collections.h"
#include "support/test_sinks.h"

namespace {

using platform::com_ptr;
using vstest::CProfileEventSource;
using vstest::CProfileSink;
using vstest::event_log;

// The fixture gives each test one event source, its IAcquireProfileEvents connection point, a
// shared log and a setting to fire. Members are built in declaration order, so `source` exists
// before `find` is called for `point`, and `live_objects` is destroyed last.
class ConnectionPointTest : public ::testing::Test {
protected:
    vstest::LiveObjectScope live_objects;  // first member: checked after everything else is gone
    event_log log;
    com_ptr<CProfileEventSource> source = platform::make<CProfileEventSource>();
    com_ptr<IConnectionPoint> point = find(IID_IAcquireProfileEvents);
    com_ptr<vstest::CTestSetting> setting = platform::make<vstest::CTestSetting>(u"Gain", u"Camera.Gain");

    // A failed lookup records a test failure but still returns an empty pointer, so fixture
    // construction is not aborted.
    com_ptr<IConnectionPoint> find(const IID& iid) {
        com_ptr<IConnectionPoint> cp;
        EXPECT_EQ(source->FindConnectionPoint(iid, cp.put()), S_OK);
        return cp;
    }
    // Each sink writes lines prefixed with its label and a colon into the shared log, for example
    // "A:OnRemoveSetting(Gain)".
    com_ptr<CProfileSink> sink(const char* label) {
        auto s = platform::make<CProfileSink>();
        s->label = label;
        s->log = &log;
        return s;
    }
    // Every successful Advise must hand out a non-zero cookie; zero is never a valid connection.
    DWORD advise(IUnknown* s) {
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(s, &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
        return cookie;
    }
    // Who hears one event, in order.
    std::vector<std::string> hear() {
        // The log is cleared first so that only this one event's lines are counted.
        log.clear();
        source->events.FireOnAddSetting(setting.get());
        std::vector<std::string> who;
        // Keeps the text before the first colon: "A:OnRemoveSetting(Gain)" gives "A".
        for (auto& line : log) who.push_back(line.substr(0, line.find(':')));
        return who;
    }
    using names = std::vector<std::string>;
};

TEST_F(ConnectionPointTest, ANewSinkTakesTheLowestFreeSlotAndAStaleCookieFindsNothing) {
    auto a = sink("A"), b = sink("B"), c = sink("C"), d = sink("D");
    const DWORD ca = advise(a.get()), cb = advise(b.get()), cc = advise(c.get());
    EXPECT_TRUE(ca != cb && cb != cc && ca != cc);
    EXPECT_EQ(hear(), (names{"A", "B", "C"}));

    // The connection point's reference to A is released, so only the test's own reference is left.
    ASSERT_EQ(point->Unadvise(ca), S_OK);
    EXPECT_EQ(a->refs(), 1u);
    // D lands in A's freed slot 0 but gets a new cookie, so a cookie names a connection, not a
    // slot.
    const DWORD cd = advise(d.get());
    EXPECT_NE(cd, ca) << "cookies are not reused";
    EXPECT_EQ(hear(), (names{"D", "B", "C"})) << "D took A's slot";

    // A's departed cookie must not disconnect D, which now stands in A's slot.
    EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(hear(), (names{"D", "B", "C"}));
    // Zero and an arbitrary unknown value are both refused the same way.
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0xDEADBEEF), CONNECT_E_NOCONNECTION);

    // EnumConnections: the occupied slots in slot order, each with its cookie.
    com_ptr<IEnumConnections> e;
    ASSERT_EQ(point->EnumConnections(e.put()), S_OK);
    CONNECTDATA cd3[4];
    ULONG fetched = 0;
    // Four are asked for but only three exist, so Next returns S_FALSE with fetched set to 3.
    ASSERT_EQ(e->Next(4, cd3, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    const std::pair<CProfileSink*, DWORD> expected[] = {{d.get(), cd}, {b.get(), cb}, {c.get(), cc}};
    for (ULONG i = 0; i < fetched; ++i) {
        // pUnk is compared with the sink's IAcquireProfileEvents pointer seen as IUnknown, the
        // interface under which the sink was connected.
        EXPECT_EQ(cd3[i].pUnk, static_cast<IUnknown*>(static_cast<IAcquireProfileEvents*>(expected[i].first)));
        EXPECT_EQ(cd3[i].dwCookie, expected[i].second);
        // Each pUnk returned by Next carries its own reference, which the caller must release.
        cd3[i].pUnk->Release();
    }
}

// Nine sinks force the table to grow past its first sizes while deliveries still follow slot
// order.
TEST_F(ConnectionPointTest, TheTableGrowsAndKeepsSlotOrder) {
    std::vector<com_ptr<CProfileSink>> sinks;
    std::vector<DWORD> cookies;
    const char* labels[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};
    for (const char* l : labels) {
        sinks.push_back(sink(l));
        cookies.push_back(advise(sinks.back().get()));
    }
    EXPECT_EQ(hear(), (names{"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
    // Growth trace: the 1st sink gets 1 slot, the 2nd grows it to 4, the 5th to 8 and the 9th to
    // 16.
    EXPECT_EQ(source->events.slot_count(), 16u) << "1, then 4, then doubled twice";

    // Slots 6 and 2 are freed, in that order.
    ASSERT_EQ(point->Unadvise(cookies[6]), S_OK);
    ASSERT_EQ(point->Unadvise(cookies[2]), S_OK);
    auto x = sink("x"), y = sink("y"), z = sink("z");
    advise(x.get());
    advise(y.get());
    advise(z.get());
    // x takes slot 2, the lowest free one, then y takes slot 6, and z goes after 8 because no
    // freed slot is left.
    EXPECT_EQ(hear(), (names{"0", "1", "x", "3", "4", "5", "y", "7", "8", "z"}));
}

// Removing the only connection drops the table to zero slots, and a later Advise works again on
// the empty table.
TEST_F(ConnectionPointTest, TheLoneConnectionLeavesAnEmptyTable) {
    auto a = sink("A");
    const DWORD ca = advise(a.get());
    EXPECT_EQ(source->events.slot_count(), 1u);
    ASSERT_EQ(point->Unadvise(ca), S_OK);
    EXPECT_EQ(source->events.slot_count(), 0u);
    EXPECT_EQ(hear(), names{});
    advise(a.get());
    EXPECT_EQ(hear(), (names{"A"}));
}

TEST_F(ConnectionPointTest, AdviseRefusesWhatItCannotConnect) {
    // This object does not answer IAcquireProfileEvents, so it cannot be connected.
    vstest::CountingUnknown no_events;  // answers IUnknown and IDispatch only
    DWORD cookie = 77;
    EXPECT_EQ(point->Advise(&no_events, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    // Any reference taken while probing the object was released, leaving only the local one.
    EXPECT_EQ(no_events.refs, 1u);

    // A failure other than "no such interface" is passed on as it is.
    struct failing_query final : IUnknown {
        HRESULT QueryInterface(REFIID, void** ppv) noexcept override {
            *ppv = nullptr;
            return E_OUTOFMEMORY;
        }
        ULONG AddRef() noexcept override { return 2; }
        ULONG Release() noexcept override { return 1; }
    } failing;
    cookie = 77;
    EXPECT_EQ(point->Advise(&failing, &cookie), E_OUTOFMEMORY);
    // On every failure the out cookie is reset to 0, even though it was 77 on entry.
    EXPECT_EQ(cookie, 0u);

    cookie = 77;
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(cookie, 0u);
    auto a = sink("A");
    // A null cookie pointer is refused before any reference is taken or any slot is made.
    EXPECT_EQ(point->Advise(a.get(), nullptr), E_POINTER);
    EXPECT_EQ(a->refs(), 1u);
    EXPECT_EQ(source->events.slot_count(), 0u);
}

TEST_F(ConnectionPointTest, ASinkThatLeavesDuringDeliveryIsNotCalledAgain) {
    auto a = sink("A"), b = sink("B"), c = sink("C");
    advise(a.get());
    const DWORD cb = advise(b.get());
    const DWORD cc = advise(c.get());
    CProfileSink* raw_b = b.get();
    // B leaves from inside the event and takes C with it; the connection point holds B's
    // last reference, so B survives to the end of its call only by the reference of the pass.
    b->during_event = [&, cb, cc, raw_b] {
        EXPECT_EQ(point->Unadvise(cb), S_OK);
        EXPECT_EQ(point->Unadvise(cc), S_OK);
        raw_b->label = "B after leaving";
    };
    // From here the connection point holds B's only reference.
    b = nullptr;
    // C is unadvised before its turn in the pass, so it is skipped.
    EXPECT_EQ(hear(), (names{"A", "B"}));
    EXPECT_EQ(hear(), (names{"A"}));
    // C's connection reference is already released; only the test's own remains.
    EXPECT_EQ(c->refs(), 1u);
}

TEST_F(ConnectionPointTest, TheLastSinkMayLeaveDuringDelivery) {
    auto a = sink("A");
    const DWORD ca = advise(a.get());
    // A disconnects itself, leaving an empty table during the pass.
    a->during_event = [&, ca] { EXPECT_EQ(point->Unadvise(ca), S_OK); };
    EXPECT_EQ(hear(), (names{"A"}));
    EXPECT_EQ(hear(), names{});
}

TEST_F(ConnectionPointTest, ASinkJoiningDuringDeliveryIsCalledOnlyWithinTheFirstCount) {
    auto a = sink("A"), b = sink("B"), c = sink("C"), d = sink("D"), x = sink("X"), y = sink("Y");
    advise(a.get());
    advise(b.get());
    advise(c.get());
    // Slot 3 of 4 is free: X joins there and is still visited in this pass.
    bool once = true;
    a->during_event = [&] {
        // std::exchange returns true only the first time, so A joins X once even though A is
        // called in every pass.
        if (std::exchange(once, false)) advise(x.get());
    };
    EXPECT_EQ(hear(), (names{"A", "B", "C", "X"}));
    // All 4 slots taken: Y lands in slot 4 of the doubled table, beyond this pass's count.
    once = true;
    a->during_event = [&] {
        if (std::exchange(once, false)) advise(y.get());
    };
    // Y is connected but not heard in the pass in which it joined.
    EXPECT_EQ(hear(), (names{"A", "B", "C", "X"}));
    EXPECT_EQ(hear(), (names{"A", "B", "C", "X", "Y"}));
}

TEST_F(ConnectionPointTest, ASinkMayDropTheLastReferenceToTheSourceDuringDelivery) {
    auto a = sink("A"), b = sink("B");
    advise(a.get());
    advise(b.get());
    // The event proxy is taken by reference before the source pointer is cleared inside the event,
    // so Fire is still reachable through it.
    acquiremode::CProxyIAcquireProfileEvents& events = source->events;
    a->during_event = [&] {
        // The point is released first because a connection point keeps its container alive, as a
        // later test shows.
        point = nullptr;
        source = nullptr;
    };
    events.FireOnRemoveSetting(setting.get());
    EXPECT_FALSE(source);
    // B is still called after A drops the source, so delivery finishes before the source goes
    // away.
    EXPECT_EQ(log, (event_log{"A:OnRemoveSetting(Gain)", "B:OnRemoveSetting(Gain)"}));
    EXPECT_EQ(b->refs(), 1u) << "the source ended after the delivery and released its sinks";
}

TEST_F(ConnectionPointTest, FailingSinksDoNotStopDelivery) {
    auto a = sink("A"), b = sink("B");
    // A answers every event with E_FAIL.
    a->result = E_FAIL;
    advise(a.get());
    advise(b.get());
    log.clear();
    source->events.FireOnRemoveSetting(setting.get());
    source->events.FireOnClear();
    // A's failures stop neither B's call nor the next event.
    EXPECT_EQ(log, (event_log{"A:OnRemoveSetting(Gain)", "B:OnRemoveSetting(Gain)", "A:OnClear()", "B:OnClear()"}));
}

TEST_F(ConnectionPointTest, TheOwnersEndReleasesSinksWithoutCallingThem) {
    auto a = sink("A"), b = sink("B");
    advise(a.get());
    advise(b.get());
    // One reference is the test's and one is the connection's.
    EXPECT_EQ(a->refs(), 2u);
    // The point must go too, because it keeps the container alive.
    point = nullptr;
    source = nullptr;
    EXPECT_EQ(a->refs(), 1u);
    EXPECT_EQ(b->refs(), 1u);
    EXPECT_TRUE(log.empty());
}

TEST_F(ConnectionPointTest, AConnectionPointKeepsItsContainerAlive) {
    com_ptr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.put()), S_OK);
    // The container returned is the source itself, seen as IConnectionPointContainer.
    EXPECT_EQ(container.get(), static_cast<IConnectionPointContainer*>(source.get()));
    EXPECT_EQ(point->GetConnectionPointContainer(nullptr), E_POINTER);
    container = nullptr;

    // Its own identity: IUnknown and IConnectionPoint answer with the connection point.
    com_ptr<IUnknown> unknown;
    ASSERT_EQ(point->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(point.get()));
    com_ptr<IConnectionPointContainer> not_here;
    // The connection point does not expose the container's interfaces through QueryInterface.
    EXPECT_EQ(point->QueryInterface(IID_IConnectionPointContainer, not_here.put_void()), E_NOINTERFACE);
    unknown = nullptr;

    // The count is sampled after the temporary container and IUnknown references are gone.
    const long alive = platform::live_objects();
    source = nullptr;
    // Releasing the source ends no object while the point still holds it.
    EXPECT_EQ(platform::live_objects(), alive);
    IID iid{};
    // The point keeps answering calls after the test's source reference is gone.
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_IAcquireProfileEvents);
    EXPECT_EQ(point->GetConnectionInterface(nullptr), E_POINTER);
    point = nullptr;
    // Releasing the last reference, the point's, makes the count drop by exactly one.
    EXPECT_EQ(platform::live_objects(), alive - 1);
}

TEST_F(ConnectionPointTest, EnumConnectionsWalksASnapshot) {
    auto a = sink("A"), b = sink("B"), c = sink("C");
    const DWORD ca = advise(a.get());
    advise(b.get());
    advise(c.get());
    com_ptr<IEnumConnections> e;
    ASSERT_EQ(point->EnumConnections(e.put()), S_OK);
    // A leaves after the enumerator was made, so the snapshot still lists it.
    ASSERT_EQ(point->Unadvise(ca), S_OK);
    EXPECT_EQ(a->refs(), 2u) << "the snapshot holds its own reference";

    CONNECTDATA one{};
    // Asking for one element may pass a null fetched pointer.
    ASSERT_EQ(e->Next(1, &one, nullptr), S_OK);
    EXPECT_EQ(one.dwCookie, ca);
    one.pUnk->Release();
    com_ptr<IEnumConnections> clone;
    // The clone starts where `e` stands, after the first element.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    // Only two elements remain, so skipping five stops at the end and returns S_FALSE.
    EXPECT_EQ(e->Skip(5), S_FALSE);
    EXPECT_EQ(e->Next(1, &one, nullptr), S_FALSE);
    CONNECTDATA two[2];
    // Asking for more than one element needs a fetched pointer; the refused call does not move the
    // clone, which then still yields B and C.
    EXPECT_EQ(clone->Next(2, two, nullptr), E_POINTER);
    ULONG fetched = 0;
    ASSERT_EQ(clone->Next(2, two, &fetched), S_OK);
    EXPECT_EQ(two[0].pUnk, static_cast<IUnknown*>(static_cast<IAcquireProfileEvents*>(b.get())));
    for (auto& x : two) x.pUnk->Release();
    ASSERT_EQ(e->Reset(), S_OK);
    // Skipping exactly the three elements after Reset returns S_OK.
    EXPECT_EQ(e->Skip(3), S_OK);
    e = nullptr;
    clone = nullptr;
    // Releasing both enumerators drops the snapshot's reference to A.
    EXPECT_EQ(a->refs(), 1u);
    EXPECT_EQ(point->EnumConnections(nullptr), E_POINTER);
}

TEST_F(ConnectionPointTest, TheContainerFindsOnlyItsOwnInterfaces) {
    com_ptr<IConnectionPoint> none;
    // A failed lookup leaves the out pointer null.
    EXPECT_EQ(source->FindConnectionPoint(IID_IAcquireActiveProfilesEvents, none.put()), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(source->FindConnectionPoint(IID_IAcquireProfileEvents, nullptr), E_POINTER);

    com_ptr<IEnumConnectionPoints> e;
    ASSERT_EQ(source->EnumConnectionPoints(e.put()), S_OK);
    IConnectionPoint* listed[2] = {};
    ULONG fetched = 0;
    // The source lists a single connection point, so asking for two returns S_FALSE.
    EXPECT_EQ(e->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    // Enumeration and FindConnectionPoint give the same object.
    EXPECT_EQ(listed[0], point.get());
    listed[0]->Release();
    EXPECT_EQ(source->EnumConnectionPoints(nullptr), E_POINTER);
}

TEST(EmptyConnectionPointContainer, FindsNothingForAnyIdentifier) {
    vstest::LiveObjectScope live_objects;
    auto source = platform::make<vstest::CNoEventSource>();
    const IID asked[] = {DIID__IAcquireSettingEvents,
                         DIID__IAcquireProfilesEvents,
                         DIID__IAcquireAllProfilesEvents,
                         IID_IAcquireProfileEvents,
                         IID_IAcquireActiveProfilesEvents,
                         DIID__IAcquireActiveProfilesEvents,
                         IID_IUnknown,
                         GUID_NULL};
    for (const IID& iid : asked) {
        // The out pointer starts as a non-null value so that the test sees the lookup write null
        // on failure.
        IConnectionPoint* cp = reinterpret_cast<IConnectionPoint*>(0x1);
        EXPECT_EQ(source->FindConnectionPoint(iid, &cp), CONNECT_E_NOCONNECTION) << platform::to_string(iid);
        EXPECT_EQ(cp, nullptr);
    }
    com_ptr<IEnumConnectionPoints> e;
    ASSERT_EQ(source->EnumConnectionPoints(e.put()), S_OK);
    IConnectionPoint* cp = nullptr;
    // fetched starts non-zero so that the test sees it set to 0.
    ULONG fetched = 5;
    EXPECT_EQ(e->Next(1, &cp, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

}  // namespace
