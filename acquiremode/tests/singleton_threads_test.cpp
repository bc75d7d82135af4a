// Many threads racing requests for a singleton against its final release: every request
// gets an instance that is not ending, and every instance made also ends.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "module/class_table.h"
#include "module/singleton_class_factory.h"
#include "support/test_singleton.h"

namespace {

using platform::com_ptr;

constexpr int k_threads = 8;
constexpr int k_rounds = 2000;

// Each thread asks for the instance, uses it and lets it go, so the count keeps falling to
// zero while other threads ask; `use` fails the test when an instance is not usable.
template <class Use>
void race(IClassFactory* factory, REFIID riid, Use use) {
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < k_rounds; ++i) {
                com_ptr<IUnknown> instance;
                if (FAILED(factory->CreateInstance(nullptr, riid, instance.put_void())) || !use(instance.get()))
                    failures.fetch_add(1);
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(SingletonThreads, RequestsRacingTheFinalReleaseNeverGetAnEndingInstance) {
    vstest::LiveObjectScope live_objects;
    const long made_before = vstest::g_census.made.load(), ended_before = vstest::g_census.ended.load();
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(
        acquiremode::CreateSingletonClassObject(&acquiremode::create_aggregated<vstest::CTestSingleton>, factory.put()),
        S_OK);
    race(factory.get(), IID_IPersist, [](IUnknown* instance) {
        CLSID id{};
        return static_cast<IPersist*>(instance)->GetClassID(&id) == S_OK && id == vstest::CLSID_TestSingleton;
    });
    const long made = vstest::g_census.made.load() - made_before;
    EXPECT_GE(made, 1);
    EXPECT_EQ(vstest::g_census.ended.load() - ended_before, made);
}

TEST(SingletonThreads, BothSingletonsHandOutOnlyLiveEmptyInstancesWhileRacingTheirEnd) {
    vstest::LiveObjectScope live_objects;
    com_ptr<IClassFactory> active, all;
    ASSERT_EQ(acquiremode::create_class_object(CLSID_AcquireActiveProfiles, active.put()), S_OK);
    ASSERT_EQ(acquiremode::create_class_object(CLSID_AcquireAllProfiles, all.put()), S_OK);
    std::thread other([&] {
        race(all.get(), IID_IAcquireAllProfiles, [](IUnknown* instance) {
            LONG count = -1;
            return static_cast<IAcquireAllProfiles*>(instance)->get_Count(&count) == S_OK && count == 0;
        });
    });
    race(active.get(), IID_IAcquireActiveProfiles, [](IUnknown* instance) {
        auto* a = static_cast<IAcquireActiveProfiles*>(instance);
        LONG count = -1;
        VARIANT_BOOL auto_apply = VARIANT_TRUE, events = VARIANT_FALSE;
        return a->get_Count(&count) == S_OK && count == 0 && a->get_AutoApply(&auto_apply) == S_OK &&
               auto_apply == VARIANT_FALSE && a->get_EnableEvents(&events) == S_OK && events == VARIANT_TRUE;
    });
    other.join();
}

}  // namespace
