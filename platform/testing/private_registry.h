#pragma once
// A registry file of the test program's own, chosen before the program's first registry
// call (a global test environment constructed at static initialisation), and removed at
// the end; optionally with server libraries registered into it through their own
// DllRegisterServer.
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/resources.h"

namespace vstest {

class PrivateRegistry : public ::testing::Environment {
public:
    explicit PrivateRegistry(std::vector<std::string> servers = {}) : servers_(std::move(servers)) {
        char dir[] = "/tmp/vs_registry_XXXXXX";
        if (mkdtemp(dir)) dir_ = dir;
        setenv("VS_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        // The simulated host keeps its state in the process only: never in the user's state file.
        setenv("VS_INSTRUMENT", "", 1);
    }
    void SetUp() override {
        for (const std::string& file : servers_) {
            std::string error;
            void* library = platform::open_library(file, RTLD_NOW, &error);
            ASSERT_NE(library, nullptr) << file << " must be built next to the tests: " << error;
            auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
            ASSERT_NE(reg, nullptr) << file;
            ASSERT_EQ(reg(), S_OK) << file;
        }
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // A folder of the program's own, for files the tests make.
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::vector<std::string> servers_;
    std::filesystem::path dir_;
};

}  // namespace vstest
