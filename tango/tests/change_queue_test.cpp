// The change queue between the threads that hear changes and the thread that owns the objects,
// with a stand-in device in place of Tango: changes posted from any thread reach the device's
// sinks only on the thread that takes them, once per attribute however often they were posted.
#include <atomic>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "change_queue.h"
#include "device_state.h"
#include "late_bound_calls.h"
#include "objects.h"
#include "platform/implements.h"

namespace {

using namespace vstango;

// A device link whose two attributes, Voltage and Current, are writable double scalars, and whose
// every read, write, configuration query and subscription throws. A value a sink sees can then
// only have come through the change queue, never from the device.
class stand_in_link final : public device_link {
public:
    std::vector<attribute_info> attributes() override {
        std::vector<attribute_info> list(2);
        list[0].name = "Voltage";
        list[1].name = "Current";
        for (auto& a : list) {
            a.wide_name = platform::utf8_to_utf16(a.name);
            a.shape = {Tango::DEV_DOUBLE, Tango::SCALAR};
            a.writable = Tango::READ_WRITE;
        }
        return list;
    }
    std::vector<Tango::DeviceAttribute> read(const std::vector<std::string>&) override {
        throw std::runtime_error("no device");
    }
    void write(Tango::DeviceAttribute&) override { throw std::runtime_error("no device"); }
    attribute_info configuration(const std::string&) override { throw std::runtime_error("no device"); }
    // Refusing every subscription leaves each attribute without change events. A watcher that
    // tries to subscribe would fall back to polling it.
    int subscribe(const std::string&, Tango::EventType, Tango::CallBack*) override {
        throw std::runtime_error("no events");
    }
    void unsubscribe(int) override {}
};

// Counts OnChanged per dispid and also counts calls made on any thread other than `owner`. `owner`
// is taken when the sink is constructed, so the sink must be made on the thread that later calls
// deliver_changes().
class counting_sink final : public platform::implements<counting_sink, IPropertyNotifySink> {
public:
    HRESULT OnChanged(DISPID id) noexcept override {
        std::lock_guard lock(mutex);
        ++heard[id];
        if (std::this_thread::get_id() != owner) ++on_other_threads;
        return S_OK;
    }
    HRESULT OnRequestEdit(DISPID) noexcept override { return S_OK; }

    // Guards `heard` and `on_other_threads` so the test can read them while other threads are
    // running.
    std::mutex mutex;
    std::map<DISPID, int> heard;
    int on_other_threads = 0;
    std::thread::id owner = std::this_thread::get_id();
};

// The zero timeout makes poll() return at once. A true result means the change handle signals that
// changes are waiting, and nothing blocks.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Creates the device's automation object, finds its IPropertyNotifySink connection point and
// advises a counting_sink. The destructor unadvises, so the device has no such sink once the test
// ends.
struct advised {
    explicit advised(const std::shared_ptr<device_state>& device) {
        EXPECT_EQ(new_device(device, object.put()), S_OK);
        auto container = object.try_as<IConnectionPointContainer>();
        EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, point.put()), S_OK);
        EXPECT_EQ(point->Advise(static_cast<IPropertyNotifySink*>(sink.get()), &cookie), S_OK);
    }
    ~advised() { EXPECT_EQ(point->Unadvise(cookie), S_OK); }
    platform::com_ptr<IDispatch> object;
    platform::com_ptr<IConnectionPoint> point;
    platform::com_ptr<counting_sink> sink = platform::make<counting_sink>();
    DWORD cookie = 0;
};

std::shared_ptr<device_state> stand_in(const char16_t* name) {
    return add_device(name, std::make_unique<stand_in_link>());
}

// Posting dispid 1 twice and dispid 2 once must give exactly one OnChanged each, {1:1, 2:1}. After
// delivery the handle is no longer readable, and deliver_changes() returns false when nothing
// waits.
TEST(ChangeQueue, ChangesWaitUntilTakenAndEachAttributeIsToldOnce) {
    const auto device = stand_in(u"stand-in/queue/1");
    advised watch(device);
    EXPECT_FALSE(deliver_changes());
    EXPECT_FALSE(readable(change_handle()));
    post_change(device, 1, change_kind::value);
    post_change(device, 1, change_kind::value);
    post_change(device, 2, change_kind::value);
    EXPECT_TRUE(watch.sink->heard.empty());  // nothing is told before the owner asks
    EXPECT_TRUE(readable(change_handle()));
    EXPECT_TRUE(deliver_changes());
    EXPECT_FALSE(readable(change_handle()));
    EXPECT_EQ(watch.sink->heard, (std::map<DISPID, int>{{1, 1}, {2, 1}}));
    EXPECT_FALSE(deliver_changes());
}

