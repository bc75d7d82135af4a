// The platform's connection points: an object living inside its owner, the sink table's
// slots, cookies and moves, the advise limit, calls from other threads, and the enumerators'
// answers to bad calls (one answer for both).
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "counting_unknown.h"
#include "platform/connection_points.h"

namespace {

using platform::com_ptr;

struct ITick : IUnknown {
    virtual HRESULT Tick(LONG n) noexcept = 0;
};
PLATFORM_INTERFACE(ITick, IUnknown, "3C1B2A90-4D5E-4F60-8172-93A4B5C6D7E8");

class CTickSink final : public platform::implements<CTickSink, ITick> {
public:
    std::vector<LONG> heard;
    HRESULT Tick(LONG n) noexcept override {
        heard.push_back(n);
        return S_OK;
    }
    ULONG refs() const noexcept { return ref_count(); }
};

// An event source with one connection point inside it.
class CTicker final : public platform::implements<CTicker, IConnectionPointContainer> {
public:
    // Members are constructed in declaration order, so sinks must stay above point: point is built
    // from the table and would otherwise bind to an unconstructed object.
    platform::sink_table sinks{uuidof<ITick>()};
    // The point receives its owner and the table; the first test shows that references taken on
    // the point are counted on the owner.
    platform::connection_point point{this, sinks};

    // Both container methods get the same one-element list, so enumeration and lookup always see
    // this single point.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) noexcept override {
        return platform::enum_connection_points({&point}, out);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) noexcept override {
        return platform::find_connection_point({&point}, riid, out);
    }
    // Raises event n on the connected sinks; each Tick result is discarded, so a sink's failure
    // code never reaches the caller.
    void tick(LONG n) {
        point.for_each_sink<ITick>([n](ITick* s) { (void)s->Tick(n); });
    }
    ULONG refs() const noexcept { return ref_count(); }
};

TEST(ConnectionPoints, AnInnerObjectHasItsOwnIdentityAndCountsOnItsOwner) {
    vstest::LiveObjectScope scope;
    auto ticker = platform::make<CTicker>();
    com_ptr<IConnectionPoint> point;
    ASSERT_EQ(ticker->FindConnectionPoint(uuidof<ITick>(), point.put()), S_OK);
    // Two references: the one from make and the one FindConnectionPoint returned on the point,
    // which lands on the owner's count.
    EXPECT_EQ(ticker->refs(), 2u) << "the connection point's reference is the owner's";

    com_ptr<IUnknown> point_identity, owner_identity;
    ASSERT_EQ(point->QueryInterface(IID_IUnknown, point_identity.put_void()), S_OK);
    ASSERT_EQ(ticker->QueryInterface(IID_IUnknown, owner_identity.put_void()), S_OK);
    // The inner object answers IUnknown with its own pointer, so it is a separate COM identity
    // from the ticker, and it does not expose the container interface either.
    EXPECT_NE(point_identity.get(), owner_identity.get());
    com_ptr<IConnectionPointContainer> none;
    EXPECT_EQ(point->QueryInterface(IID_IConnectionPointContainer, none.put_void()), E_NOINTERFACE);
    com_ptr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.put()), S_OK);
    EXPECT_EQ(container.get(), static_cast<IConnectionPointContainer*>(ticker.get()));

    // Every direct reference to the owner is dropped here; only the point's reference is left, so
    // the call below works only if that reference keeps the ticker alive.
    ticker = nullptr;
    container = nullptr;
    owner_identity = nullptr;
    point_identity = nullptr;
    // Zeroed first so a call that wrote nothing would fail the comparison.
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK) << "the connection point keeps its owner alive";
    EXPECT_EQ(iid, uuidof<ITick>());
}

