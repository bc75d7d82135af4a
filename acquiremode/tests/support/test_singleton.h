#pragma once
// A singleton implementation for the class-object tests: it counts how many instances were
// made and ended, and answers IPersist::GetClassID only while it is not ending, so a caller
// that received an instance being destroyed notices.
#include <atomic>

#include "platform/com.h"

namespace vstest {

inline constexpr CLSID CLSID_TestSingleton = platform::make_guid("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F3");

struct singleton_census {
    std::atomic<long> made{0};
    std::atomic<long> ended{0};
    // Whether the implementation takes and drops a reference to itself while ending.
    std::atomic<bool> touch_self_while_ending{false};
};
inline singleton_census g_census;

class CTestSingleton : public platform::implements<CTestSingleton, IPersist> {
public:
    CTestSingleton() noexcept { g_census.made.fetch_add(1); }
    ~CTestSingleton() override {
        ending_.store(true);
        if (g_census.touch_self_while_ending.load()) {
            identity()->AddRef();
            identity()->Release();
        }
        g_census.ended.fetch_add(1);
    }
    HRESULT GetClassID(CLSID* pClassID) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pClassID);
        RETURN_HR_IF(E_UNEXPECTED, ending_.load());
        *pClassID = CLSID_TestSingleton;
        return S_OK;
    }

private:
    std::atomic<bool> ending_{false};
};

}  // namespace vstest
