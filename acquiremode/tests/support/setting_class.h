#pragma once
// The setting's class served from the test program itself (as the module's entry will serve
// it), and a new setting made through its class identifier.
#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "module/class_table.h"
#include "platform/activation.h"

namespace vstest {

class SettingClassObject : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireSetting, &cookie_), S_OK); }
    void TearDown() override { (void)CoRevokeClassObject(cookie_); }

private:
    DWORD cookie_ = 0;
};

inline platform::com_ptr<IAcquireSetting> new_setting() {
    platform::com_ptr<IAcquireSetting> s;
    EXPECT_EQ(CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), s.put_void()),
              S_OK);
    return s;
}

}  // namespace vstest