// Only the test's own reference to the device is dropped before delivery. deliver_changes() still
// returns true because a change was queued, yet no sink exists to hear it. The following false
// shows that the queue was emptied.
TEST(ChangeQueue, AChangeOfADeviceWithoutSinksOrOfAGoneDeviceTellsNobody) {
    {
        const auto device = stand_in(u"stand-in/queue/2");
        post_change(device, 1, change_kind::configuration);  // no parameter sinks: heard by none
    }
    EXPECT_TRUE(deliver_changes());
    EXPECT_FALSE(deliver_changes());
}

// A sink that reads the property it is told of, as the component's sinks do.
class reading_sink final : public platform::implements<reading_sink, IPropertyNotifySink> {
public:
    // Reads the property it is told about through IDispatch::Invoke while still inside OnChanged.
    // It records the HRESULT and the double, or -1 when the value is not VT_R8.
    HRESULT OnChanged(DISPID id) noexcept override {
        platform::unique_variant value;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        const HRESULT hr = object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
        reads.push_back({hr, value.vt == VT_R8 ? value.dblVal : -1});
        return S_OK;
    }
    HRESULT OnRequestEdit(DISPID) noexcept override { return S_OK; }
    // A raw pointer, so the sink holds no reference to the object it is advised on.
    IDispatch* object = nullptr;
    std::vector<std::pair<HRESULT, double>> reads;
};

// The link fails every read, so reading 5.5 proves the value posted with the change was served.
// The second post arrives before delivery and replaces 4.5, which is why only one read is
// recorded.
TEST(ChangeQueue, ASinkReadsTheValueWhoseChangeItIsToldWithoutAskingTheDevice) {
    const auto device = stand_in(u"stand-in/queue/4");  // its link fails every read
    platform::com_ptr<IDispatch> object;
    ASSERT_EQ(new_device(device, object.put()), S_OK);
    platform::com_ptr<IConnectionPoint> point;
    ASSERT_EQ(object.try_as<IConnectionPointContainer>()->FindConnectionPoint(IID_IPropertyNotifySink, point.put()),
              S_OK);
    auto sink = platform::make<reading_sink>();
    sink->object = object.get();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IPropertyNotifySink*>(sink.get()), &cookie), S_OK);

    VARIANT first{}, second{};
    first.vt = second.vt = VT_R8;
    first.dblVal = 4.5, second.dblVal = 5.5;
    post_change(device, 1, change_kind::value, &first);
    post_change(device, 1, change_kind::value, &second);  // still waiting: it takes the newer value
    EXPECT_TRUE(deliver_changes());
    ASSERT_EQ(sink->reads.size(), 1u);
    EXPECT_EQ(sink->reads[0], (std::pair<HRESULT, double>{S_OK, 5.5}));

    // A change that came without its value, and any read outside the telling, ask the device.
    post_change(device, 1, change_kind::value);
    // Without a carried value, the sink's read falls through to the link, which throws, so the
    // recorded HRESULT is a failure.
    EXPECT_TRUE(deliver_changes());
    ASSERT_EQ(sink->reads.size(), 2u);
    EXPECT_TRUE(FAILED(sink->reads[1].first));
    platform::unique_variant value;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Outside a delivery, a read also reaches the link and fails, so the posted value is only
    // served during the telling.
    EXPECT_TRUE(FAILED(object->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)));
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

