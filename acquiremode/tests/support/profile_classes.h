#pragma once
// Test programs of the profiles: the setting, profile and profile-list classes served from this
// process with their ProgIDs in the program's registry, late-bound helpers, and the all-profiles
// object, which a test serves for its own length.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "module/class_table.h"
#include "module/errors.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "profiles/collection.h"
#include "support/simulated_host.h"
#include "support/test_collections.h"
#include "variant_builders.h"

namespace vstest {

// The component's classes served from this process (the all-profiles object apart: see below). The host's instrument
// and the type information it hands out live from their first use to the end of the program, so they are made here,
// before any test counts live objects.
class ProfileClasses : public ::testing::Environment {
public:
    void SetUp() override {
        const struct {
            CLSID clsid;
            const char16_t* progid;
        } progids[] = {{CLSID_AcquireSetting, u"Vostra.Korrin.Acquire.Setting.1"},
                       {CLSID_AcquireProfile, u"Vostra.Korrin.Acquire.Profile.1"},
                       {CLSID_AcquireProfiles, u"Vostra.Korrin.Acquire.Profiles.1"}};
        for (const auto& p : progids)
            set_registry_default(u"CLSID\\" + platform::to_u16string(p.clsid) + u"\\ProgID", p.progid);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireSetting, &cookies[0]), S_OK);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireProfile, &cookies[1]), S_OK);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireProfiles, &cookies[2]), S_OK);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_IndexedAcquireSetting, &cookies[3]), S_OK);

        platform::com_ptr<IAcquireSetting> warm;
        ASSERT_EQ(
            CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), warm.put_void()),
            S_OK);
        for (const char16_t* path : {u"Camera.Gain", u"Camera.Exposure", u"Stage.X", u"Faults.Fails"}) {
            platform::unique_bstr p(SysAllocString(path));
            ASSERT_EQ(warm->put_Path(p.get()), S_OK);
            VARIANT v;
            v.vt = VT_I4;
            v.lVal = 1;
            (void)warm->put_Value(v);
            (void)warm->Retrieve();
        }
        (void)SetErrorInfo(0, nullptr);
    }
    void TearDown() override {
        for (DWORD cookie : cookies) (void)CoRevokeClassObject(cookie);
    }

    static inline DWORD cookies[4] = {};  // setting, profile, profile list, indexed setting
};

// Serves the all-profiles object by class while it lives, so that a test decides whether the
// profiles it makes find one.
class AllProfilesServed {
public:
    AllProfilesServed() { EXPECT_EQ(acquiremode::register_class_object(CLSID_AcquireAllProfiles, &cookie_), S_OK); }
    ~AllProfilesServed() { (void)CoRevokeClassObject(cookie_); }
    AllProfilesServed(const AllProfilesServed&) = delete;
    AllProfilesServed& operator=(const AllProfilesServed&) = delete;

    // The live instance, as a client gets it (made when none lives).
    platform::com_ptr<IAcquireAllProfiles> instance() {
        platform::com_ptr<IAcquireAllProfiles> all;
        EXPECT_EQ(CoCreateInstance(CLSID_AcquireAllProfiles, nullptr, CLSCTX_ALL, uuidof<IAcquireAllProfiles>(),
                                   all.put_void()),
                  S_OK);
        return all;
    }

private:
    DWORD cookie_ = 0;
};

// --- values, texts and errors ------------------------------------------------------------------

// A string of the test's own (null stays null).
inline platform::unique_bstr text(const char16_t* s) { return platform::unique_bstr(s ? SysAllocString(s) : nullptr); }

// Arguments; a VT_BSTR one borrows its string, which the caller keeps alive.
inline VARIANT bstr_arg(BSTR s) {
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = s;
    return v;
}

// What the thread's error object says, taken from it (so the next check starts clean).
struct raised_error {
    std::u16string description, source;
    GUID guid{};
};
inline std::optional<raised_error> take_error() {
    platform::com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return std::nullopt;
    raised_error e;
    platform::unique_bstr t;
    (void)info->GetDescription(t.put());
    e.description = t.view();
    (void)info->GetSource(t.put());
    e.source = t.view();
    (void)info->GetGUID(&e.guid);
    return e;
}
// Checks the thread's error object: `message` raised by the class `clsid` with ProgID `progid`.
inline void expect_raised(const char16_t* message, REFCLSID clsid, const char16_t* progid) {
    auto e = take_error();
    ASSERT_TRUE(e) << "an error object was expected: " << platform::utf16_to_utf8(message);
    EXPECT_EQ(e->description, message);
    EXPECT_EQ(e->source, progid);
    EXPECT_EQ(e->guid, clsid);
}

// --- objects made by class, and the fixture that counts them ---------------------------------

// A profile, and a setting; a name, category or path is put only when given.
inline platform::com_ptr<IAcquireProfile> new_profile(const char16_t* name = nullptr,
                                                      const char16_t* category = nullptr) {
    platform::com_ptr<IAcquireProfile> p;
    EXPECT_EQ(CoCreateInstance(CLSID_AcquireProfile, nullptr, CLSCTX_ALL, uuidof<IAcquireProfile>(), p.put_void()),
              S_OK);
    if (p && name) {
        EXPECT_EQ(p->put_Name(text(name).get()), S_OK);
    }
    if (p && category) {
        EXPECT_EQ(p->put_Category(text(category).get()), S_OK);
    }
    return p;
}
inline platform::com_ptr<IAcquireSetting> new_setting(const char16_t* name, const char16_t* path = nullptr) {
    platform::com_ptr<IAcquireSetting> s;
    EXPECT_EQ(CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), s.put_void()),
              S_OK);
    if (s && name) {
        EXPECT_EQ(s->put_Name(text(name).get()), S_OK);
    }
    if (s && path) {
        EXPECT_EQ(s->put_Path(text(path).get()), S_OK);
    }
    return s;
}

// Each test starts without an error object and leaves no kit object alive.
class ProfileFixture : public ::testing::Test {
protected:
    LiveObjectScope live_objects;  // first member: checked after everything else is gone

    void SetUp() override { (void)SetErrorInfo(0, nullptr); }
    void TearDown() override { (void)SetErrorInfo(0, nullptr); }
};

// --- late-bound calls by member name -----------------------------------------------------------

// Calls `name` with `args` in call order; `result` may be null.
inline HRESULT call_by_name(IDispatch* object, const char16_t* name, WORD flags, std::initializer_list<VARIANT> args,
                            VARIANT* result, EXCEPINFO* excep = nullptr) {
    std::vector<VARIANT> reversed(args.begin(), args.end());
    std::reverse(reversed.begin(), reversed.end());
    DISPID named = DISPID_PROPERTYPUT;
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    DISPPARAMS params{reversed.data(), put ? &named : nullptr, static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    return object->Invoke(dispid_of(object, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep,
                          nullptr);
}

}  // namespace vstest
