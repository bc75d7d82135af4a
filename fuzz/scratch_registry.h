#pragma once
// A registry file of the fuzz program's own in /tmp, named by VS_REGISTRY before the first
// registry call and removed at exit; each input runs inside one registry transaction that is
// rolled back, so every input meets the same registry.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

#include "platform/registry.h"

namespace fuzz {

inline void use_scratch_registry(const char* target) {
    static std::string path;
    path = "/tmp/vs-fuzz-" + std::string(target) + "-" + std::to_string(getpid()) + ".db";
    std::remove(path.c_str());
    setenv("VS_REGISTRY", path.c_str(), 1);
    platform::registry::reopen();
    std::atexit([] {
        std::remove(path.c_str());
        std::remove((path + "-journal").c_str());
        std::remove((path + "-wal").c_str());
        std::remove((path + "-shm").c_str());
    });
}

// Runs `body` in a registry transaction and undoes whatever it wrote.
inline void run_and_roll_back(const std::function<void()>& body) {
    (void)platform::registry::transaction([&]() -> LSTATUS {
        body();
        return ERROR_ACCESS_DENIED;  // any failure rolls the transaction back
    });
}

}  // namespace fuzz
