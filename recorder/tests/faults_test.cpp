// The fault points that the component's guarded host calls are tried against.
#include "platform/guard.h"
#include "recorder/host.h"
#include "support/host_support.h"

namespace {

using namespace vstest;
using platform::com_ptr;

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        use_in_process_host();
        vsrec::reset_instrument();
        faults = object(new_root().get(), u"Faults");
        ASSERT_TRUE(faults);
    }
    com_ptr<IDispatch> faults;
};

TEST_F(Faults, ThrowingReadEndsAsAFailureCode) {
    var v;
    EXPECT_EQ(get(faults.get(), u"Throws", &v), E_FAIL);
}

TEST_F(Faults, CrashingReadFaultsInsideTheGuardAndTheProcessGoesOn) {
    const DISPID id = dispid_of(faults.get(), u"Crashes");
    platform::guard_outcome outcome;
    HRESULT hr = platform::guarded_call(
        [&] {
            DISPPARAMS none{};
            VARIANT result;
            VariantInit(&result);
            return faults->Invoke(id, IID_NULL, 0x0400, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        },
        &outcome);
    EXPECT_EQ(hr, platform::E_GUARD_FAULT);
    EXPECT_EQ(outcome.kind, platform::guard_outcome::fault);
    var gain;
    EXPECT_EQ(vsrec::hardware_get(u"Camera.Gain", &gain), S_OK);
}

TEST_F(Faults, FailingPropertyAnswersTheChosenCode) {
    var v;
    EXPECT_EQ(get(faults.get(), u"Fails", &v), E_ACCESSDENIED);
    ASSERT_EQ(put(faults.get(), u"FailCode", var(LONG(DISP_E_OVERFLOW))), S_OK);
    EXPECT_EQ(get(faults.get(), u"Fails", &v), DISP_E_OVERFLOW);
    EXPECT_EQ(put(faults.get(), u"Fails", var(LONG(1))), DISP_E_OVERFLOW);
    ASSERT_EQ(vsrec::hardware_set(u"Faults.FailCode", static_cast<double>(E_NOTIMPL)), S_OK);
    EXPECT_EQ(get(faults.get(), u"Fails", &v), E_NOTIMPL);
}

TEST_F(Faults, PutByReferenceIsRefusedAndPlainPutAccepted) {
    var object_value(faults.get());
    EXPECT_EQ(invoke(faults.get(), u"PlainPutOnly", DISPATCH_PROPERTYPUTREF, {}, &object_value, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(put(faults.get(), u"PlainPutOnly", object_value), S_OK);
    var back;
    ASSERT_EQ(get(faults.get(), u"PlainPutOnly", &back), S_OK);
    EXPECT_EQ(back.vt, VT_DISPATCH);
    back.reset();
    ASSERT_EQ(put(faults.get(), u"PlainPutOnly", var(LONG(3))), S_OK);  // drops the object it held
}

}  // namespace
