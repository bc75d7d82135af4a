// The instrument's object model through IDispatch by name only, as a script reaches it.
#include "support/late_bound.h"
#include "recorder/host.h"

namespace {

using namespace vstest;

class ObjectModel : public ::testing::Test {
protected:
    void SetUp() override {
        use_in_process_host();
        vsrec::reset_instrument();
        root = new_root();
        ASSERT_TRUE(root);
    }
    platform::com_ptr<IDispatch> root;
};

TEST_F(ObjectModel, CameraGainRoundTrip) {
    auto camera = object(root.get(), u"Camera");
    ASSERT_TRUE(camera);
    EXPECT_EQ(put(camera.get(), u"Gain", var(7)), S_OK);
    var v;
    EXPECT_EQ(get(camera.get(), u"gain", &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 7);
}

}  // namespace
