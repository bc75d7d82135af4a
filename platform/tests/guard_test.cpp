// Guarded calls: exceptions and machine faults become failure codes, nested and on many threads.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/guard.h"

namespace {

using platform::guard_outcome;
using platform::guarded_call;

// The faults below must reach the processor: the undefined-behaviour checks would stop them first.
#define REAL_FAULT __attribute__((noinline, no_sanitize("undefined")))

REAL_FAULT int read_null() {
    int* volatile p = nullptr;
    return *p;
}
REAL_FAULT int divide_by_zero() {
    volatile int zero = 0;
    volatile int n = 7;
    return n / zero;
}
// Touching a page of a mapped file past its end raises SIGBUS.
REAL_FAULT int read_past_mapped_file() {
    char name[] = "/tmp/vs_guard_XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    long page = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, std::size_t(page), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    auto* volatile bytes = static_cast<volatile char*>(p);
    int v = bytes[0];  // the file is empty
    munmap(p, std::size_t(page));
    return v;
}
// Deep enough to overflow any stack; the limit only keeps the compiler from calling it endless.
REAL_FAULT int recurse(int depth) {
    volatile char pad[512];
    pad[0] = char(depth);
    if (depth > 1'000'000'000) return 0;
    return recurse(depth + 1) + pad[0];
}

TEST(GuardedCall, ResultsOfCallsThatReturnOrThrow) {
    struct Case {
        const char* what;
        HRESULT (*call)();
        HRESULT expected;
        guard_outcome::kind_t kind;
    };
    const Case cases[] = {
        {"returns S_FALSE", [] { return S_FALSE; }, S_FALSE, guard_outcome::returned},
        {"returns a failure", [] { return DISP_E_MEMBERNOTFOUND; }, DISP_E_MEMBERNOTFOUND, guard_outcome::returned},
        {"throws runtime_error", []() -> HRESULT { throw std::runtime_error("x"); }, E_FAIL, guard_outcome::exception},
        {"throws bad_alloc", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY, guard_outcome::exception},
        {"throws hresult_error", []() -> HRESULT { throw platform::hresult_error(E_ACCESSDENIED); }, E_ACCESSDENIED,
         guard_outcome::exception},
        {"throws an int", []() -> HRESULT { throw 42; }, E_FAIL, guard_outcome::exception},
    };
    for (const auto& c : cases) {
        guard_outcome outcome;
        EXPECT_EQ(guarded_call(c.call, &outcome), c.expected) << c.what;
        EXPECT_EQ(outcome.kind, c.kind) << c.what;
    }
    int calls = 0;
    EXPECT_EQ(guarded_call([&] { ++calls; }), S_OK);
    EXPECT_EQ(calls, 1);
}

TEST(GuardedCall, MachineFaultsBecomeFailures) {
    struct Case {
        const char* what;
        int (*fault)();
        int signal;
    };
    const Case cases[] = {
        {"null pointer read", read_null, SIGSEGV},
        {"integer division by zero", divide_by_zero, SIGFPE},
        {"read past a mapped file", read_past_mapped_file, SIGBUS},
    };
    // Twice each: the first fault must leave the signal deliverable for the next one.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            guard_outcome outcome;
            EXPECT_EQ(guarded_call([&] { c.fault(); }, &outcome), platform::E_GUARD_FAULT) << c.what;
            EXPECT_EQ(outcome.kind, guard_outcome::fault) << c.what;
            EXPECT_EQ(outcome.signal, c.signal) << c.what;
        }
    }
    guard_outcome outcome;
    ASSERT_EQ(guarded_call([] { read_null(); }, &outcome), platform::E_GUARD_FAULT);
    EXPECT_EQ(outcome.address, nullptr);
}

TEST(GuardedCall, NestedGuardsCatchAtTheInnermost) {
    std::vector<std::string> steps;
    HRESULT inner = S_OK;
    HRESULT outer = guarded_call([&] {
        steps.push_back("outer");
        inner = guarded_call([&] {
            steps.push_back("inner");
            read_null();
            steps.push_back("not reached");
        });
        steps.push_back("after inner");
        // The outer guard still works once the inner one has fired.
        read_null();
        steps.push_back("not reached");
    });
    EXPECT_EQ(inner, platform::E_GUARD_FAULT);
    EXPECT_EQ(outer, platform::E_GUARD_FAULT);
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after inner"}));
    // An exception in the inner guard does not reach the outer one.
    EXPECT_EQ(guarded_call([] {
                  return guarded_call([]() -> HRESULT { throw std::runtime_error("x"); }) == E_FAIL ? S_OK
                                                                                                    : E_UNEXPECTED;
              }),
              S_OK);
}

TEST(GuardedCall, ThreadsFaultIndependently) {
    constexpr int k_threads = 4, k_rounds = 200;
    std::atomic<int> caught{0}, clean{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_rounds; ++i) {
                // Odd threads fault, even threads run clean calls at the same time.
                if (t % 2) {
                    if (guarded_call([] { read_null(); }) == platform::E_GUARD_FAULT) ++caught;
                } else {
                    if (guarded_call([] { return S_OK; }) == S_OK) ++clean;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(caught.load(), k_threads / 2 * k_rounds);
    EXPECT_EQ(clean.load(), k_threads / 2 * k_rounds);
}

TEST(GuardedCall, StackOverflowIsCaught) {
    // A thread with a small stack, so that overflowing it is quick.
    struct Result {
        HRESULT hr = S_OK;
        guard_outcome outcome;
    } result;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        auto* r = static_cast<Result*>(p);
        r->hr = guarded_call([] { recurse(0); }, &r->outcome);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &result), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(result.hr, platform::E_GUARD_FAULT);
    EXPECT_EQ(result.outcome.signal, SIGSEGV);
}

TEST(GuardedCallDeathTest, FaultOutsideAnyGuardStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            (void)guarded_call([] {});  // the handlers are in place
            read_null();
        },
        "");
    // A signal sent to a guarded thread is not a fault of the guarded code.
    EXPECT_DEATH((void)guarded_call([] { std::raise(SIGSEGV); }), "");
}

}  // namespace