// The sink keeps no reference to the parameter object, so that the object can end while advised.
DWORD advise_parameter(IVsTangoAttribute* parameter, vstest::RecordingSink* sink) {
    // Advises a RecordingSink on IMipParameterEvents through its IDispatch. The returned cookie
    // goes unused in the test below, which relies on the parameter object ending instead.
    platform::com_ptr<IConnectionPoint> point;
    EXPECT_EQ(platform::com_ptr<IVsTangoAttribute>(parameter).try_as<IConnectionPointContainer>()->FindConnectionPoint(
                  IID_IMipParameterEvents, point.put()),
              S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
    return cookie;
}

// Two parameter objects sit over the same dispid, each with its own sink. A change reaches both
// sinks. Releasing `ending` tells Closing to its sink alone, and later changes reach only `kept`.
// has_listeners() becomes false only once the last object is released. That is the condition under
// which the watcher ends a device's subscriptions.
TEST(ParameterEvents, ClosingIsToldWhenTheParameterObjectEndsToItsOwnSinksOnly) {
    using host_contract::DISPID_MipParameterChanged;
    using host_contract::DISPID_MipParameterClosing;
    const auto device = stand_in(u"stand-in/parameters/1");
    platform::com_ptr<IVsTangoAttribute> kept, ending;
    ASSERT_EQ(new_attribute(device, 1, kept.put()), S_OK);
    ASSERT_EQ(new_attribute(device, 1, ending.put()), S_OK);
    auto on_kept = platform::make<vstest::RecordingSink>(IID_IMipParameterEvents);
    auto on_ending = platform::make<vstest::RecordingSink>(IID_IMipParameterEvents);
    advise_parameter(kept.get(), on_kept.get());
    advise_parameter(ending.get(), on_ending.get());

    // A change of the attribute reaches the sinks of every object over it.
    post_change(device, 1, change_kind::value);
    EXPECT_TRUE(deliver_changes());
    EXPECT_EQ(on_kept->invoked, std::vector<DISPID>{DISPID_MipParameterChanged});
    EXPECT_EQ(on_ending->invoked, std::vector<DISPID>{DISPID_MipParameterChanged});

    ending = nullptr;  // its last reference: the object ends
    EXPECT_EQ(on_ending->invoked, (std::vector<DISPID>{DISPID_MipParameterChanged, DISPID_MipParameterClosing}));
    EXPECT_EQ(on_kept->invoked, std::vector<DISPID>{DISPID_MipParameterChanged});

    post_change(device, 1, change_kind::value);
    EXPECT_TRUE(deliver_changes());
    EXPECT_EQ(on_kept->invoked, (std::vector<DISPID>{DISPID_MipParameterChanged, DISPID_MipParameterChanged}));
    EXPECT_EQ(on_ending->invoked.size(), 2u);  // released with its object: told nothing more
    EXPECT_TRUE(device->has_listeners());
    kept = nullptr;
    EXPECT_EQ(on_kept->invoked.back(), DISPID_MipParameterClosing);
    EXPECT_FALSE(device->has_listeners());
}

// Four threads each post 2000 changes. (i + t) % 2 alternates dispids 1 and 2, for 8000 posts in
// all. Coalescing can only lower the number of notifications, so 8000 is the upper bound and each
// dispid is heard at least once.
TEST(ChangeQueueThreads, ChangesPostedOnManyThreadsAreToldOnTheOwningThreadOnly) {
    const auto device = stand_in(u"stand-in/queue/3");
    const long objects_before = platform::live_objects();
    {
        advised watch(device);
        std::atomic<int> running{4};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) post_change(device, 1 + (i + t) % 2, change_kind::value);
                --running;
            });
        // While the posters run, the owning thread waits up to 10 ms on the handle and delivers
        // whatever is waiting.
        while (running > 0) {
            pollfd p{change_handle(), POLLIN, 0};
            if (poll(&p, 1, 10) > 0) (void)deliver_changes();
        }
        for (auto& t : threads) t.join();
        (void)deliver_changes();
        std::lock_guard lock(watch.sink->mutex);
        EXPECT_EQ(watch.sink->on_other_threads, 0);
        EXPECT_GE(watch.sink->heard[1], 1);
        EXPECT_GE(watch.sink->heard[2], 1);
        EXPECT_LE(watch.sink->heard[1] + watch.sink->heard[2], 8000);
    }
    // Unadvised: a change posted now reaches nobody.
    post_change(device, 1, change_kind::value);
    EXPECT_TRUE(deliver_changes());
    // Back to the count taken before the block: the advised object, its connection point and its
    // sink have all been released.
    EXPECT_EQ(platform::live_objects(), objects_before);
}

}  // namespace
