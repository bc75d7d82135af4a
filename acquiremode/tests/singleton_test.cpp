// The singleton class object and its instance: one shared instance while held, a fresh one
// after the last release, the refusals, and the end of an instance in every order.
#include <gtest/gtest.h>

#include "counting_unknown.h"
#include "module/module_state.h"
#include "module/singleton_class_factory.h"
#include "module/singleton_object.h"
#include "support/test_singleton.h"

namespace {

using acquiremode::CMipSingletonObject;
using platform::com_ptr;

HRESULT fail_to_create(IUnknown*, IUnknown**) noexcept { return E_OUTOFMEMORY; }

class SingletonClassObject : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(acquiremode::CreateSingletonClassObject(&acquiremode::create_aggregated<vstest::CTestSingleton>,
                                                          factory.put()),
                  S_OK);
        made_before = vstest::g_census.made.load();
        ended_before = vstest::g_census.ended.load();
    }
    com_ptr<IPersist> create() {
        com_ptr<IPersist> p;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPersist, p.put_void()), S_OK);
        return p;
    }
    long made() const { return vstest::g_census.made.load() - made_before; }
    long ended() const { return vstest::g_census.ended.load() - ended_before; }

    vstest::LiveObjectScope live_objects;  // first member: checked after everything else is gone
    com_ptr<IClassFactory> factory;
    long made_before = 0, ended_before = 0;
};

TEST_F(SingletonClassObject, SharesOneInstanceWhileHeldAndMakesAFreshOneAfterTheLastRelease) {
    const LONG unlocked = acquiremode::module_lock_count();
    auto a = create();
    EXPECT_GT(acquiremode::module_lock_count(), unlocked) << "a live instance holds the module";
    auto b = create();
    com_ptr<IUnknown> c;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, c.put_void()), S_OK);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.try_as<IUnknown>().get(), c.get()) << "one identity, the instance's own";
    EXPECT_EQ(made(), 1);

    a = nullptr;
    b = nullptr;
    EXPECT_EQ(ended(), 0) << "still held through IUnknown";
    c = nullptr;
    EXPECT_EQ(ended(), 1);
    EXPECT_EQ(acquiremode::module_lock_count(), unlocked);

    auto d = create();
    CLSID id{};
    EXPECT_EQ(d->GetClassID(&id), S_OK);
    EXPECT_EQ(made(), 2);
    d = nullptr;
    EXPECT_EQ(ended(), 2);
}

TEST_F(SingletonClassObject, RefusesBadRequestsWithoutKeepingAnInstance) {
    vstest::CountingUnknown outer;
    void* out = &outer;
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPersist, nullptr), E_POINTER);

    // A fresh instance that answers no interface ends at once.
    out = &outer;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(made(), 1);
    EXPECT_EQ(ended(), 1);

    // A held instance is not ended by a request it cannot answer.
    auto held = create();
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
    CLSID id{};
    EXPECT_EQ(held->GetClassID(&id), S_OK);
    EXPECT_EQ(ended(), 1);
}

TEST_F(SingletonClassObject, ReportsAnImplementationThatCannotBeMade) {
    com_ptr<IClassFactory> failing;
    ASSERT_EQ(acquiremode::CreateSingletonClassObject(&fail_to_create, failing.put()), S_OK);
    void* out = &failing;
    EXPECT_EQ(failing->CreateInstance(nullptr, IID_IUnknown, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(acquiremode::CreateSingletonClassObject(nullptr, failing.put()), E_POINTER);
}

TEST_F(SingletonClassObject, InstanceEndsSafelyInEveryOrder) {
    // The instance outlives every other reference to its class object.
    auto a = create();
    factory = nullptr;
    a = nullptr;
    EXPECT_EQ(ended(), 1);

    // An instance made without a class object ends when its count reaches zero.
    com_ptr<CMipSingletonObject> lone;
    ASSERT_EQ(CMipSingletonObject::Create(nullptr, &acquiremode::create_aggregated<vstest::CTestSingleton>, lone.put()),
              S_OK);
    lone = nullptr;
    EXPECT_EQ(ended(), 2);

    // A reference the implementation takes and drops while it ends does not end it twice.
    ASSERT_EQ(
        acquiremode::CreateSingletonClassObject(&acquiremode::create_aggregated<vstest::CTestSingleton>, factory.put()),
        S_OK);
    vstest::g_census.touch_self_while_ending = true;
    { auto ending = create(); }
    vstest::g_census.touch_self_while_ending = false;
    EXPECT_EQ(made(), 3);
    EXPECT_EQ(ended(), 3);
}

}  // namespace
