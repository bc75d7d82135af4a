// The host's test support: its own state file, the root object, the host served in-process.
#include "host_support.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "host/host_contract.h"
#include "platform/activation.h"
#include "recorder/host.h"

namespace vstest {

namespace {

// Every test program of the host keeps the instrument's state in a file of its own, never the
// user's, chosen before the instrument is first used.
class OwnStateFile : public ::testing::Environment {
public:
    OwnStateFile() {
        char dir[] = "/tmp/vs_instrument_XXXXXX";
        if (mkdtemp(dir)) dir_ = dir;
        setenv("VS_INSTRUMENT", (dir_ / "instrument.xml").c_str(), 1);
    }
    void TearDown() override {
        // Written out first, so that the host's writer has nothing left to put in the folder.
        (void)vsrec::flush_instrument_state();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::filesystem::path dir_;
};

const auto* const own_state_file = ::testing::AddGlobalTestEnvironment(new OwnStateFile);

}  // namespace

platform::com_ptr<IDispatch> new_root() {
    platform::com_ptr<IDispatch> root;
    EXPECT_EQ(CoCreateInstance(host_contract::CLSID_VsHostRoot, nullptr, CLSCTX_ALL, IID_IDispatch, root.put_void()),
              S_OK);
    return root;
}

void use_in_process_host() {
    static const bool registered = [] {
        DWORD cookie = 0;
        return SUCCEEDED(vsrec::register_class_objects(&cookie));
    }();
    ASSERT_TRUE(registered);
}

}  // namespace vstest