TEST(ConnectionPoints, SinksAreCalledBySlotAndLeaveByCookie) {
    vstest::LiveObjectScope scope;
    auto ticker = platform::make<CTicker>();
    auto a = platform::make<CTickSink>(), b = platform::make<CTickSink>();
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(ticker->point.Advise(a.get(), &ca), S_OK);
    ASSERT_EQ(ticker->point.Advise(b.get(), &cb), S_OK);
    // Each Advise must hand out its own cookie; Unadvise finds the connection by it.
    EXPECT_NE(ca, cb);
    ticker->tick(1);
    ASSERT_EQ(ticker->point.Unadvise(ca), S_OK);
    // A cookie is good for one Unadvise, and 0 matches no connection.
    EXPECT_EQ(ticker->point.Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(ticker->point.Unadvise(0), CONNECT_E_NOCONNECTION);
    ticker->tick(2);
    // a was removed before tick 2, so it heard only 1, while b heard both.
    EXPECT_EQ(a->heard, std::vector<LONG>{1});
    EXPECT_EQ(b->heard, (std::vector<LONG>{1, 2}));

    vstest::CountingUnknown not_a_sink;
    // Preset to 7 to prove a refused Advise writes 0 rather than leaving the slot alone.
    DWORD cookie = 7;
    EXPECT_EQ(ticker->point.Advise(&not_a_sink, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(ticker->point.Advise(nullptr, &cookie), E_POINTER);
    // Back to 1: neither refused Advise keeps a reference to the object it was given.
    EXPECT_EQ(not_a_sink.refs, 1u);

    ticker = nullptr;
    // Destroying the ticker destroys its table, which gives up b; only the test's own reference
    // remains.
    EXPECT_EQ(b->refs(), 1u) << "the owner's end released its sinks";
}

TEST(ConnectionPoints, AMovedTableKeepsItsConnectionsAndCookies) {
    vstest::LiveObjectScope scope;
    auto a = platform::make<CTickSink>(), b = platform::make<CTickSink>();
    platform::sink_table first(uuidof<ITick>());
    DWORD ca = 0;
    ASSERT_EQ(first.advise(a.get(), &ca), S_OK);

    platform::sink_table second(std::move(first));
    // The moved-from table is left with no connections.
    EXPECT_EQ(first.connected(), 0u);
    EXPECT_EQ(second.connected(), 1u);
    DWORD cb = 0;
    ASSERT_EQ(second.advise(b.get(), &cb), S_OK);
    // The moved table keeps its cookie counter, so a new advise cannot reuse ca.
    EXPECT_NE(cb, ca) << "cookies go on from where the table was";

    platform::sink_table third(uuidof<ITick>());
    DWORD cc = 0;
    ASSERT_EQ(third.advise(a.get(), &cc), S_OK);
    third = std::move(second);
    // Before the assignment a was held by the test, second and third (3); the assignment releases
    // third's own connection, leaving 2.
    EXPECT_EQ(a->refs(), 2u) << "the connection the target held was released; the moved one kept";
    // Cookies issued by first and second are still valid in third after two moves.
    EXPECT_EQ(third.unadvise(ca), S_OK);
    EXPECT_EQ(third.unadvise(cb), S_OK);
    EXPECT_EQ(a->refs(), 1u);
    EXPECT_EQ(b->refs(), 1u);
}

TEST(ConnectionPoints, BothEnumeratorsAnswerBadCallsAlike) {
    vstest::LiveObjectScope scope;
    auto ticker = platform::make<CTicker>();
    auto a = platform::make<CTickSink>();
    DWORD cookie = 0;
    ASSERT_EQ(ticker->point.Advise(a.get(), &cookie), S_OK);

    com_ptr<IEnumConnections> connections;
    ASSERT_EQ(ticker->point.EnumConnections(connections.put()), S_OK);
    com_ptr<IEnumConnectionPoints> points;
    ASSERT_EQ(ticker->EnumConnectionPoints(points.put()), S_OK);

    CONNECTDATA data[2]{};
    IConnectionPoint* found[2]{};
    struct row {
        const char* call;
        HRESULT got, expected;
    } rows[] = {
        {"connections: two without a count slot", connections->Next(2, data, nullptr), E_POINTER},
        {"points: two without a count slot", points->Next(2, found, nullptr), E_POINTER},
        {"connections: no array", connections->Next(1, nullptr, nullptr), E_POINTER},
        {"points: no array", points->Next(1, nullptr, nullptr), E_POINTER},
        {"connections: skip past the end", connections->Skip(2), S_FALSE},
        {"points: skip past the end", points->Skip(2), S_FALSE},
        {"connections: clone without slot", connections->Clone(nullptr), E_POINTER},
        {"points: clone without slot", points->Clone(nullptr), E_POINTER},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.expected) << r.call;

    ASSERT_EQ(connections->Reset(), S_OK);
    ULONG fetched = 0;
    // Asking for 2 with one connection yields S_FALSE with one fetched.
    ASSERT_EQ(connections->Next(2, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(data[0].dwCookie, cookie);
    // The returned pUnk carries a reference owned by the caller, given up here.
    data[0].pUnk->Release();
}

TEST(ConnectionPoints, ATableTakesNoMoreSinksThanItsLimit) {
    vstest::LiveObjectScope scope;
    auto a = platform::make<CTickSink>(), b = platform::make<CTickSink>();

    // A limit of 0 refuses every sink; the cookie is zeroed as for any refused Advise.
    platform::sink_table refusing(uuidof<ITick>(), 0);
    DWORD cookie = 7;
    EXPECT_EQ(refusing.advise(a.get(), &cookie), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(cookie, 0u);

    platform::sink_table one(uuidof<ITick>(), 1);
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(one.advise(a.get(), &ca), S_OK);
    EXPECT_EQ(one.advise(b.get(), &cb), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(b->refs(), 1u) << "the refused sink is released";
    ASSERT_EQ(one.unadvise(ca), S_OK);
    EXPECT_EQ(one.advise(b.get(), &cb), S_OK) << "a departed connection frees its place";
    EXPECT_EQ(one.connected(), 1u);
}

// Blocks in its call until told to go on; notes whether the call had ended when asked.
class CBlockingSink final : public platform::implements<CBlockingSink, ITick> {
public:
    // Atomic because the raising thread, the leaving thread and the test thread all read and write
    // these flags.
    std::atomic<bool> entered{false}, go_on{false}, ended{false};
    HRESULT Tick(LONG) noexcept override {
        entered = true;
        while (!go_on) std::this_thread::yield();
        ended = true;
        return S_OK;
    }
};

TEST(ConnectionPointsThreads, UnadviseWaitsForAnotherThreadsCallIntoItsSink) {
    vstest::LiveObjectScope scope;
    auto ticker = platform::make<CTicker>();
    auto sink = platform::make<CBlockingSink>();
    DWORD cookie = 0;
    ASSERT_EQ(ticker->point.Advise(sink.get(), &cookie), S_OK);

    // This thread enters Tick and spins there until go_on is set.
    std::thread raising([&] { ticker->tick(1); });
    while (!sink->entered) std::this_thread::yield();
    std::atomic<bool> returned{false}, call_had_ended{false};
    std::thread leaving([&] {
        // Unadvise must wait for the in-flight Tick, so ended has to be true when it returns.
        EXPECT_EQ(ticker->point.Unadvise(cookie), S_OK);
        call_had_ended = sink->ended.load();
        returned = true;
    });
    // Gives a faulty Unadvise the time to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // After 50 ms the sink is still held in its loop, so Unadvise must not have returned yet.
    EXPECT_FALSE(returned) << "Unadvise returned while another thread was calling its sink";
    sink->go_on = true;
    raising.join();
    leaving.join();
    EXPECT_TRUE(call_had_ended);

    // The sink was removed, so this raise calls nothing.
    ticker->tick(2);  // nobody left to hear it
    EXPECT_EQ(ticker->sinks.connected(), 0u);
}

// Unadvises itself from inside its call: the table does not wait for the call it is making.
class CLeavingSink final : public platform::implements<CLeavingSink, ITick> {
public:
    // Set by the test before Advise; Tick dereferences it unchecked.
    platform::sink_table* table = nullptr;
    DWORD cookie = 0;
    int calls = 0;
    // Removes itself from the table during the raise; the returned code is discarded by tick.
    HRESULT Tick(LONG) noexcept override {
        ++calls;
        return table->unadvise(cookie);
    }
};

TEST(ConnectionPoints, ASinkMayUnadviseItselfWhileItHears) {
    vstest::LiveObjectScope scope;
    auto ticker = platform::make<CTicker>();
    auto sink = platform::make<CLeavingSink>();
    sink->table = &ticker->sinks;
    ASSERT_EQ(ticker->point.Advise(sink.get(), &sink->cookie), S_OK);
    ticker->tick(1);
    ticker->tick(2);
    // Only tick 1 reached the sink; by tick 2 it had left.
    EXPECT_EQ(sink->calls, 1);
    EXPECT_EQ(ticker->sinks.connected(), 0u);
}

}  // namespace
