#pragma once
// The test server library (libVsTestServer.so): a small in-process server that activation,
// resource and registration tests load by class identifier, ProgID or file name.
#include "platform/com.h"

namespace vstest {

inline constexpr char k_test_server_file[] = "libVsTestServer.so";

struct ITestCalc : IUnknown {
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) noexcept = 0;
};
PLATFORM_INTERFACE(ITestCalc, IUnknown, "7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B01");

// The type library the server carries as resource ("TYPELIB", 1).
inline constexpr GUID LIBID_TestServer = platform::make_guid("7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B20");

// Aggregatable; ProgID "VsTest.Calc.1", version-independent "VsTest.Calc".
inline constexpr CLSID CLSID_TestCalc = platform::make_guid("7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B10");
// Refuses aggregation.
inline constexpr CLSID CLSID_TestSolo = platform::make_guid("7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B11");
// Registered to the library, which does not serve it.
inline constexpr CLSID CLSID_TestUnserved = platform::make_guid("7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B12");

// Exported for tests (extern "C"), looked up with dlsym:
//   long VsTestServer_ClassObjectsMade()   class objects made since the library loaded
//   long VsTestServer_LockCount()          live objects and class objects, plus LockServer locks
using test_server_counter_fn = long (*)();

}  // namespace vstest
