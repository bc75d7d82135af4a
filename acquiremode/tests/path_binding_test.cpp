// Setting path binding against the simulated host: each kind of path step, the index
// values, the array check, the failures, and Hidden computed once per bind.
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/host_contract.h"
#include "host/path_binding.h"
#include "platform/resources.h"
#include "private_registry.h"

namespace {

using platform::unique_bstr;
using platform::unique_variant;

// The host is found as the component finds it in production: its root class through the
// registry. Each run registers it into a registry file of its own, chosen before the first
// registry call of the process.
const auto* const registration = ::testing::AddGlobalTestEnvironment(new vstest::PrivateRegistry({"libVsRecorder.so"}));

DISPID dispid_of(IDispatch* object, const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0x7FFFFFFF;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << platform::utf16_to_utf8(name);
    return id;
}

// The owner's own name property, to tell host objects apart.
std::string name_of(IDispatch* object) {
    CMipDispatchDriver d(object);
    unique_variant v;
    if (FAILED(d.GetProperty(dispid_of(object, u"Name"), &v)) || v.vt != VT_BSTR) return "?";
    return platform::utf16_to_utf8(platform::bstr_view(v.bstrVal));
}

struct resolved {
    HRESULT hr;
    platform::com_ptr<IDispatch> owner;
    DISPID id = 0x12345;
    LONG index = 0x12345;
};
resolved resolve(const char16_t* path) {
    resolved r;
    unique_bstr p(SysAllocString(path));
    r.hr = ResolveHostPath(p.get(), r.owner.put(), &r.id, &r.index);
    return r;
}

TEST(PathBinding, PathsThatResolve) {
    struct Case {
        const char16_t* path;
        const char16_t* property;  // looked up on the owner; null: the owner itself (DISPID 0)
        LONG index;
        const char* owner_name;  // the owner's Name, when it has one
    };
    const Case cases[] = {
        {u"Stage.Position", u"Position", -1, nullptr},
        {u"Stage", nullptr, -1, nullptr},
        {u"Lasers(2).Power", u"Power", -1, nullptr},  // Item property
        {u"Shutters(1).Open", u"Open", -1, nullptr},  // get_Item method
        {u"Laser(2).Power", u"Power", -1, nullptr},   // unreadable without its index: read with it
        {u"Lasers( 2).Wavelength", u"Wavelength", -1, nullptr},
        {u"Camera.Detector.Gain(3)", u"Gain", 3, nullptr},
        {u"Channel('Red')", u"Channel", -1, nullptr},  // a text index that is no number
        {u"Camera.Gains", u"Gains", -2, nullptr},      // elements from 0
        {u"Camera.Offsets", u"Offsets", -3, nullptr},  // elements from 1
        {u"Camera.Gain", u"Gain", -1, nullptr},
    };
    for (const Case& c : cases) {
        resolved r = resolve(c.path);
        const std::string what = platform::utf16_to_utf8(c.path);
        ASSERT_EQ(r.hr, S_OK) << what;
        ASSERT_TRUE(r.owner) << what;
        EXPECT_EQ(r.id, c.property ? dispid_of(r.owner.get(), c.property) : 0) << what;
        EXPECT_EQ(r.index, c.index) << what;
    }
}

TEST(PathBinding, StepsReachTheRightObjects) {
    // Item steps select the element the index names: the second laser, not the first.
    resolved second = resolve(u"Lasers(2).Power");
    resolved first = resolve(u"Lasers(1).Power");
    ASSERT_EQ(second.hr, S_OK);
    ASSERT_EQ(first.hr, S_OK);
    EXPECT_NE(name_of(second.owner.get()), name_of(first.owner.get()));
    // A property that cannot be read without an argument is read with the path's index.
    resolved indexed = resolve(u"Laser(2).Power");
    ASSERT_EQ(indexed.hr, S_OK);
    EXPECT_EQ(name_of(indexed.owner.get()), name_of(second.owner.get()));
    resolved same = resolve(u"Lasers(2)");
    ASSERT_EQ(same.hr, S_OK);
    EXPECT_EQ(same.id, 0);
    EXPECT_EQ(name_of(same.owner.get()), name_of(second.owner.get()));
}

TEST(PathBinding, PathsThatFail) {
    struct Case {
        const char16_t* path;
        HRESULT expected;
    };
    const Case cases[] = {
        {u"Stage.Position.X", E_FAIL},    // text left after a number
        {u"( 1 )", E_FAIL},               // the root has no Item; and the blank before ")" fails
        {u"Lasers( 1 ).Power", E_FAIL},   // blank before ")"
        {u"Lasers(2", E_FAIL},            // no ")"
        {u"Channel('Red", E_FAIL},        // unterminated quote
        {u"Lasers(2)x", E_FAIL},          // neither ".", "(" nor the end after ")"
        {u"Stage(1)", E_FAIL},            // the stage is no collection
        {u"Lasers(1).Power(2)", E_FAIL},  // a number cannot be read with an index
        {u"NoSuchThing", DISP_E_UNKNOWNNAME},
        {u"Stage.NoSuchThing", DISP_E_UNKNOWNNAME},
    };
    for (const Case& c : cases) {
        resolved r = resolve(c.path);
        EXPECT_EQ(r.hr, c.expected) << platform::utf16_to_utf8(c.path);
        EXPECT_FALSE(r.owner) << platform::utf16_to_utf8(c.path);
    }
    IDispatch* owner = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(ResolveHostPath(nullptr, &owner, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(ResolveHostPath(nullptr, nullptr, nullptr, nullptr), E_POINTER);
    CMipDispatchDriver nothing;
    EXPECT_EQ(ResolvePath(u"Stage", nothing, &owner, nullptr, nullptr), E_FAIL);
}

TEST(PathBinding, FindObjectFromPathBindsAndChecksArrays) {
    struct Case {
        const char16_t* path;
        HRESULT expected;
        LONG index;
        bool bound;
    };
    const Case cases[] = {
        {u"Stage.Position", S_OK, -1, true},         {u"Camera.Detector.Gain(3)", S_OK, 3, true},
        {u"Camera.Gains", S_FALSE, -2, true},         // the camera confirms its array
        {u"Camera.Detector.Gain", E_FAIL, -2, true},  // no array interface: binding kept
        {u"Stage.Position.X", E_FAIL, -1, false},    {u"", E_FAIL, -1, false},
    };
    for (const Case& c : cases) {
        setting_binding b;
        b.HiddenState = 5;
        unique_bstr path(SysAllocString(c.path));
        const std::string what = platform::utf16_to_utf8(c.path);
        EXPECT_EQ(b.FindObjectFromPath(path.get(), &b), c.expected) << what;
        EXPECT_EQ(static_cast<bool>(b.object), c.bound) << what;
        EXPECT_EQ(b.Index, c.index) << what;
        if (c.bound) {
            EXPECT_NE(b.PropertyID, setting_binding::unbound_property) << what;
            EXPECT_EQ(b.HiddenState, -1) << what;
        } else {
            EXPECT_EQ(b.PropertyID, setting_binding::unbound_property) << what;
            EXPECT_EQ(b.HiddenState, 0) << what;
        }
    }
    // A failed bind undoes an earlier one.
    setting_binding b;
    unique_bstr good(SysAllocString(u"Stage.Position")), bad(SysAllocString(u"Stage.Nothing"));
    ASSERT_EQ(b.FindObjectFromPath(good.get(), &b), S_OK);
    EXPECT_EQ(b.FindObjectFromPath(bad.get(), &b), DISP_E_UNKNOWNNAME);
    EXPECT_FALSE(b.object);
    EXPECT_EQ(b.PropertyID, setting_binding::unbound_property);
}

TEST(PathBinding, HiddenIsComputedOncePerBind) {
    struct Case {
        const char16_t* path;
        VARIANT_BOOL hidden;
    };
    for (const Case& c : {Case{u"Camera.SerialNumber", VARIANT_TRUE}, Case{u"Camera.Gain", VARIANT_FALSE},
                          Case{u"Camera.Name", VARIANT_FALSE}}) {
        setting_binding b;
        unique_bstr path(SysAllocString(c.path));
        ASSERT_EQ(b.FindObjectFromPath(path.get(), &b), S_OK);
        ASSERT_EQ(b.HiddenState, -1);
        VARIANT_BOOL hidden = 7;
        EXPECT_EQ(b.get_Hidden(path.get(), &hidden), S_OK);
        EXPECT_EQ(hidden, c.hidden) << platform::utf16_to_utf8(c.path);
        EXPECT_EQ(b.HiddenState, c.hidden ? 1 : 0);

        // Served from the state: the owner is no longer asked.
        (void)b.object.Release();
        hidden = 7;
        EXPECT_EQ(b.get_Hidden(path.get(), &hidden), S_OK);
        EXPECT_EQ(hidden, c.hidden);
        EXPECT_EQ(b.get_Hidden(path.get(), nullptr), S_OK);

        // A new bind asks again.
        ASSERT_EQ(b.FindObjectFromPath(path.get(), &b), S_OK);
        EXPECT_EQ(b.HiddenState, -1);
    }
    setting_binding unbound;
    VARIANT_BOOL hidden = 7;
    EXPECT_EQ(unbound.get_Hidden(nullptr, &hidden), S_OK);
    EXPECT_EQ(hidden, VARIANT_FALSE);
}

}  // namespace
