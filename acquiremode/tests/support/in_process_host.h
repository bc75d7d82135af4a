#pragma once
// For test programs that play "the hardware" and so link the simulated host: a private
// registry, and the host's classes served from this process rather than registered (the
// program also holds the component's entry points, which would stand in for the host's own
// when the host registers itself).
#include <gtest/gtest.h>

#include "private_registry.h"
#include "recorder/host.h"

namespace vstest {

class InProcessHost : public PrivateRegistry {
public:
    void SetUp() override {
        PrivateRegistry::SetUp();
        ASSERT_EQ(vsrec::register_class_objects(&cookie_), S_OK);
    }
    void TearDown() override {
        (void)vsrec::revoke_class_objects(cookie_);
        PrivateRegistry::TearDown();
    }

private:
    DWORD cookie_ = 0;
};

}  // namespace vstest
