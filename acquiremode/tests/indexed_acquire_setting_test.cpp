// The indexed setting: a new one, the members that do nothing (out values still filled so
// that its stored form is whole), binding without the array check, CurrentValue, Enable,
// Item by name, path and position with its message, Count and _NewEnum (also late-bound),
// and Clone and CopyFrom keeping name, path, binding and a clone of every element in order.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "module/class_table.h"
#include "platform/storage.h"
#include "platform/stream.h"
#include "settings/indexed_acquire_setting.h"
#include "support/simulated_host.h"
#include "variant_builders.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;

// Gives the indexed class the ProgID that expect_error looks for as the error source, registers
// class objects for both setting classes, and makes the host root before any test counts live
// objects.
class Classes : public ::testing::Environment {
public:
    void SetUp() override {
        vstest::set_registry_default(u"CLSID\\" + platform::to_u16string(CLSID_IndexedAcquireSetting) + u"\\ProgID",
                                     u"Vostra.Korrin.Acquire.Setting.Indexed.1");
        // The plain class is needed by plain_setting. The indexed class is needed by create and by
        // Clone, which fails once its class object is revoked.
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireSetting, &setting_cookie), S_OK);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_IndexedAcquireSetting, &indexed_cookie), S_OK);
        // The host's objects that live as long as the process are made before any test counts objects.
        ASSERT_TRUE(vstest::new_host_root());
    }
    void TearDown() override {
        (void)CoRevokeClassObject(setting_cookie);
        (void)CoRevokeClassObject(indexed_cookie);
    }
    // Static so that CloneWithoutItsClassRaisesTheMessage can revoke and re-register through
    // indexed_cookie; TearDown then revokes whichever cookie is current.
    static inline DWORD setting_cookie = 0, indexed_cookie = 0;
};
// gtest sets environments up in the order they are added, so the simulated host registry exists
// before Classes::SetUp calls new_host_root.
[[maybe_unused]] ::testing::Environment* const g_host =
    ::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry);
[[maybe_unused]] ::testing::Environment* const g_classes = ::testing::AddGlobalTestEnvironment(new Classes);

// Uses EXPECT, not ASSERT: a failed creation is recorded and a null pointer is returned for the
// caller to check.
template <class I>
com_ptr<I> create(const CLSID& clsid) {
    com_ptr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, uuidof<I>(), p.put_void()), S_OK);
    return p;
}

// A null text pointer becomes a null BSTR, not an empty string; the binding test passes u"", which
// is a real empty string.
HRESULT put_text(IAcquireSetting* s, HRESULT (IAcquireSetting::*put)(BSTR), const char16_t* text) {
    unique_bstr b(text ? SysAllocString(text) : nullptr);
    return (s->*put)(b.get());
}
// A null BSTR comes back as "<null>" so it can be told apart from an empty string.
std::u16string text_of(IAcquireSetting* s, HRESULT (IAcquireSetting::*get)(BSTR*)) {
    unique_bstr b;
    EXPECT_EQ((s->*get)(b.put()), S_OK);
    return b ? std::u16string(b.view()) : u"<null>";
}
// The seed 12345 (and 99 in flag_of) shows whether the getter actually wrote its out value.
LONG long_of(IAcquireSetting* s, HRESULT (IAcquireSetting::*get)(LONG*)) {
    LONG v = 12345;
    EXPECT_EQ((s->*get)(&v), S_OK);
    return v;
}
VARIANT_BOOL flag_of(IAcquireSetting* s, HRESULT (IAcquireSetting::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL v = 99;
    EXPECT_EQ((s->*get)(&v), S_OK);
    return v;
}

// A plain setting holding a VT_I4 value, used as an element and as a CopyFrom source.
com_ptr<IAcquireSetting> plain_setting(const char16_t* name, const char16_t* path, LONG value) {
    auto s = create<IAcquireSetting>(CLSID_AcquireSetting);
    EXPECT_EQ(put_text(s.get(), &IAcquireSetting::put_Name, name), S_OK);
    EXPECT_EQ(put_text(s.get(), &IAcquireSetting::put_Path, path), S_OK);
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = value;
    EXPECT_EQ(s->put_Value(v), S_OK);
    return s;
}

// An indexed setting over Camera.Gains with elements added as loading adds them.
com_ptr<IIndexedAcquireSetting> indexed_with(const std::vector<com_ptr<IAcquireSetting>>& elements) {
    auto s = create<IIndexedAcquireSetting>(CLSID_IndexedAcquireSetting);
    EXPECT_EQ(put_text(s.get(), &IAcquireSetting::put_Name, u"Gains"), S_OK);
    EXPECT_EQ(put_text(s.get(), &IAcquireSetting::put_Path, u"Camera.Gains"), S_OK);
    // Add is reached through the implementation type CIndexedAcquireSetting. This static_cast is
    // only valid because CoCreateInstance returns the in-process object's own
    // IIndexedAcquireSetting pointer.
    auto* object = static_cast<CIndexedAcquireSetting*>(s.get());
    for (const auto& e : elements) EXPECT_EQ(object->Add(e.get()), S_OK);
    return s;
}

// expected defaults to S_OK; on failure the returned pointer stays null, which the callers compare
// against.
com_ptr<IAcquireSetting> item(IIndexedAcquireSetting* s, VARIANT index, HRESULT expected = S_OK) {
    com_ptr<IAcquireSetting> out;
    EXPECT_EQ(s->get_Item(index, out.put()), expected);
    return out;
}
// An index by position.
using vstest::i4;

// Reads and clears the thread's error, then checks that its source is the ProgID set in
// Classes::SetUp and its GUID is the indexed class.
void expect_error(const char16_t* description) {
    com_ptr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    ASSERT_TRUE(info);
    unique_bstr text, source;
    GUID guid{};
    EXPECT_EQ(info->GetDescription(text.put()), S_OK);
    EXPECT_EQ(info->GetSource(source.put()), S_OK);
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(text.view(), description);
    EXPECT_EQ(source.view(), u"Vostra.Korrin.Acquire.Setting.Indexed.1");
    EXPECT_EQ(guid, CLSID_IndexedAcquireSetting);
}

// A new setting starts with Index -1, PropertyID 2147483647, Hidden and Enable true, IsModified
// false, no elements, no bound object and a null Name.
TEST(IndexedAcquireSetting, NewOneAndItsInterfaces) {
    vstest::LiveObjectScope scope;
    auto s = create<IIndexedAcquireSetting>(CLSID_IndexedAcquireSetting);
    ASSERT_TRUE(s);
    EXPECT_EQ(long_of(s.get(), &IAcquireSetting::get_Index), -1);
    EXPECT_EQ(long_of(s.get(), &IAcquireSetting::get_PropertyID), 2147483647);
    EXPECT_EQ(flag_of(s.get(), &IAcquireSetting::get_Hidden), VARIANT_TRUE);
    EXPECT_EQ(flag_of(s.get(), &IAcquireSetting::get_Enable), VARIANT_TRUE);
    EXPECT_EQ(flag_of(s.get(), &IAcquireSetting::get_IsModified), VARIANT_FALSE) << "written, never left as it was";
    LONG count = -1;
    EXPECT_EQ(s->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    com_ptr<IDispatch> object;
    EXPECT_EQ(s->get_Object(object.put()), S_OK);
    EXPECT_FALSE(object);
    EXPECT_EQ(text_of(s.get(), &IAcquireSetting::get_Name), u"<null>");

    // Every interface in this list must be reachable from the same object.
    for (const IID& iid : {uuidof<IIndexedAcquireSetting>(), uuidof<IAcquireSetting>(), uuidof<IAcquireSetting1>(),
                           IID_IDispatch, IID_IConnectionPointContainer, IID_IPersistStorage, IID_IPersistStreamInit,
                           IID_IPersist, IID_ISupportErrorInfo}) {
        com_ptr<IUnknown> p;
        EXPECT_EQ(s->QueryInterface(iid, p.put_void()), S_OK) << platform::to_string(iid);
    }
    auto support = s.try_as<ISupportErrorInfo>();
    // Only the indexed interface reports error info support; the base setting interface answers
    // S_FALSE.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<IIndexedAcquireSetting>()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<IAcquireSetting>()), S_FALSE);
    auto container = s.try_as<IConnectionPointContainer>();
    com_ptr<IConnectionPoint> point;
    // The container is there, but it offers no point for the settings events.
    EXPECT_EQ(container->FindConnectionPoint(DIID__IAcquireSettingEvents, point.put()), CONNECT_E_NOCONNECTION);
    auto storage = s.try_as<IPersistStorage>();
    CLSID clsid{};
    EXPECT_EQ(storage->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_IndexedAcquireSetting);
    // S_OK from IsDirty means changed; both persistence interfaces report it even on a fresh
    // object.
    EXPECT_EQ(storage->IsDirty(), S_OK);
    EXPECT_EQ(s.try_as<IPersistStreamInit>()->IsDirty(), S_OK);
}

// The stored form keeps Path, DisplayString, Value and Name through these getters: each must
// give something it can store (a null string), never an empty VARIANT or whatever the caller
// left in its variable.
TEST(IndexedAcquireSetting, ValueMembersDoNothingButFillTheirOutValues) {
    // A single element, so the checks below can see that Count stays 1.
    auto s = indexed_with({plain_setting(u"g0", u"Camera.Gains(0)", 5)});
    VARIANT value;
    value.vt = VT_I4;
    value.lVal = 7;
    // The VT_I4 7 the caller left is replaced by VT_BSTR with a null bstrVal: a storable null
    // string, not VT_EMPTY.
    EXPECT_EQ(s->get_Value(&value), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(value.bstrVal, nullptr);
    // The getter overwrites display with null and does not free what it held, so the test keeps
    // that string in left_over and frees it itself.
    BSTR display = SysAllocString(u"left over");
    BSTR left_over = display;
    EXPECT_EQ(s->get_DisplayString(&display), S_OK);
    EXPECT_EQ(display, nullptr);
    SysFreeString(left_over);
    EXPECT_EQ(s->get_Value(nullptr), E_POINTER);
    EXPECT_EQ(s->get_IsModified(nullptr), E_POINTER);

    struct Case {
        const char* name;
        std::function<HRESULT(IIndexedAcquireSetting*)> call;
    };
    // Each call must return S_OK and change nothing checked below. Record is even given a null
    // pointer.
    const Case cases[] = {
        {"put Value", [](auto* p) { return p->put_Value(i4(3)); }},
        {"put DisplayString", [](auto* p) { return put_text(p, &IAcquireSetting::put_DisplayString, u"x"); }},
        {"Apply", [](auto* p) { return p->Apply(); }},
        {"Retrieve", [](auto* p) { return p->Retrieve(); }},
        {"Clear", [](auto* p) { return p->Clear(); }},
        {"ResetToSaved", [](auto* p) { return p->ResetToSaved(); }},
        {"Record", [](auto* p) { return p->Record(nullptr); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(s.get()), S_OK) << c.name;
        LONG count = 0;
        EXPECT_EQ(s->get_Count(&count), S_OK);
        EXPECT_EQ(count, 1) << c.name;
        EXPECT_EQ(text_of(s.get(), &IAcquireSetting::get_Name), u"Gains") << c.name;
        EXPECT_EQ(text_of(s.get(), &IAcquireSetting::get_Path), u"Camera.Gains") << c.name;
        unique_bstr text;
        EXPECT_EQ(s->get_DisplayString(text.put()), S_OK);
        EXPECT_FALSE(text) << c.name;
    }
}

// Every case first binds to "Camera.Gain", then sets c.path. The unbound rows thus show that the
// old binding is dropped: no object, Index back to -1, PropertyID 0x7FFFFFFF. Whole-array paths
// give Index -2 or -3, an element path gives its subscript, and a plain property gives -1.
TEST(IndexedAcquireSetting, BindingKeepsWhatTheResolutionGives) {
    struct Case {
        const char16_t* path;
        bool bound;
        LONG index;
        HRESULT current;  // of CurrentValue
    };
    const Case cases[] = {
        {u"Camera.Gains", true, -2, DISP_E_BADPARAMCOUNT},  // the whole array cannot be read plainly
        {u"Camera.Offsets", true, -3, DISP_E_BADPARAMCOUNT},
        {u"Camera.Detector.Gain(2)", true, 2, S_OK},
        {u"Camera.Gain", true, -1, S_OK},
        {u"Camera.NoSuchThing", false, -1, E_FAIL},
        {u"", false, -1, E_FAIL},
    };
    for (const Case& c : cases) {
        // Only a label for failure messages.
        const std::string name = platform::utf16_to_utf8(c.path);
        auto s = create<IIndexedAcquireSetting>(CLSID_IndexedAcquireSetting);
        ASSERT_EQ(put_text(s.get(), &IAcquireSetting::put_Path, u"Camera.Gain"), S_OK);
        EXPECT_EQ(put_text(s.get(), &IAcquireSetting::put_Path, c.path), S_OK) << name;
        com_ptr<IDispatch> object;
        EXPECT_EQ(s->get_Object(object.put()), S_OK);
        EXPECT_EQ(static_cast<bool>(object), c.bound) << name;
        EXPECT_EQ(long_of(s.get(), &IAcquireSetting::get_Index), c.index) << name;
        if (!c.bound) {
            EXPECT_EQ(long_of(s.get(), &IAcquireSetting::get_PropertyID), 0x7FFFFFFF) << name;
        }
        unique_variant current;
        const HRESULT hr = s->get_CurrentValue(&current);
        if (c.bound) {
            EXPECT_EQ(hr, c.current) << name;
        } else {
            EXPECT_EQ(hr, E_FAIL) << name;
            expect_error(u"Path variable does not describe an object");
        }
        // Rebind succeeds even when nothing is bound, and it reproduces the same Index.
        EXPECT_EQ(s->Rebind(), S_OK) << name;
        EXPECT_EQ(long_of(s.get(), &IAcquireSetting::get_Index), c.index) << name;
    }
}

TEST(IndexedAcquireSetting, EnableTakesAnyNonZeroValueAsTrue) {
    auto s = create<IIndexedAcquireSetting>(CLSID_IndexedAcquireSetting);
    // 5 is stored as VARIANT_TRUE (-1), so only zero reads back as false.
    for (auto [put, expected] :
         {std::pair<VARIANT_BOOL, VARIANT_BOOL>{5, VARIANT_TRUE}, {0, VARIANT_FALSE}, {VARIANT_TRUE, VARIANT_TRUE}}) {
        EXPECT_EQ(s->put_Enable(put), S_OK);
        EXPECT_EQ(flag_of(s.get(), &IAcquireSetting::get_Enable), expected) << put;
    }
}

// Lookup order traced by the cases: a name first, without regard to case, then a path, then text
// read as a position, with VT_I4 positions counted from 1. "x" matches by_path's path, yet
// by_name's name "X" wins. "2" names nothing and matches no path, so it is position 2, which is
// by_name. Positions 0 and 4 fail.
TEST(IndexedAcquireSetting, ItemByNameThenPathThenPosition) {
    vstest::LiveObjectScope scope;
    auto by_path = plain_setting(u"first", u"x", 1);  // a path "x" before the name "x"
    auto by_name = plain_setting(u"X", u"Camera.Gains(1)", 2);
    auto numbered = plain_setting(u"3", u"Camera.Gains(2)", 3);
    auto s = indexed_with({by_path, by_name, numbered});

    // A text index, or a position when `text` is null.
    struct Case {
        const char* name;
        const char16_t* text;
        LONG position;
        IAcquireSetting* expected;  // null: "No such item present"
    };
    const Case cases[] = {
        {"name wins over an earlier path, without regard to case", u"x", 0, by_name.get()},
        {"path", u"CAMERA.GAINS(2)", 0, numbered.get()},
        {"a name that reads as a number", u"3", 0, numbered.get()},
        {"a number in a string that names nothing", u"2", 0, by_name.get()},
        {"position", nullptr, 1, by_path.get()},
        {"nothing by that name", u"nothing", 0, nullptr},
        {"position 0", nullptr, 0, nullptr},
        {"position past the end", nullptr, 4, nullptr},
    };
    for (const Case& c : cases) {
        unique_variant index;
        if (c.text) {
            index.vt = VT_BSTR;
            index.bstrVal = SysAllocString(c.text);
        } else {
            index.vt = VT_I4;
            index.lVal = c.position;
        }
        // A failed lookup must return E_FAIL and set "No such item present".
        EXPECT_EQ(item(s.get(), index, c.expected ? S_OK : E_FAIL).get(), c.expected) << c.name;
        if (!c.expected) expect_error(u"No such item present");
    }

    // Enumerated in order; Count and Item by their DISPIDs for late-bound callers.
    com_ptr<IUnknown> unknown;
    // The enumerator yields the elements in Add order, as the same IDispatch pointers that were
    // added.
    ASSERT_EQ(s->get__NewEnum(unknown.put()), S_OK);
    auto items = unknown.try_as<IEnumVARIANT>();
    for (IAcquireSetting* expected : {by_path.get(), by_name.get(), numbered.get()}) {
        unique_variant v;
        ASSERT_EQ(items->Next(1, &v, nullptr), S_OK);
        EXPECT_EQ(v.pdispVal, static_cast<IDispatch*>(expected));
    }
    // Names are matched without regard to case, so "count" finds Count's DISPID 119; Item is 118.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Item"), const_cast<LPOLESTR>(u"count")};
    DISPID ids[2] = {};
    EXPECT_EQ(s->GetIDsOfNames(IID_NULL, &names[0], 1, 0, &ids[0]), S_OK);
    EXPECT_EQ(s->GetIDsOfNames(IID_NULL, &names[1], 1, 0, &ids[1]), S_OK);
    EXPECT_EQ(ids[0], 118);
    EXPECT_EQ(ids[1], 119);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    unique_variant count;
    // A property get of DISPID 119 with no arguments gives Count as VT_I4 3.
    ASSERT_EQ(s->Invoke(119, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &count, nullptr, nullptr), S_OK);
    EXPECT_EQ(count.vt, VT_I4);
    EXPECT_EQ(count.lVal, 3);
}

// What a profile's Clone and CopyFrom rely on: the copy has everything the original has.
TEST(IndexedAcquireSetting, CloneAndCopyFromKeepNamePathAndEveryElement) {
    // The clone binds its path again (Index -2) and gets the same PropertyID. Each element is a
    // different object with the same name, path and value 10 * i, at positions 1 and 2.
    vstest::LiveObjectScope scope;
    auto s = indexed_with({plain_setting(u"g0", u"Camera.Gains(0)", 10), plain_setting(u"g1", u"Camera.Gains(1)", 20)});
    com_ptr<IAcquireSetting> clone;
    ASSERT_EQ(s->Clone(clone.put()), S_OK);
    auto copy = clone.try_as<IIndexedAcquireSetting>();
    ASSERT_TRUE(copy);
    EXPECT_EQ(text_of(copy.get(), &IAcquireSetting::get_Name), u"Gains");
    EXPECT_EQ(text_of(copy.get(), &IAcquireSetting::get_Path), u"Camera.Gains");
    EXPECT_EQ(long_of(copy.get(), &IAcquireSetting::get_Index), -2) << "bound again";
    EXPECT_EQ(long_of(copy.get(), &IAcquireSetting::get_PropertyID),
              long_of(s.get(), &IAcquireSetting::get_PropertyID));
    LONG count = 0;
    ASSERT_EQ(copy->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    for (LONG i = 1; i <= 2; ++i) {
        auto original = item(s.get(), i4(i));
        auto element = item(copy.get(), i4(i));
        ASSERT_TRUE(element);
        EXPECT_NE(element.get(), original.get()) << "an element clone, not the element itself";
        EXPECT_EQ(text_of(element.get(), &IAcquireSetting::get_Name),
                  text_of(original.get(), &IAcquireSetting::get_Name));
        EXPECT_EQ(text_of(element.get(), &IAcquireSetting::get_Path),
                  text_of(original.get(), &IAcquireSetting::get_Path));
        unique_variant v;
        ASSERT_EQ(element->get_Value(&v), S_OK);
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, 10 * i);
    }

    // CopyFrom replaces; from a plain setting there are no elements to take.
    auto plain = plain_setting(u"p", u"Camera.Gain", 1);
    // CopyFrom from a plain setting takes its name, path and binding (Index -1) and leaves no
    // elements. A copy onto itself keeps both elements, and a null source gives E_POINTER.
    EXPECT_EQ(copy->CopyFrom(plain.get()), S_OK);
    EXPECT_EQ(text_of(copy.get(), &IAcquireSetting::get_Name), u"p");
    EXPECT_EQ(long_of(copy.get(), &IAcquireSetting::get_Index), -1);
    ASSERT_EQ(copy->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s->CopyFrom(s.get()), S_OK);
    ASSERT_EQ(s->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2) << "a copy onto itself keeps everything";
    EXPECT_EQ(s->CopyFrom(nullptr), E_POINTER);
}

TEST(IndexedAcquireSetting, CloneWithoutItsClassRaisesTheMessage) {
    auto s = indexed_with({});
    // With the indexed class object revoked, Clone fails with E_FAIL and the message below, and
    // leaves the out pointer null.
    ASSERT_EQ(CoRevokeClassObject(Classes::indexed_cookie), S_OK);
    com_ptr<IAcquireSetting> clone;
    EXPECT_EQ(s->Clone(clone.put()), E_FAIL);
    expect_error(u"Couldn't create a new Acquire Settins object");
    EXPECT_FALSE(clone);
    // Registers the class again so later tests can create indexed settings, and stores the new
    // cookie for TearDown.
    ASSERT_EQ(acquiremode::register_class_object(CLSID_IndexedAcquireSetting, &Classes::indexed_cookie), S_OK);
}

}  // namespace

namespace {

// Saved whole to a compound file and read back into a new indexed setting: the name, the path
// (bound again), every element with its own name, path and value, in order; the stream form
// alone keeps the name and the path.
TEST(IndexedAcquireSetting, StoredFormsBringEverythingBack) {
    auto s = indexed_with({plain_setting(u"g0", u"Camera.Gains(0)", 10), plain_setting(u"g1", u"Camera.Gains(1)", 20)});
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder that will hold the
    // compound file.
    char folder[] = "/tmp/indexed_setting_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::u16string file = platform::utf8_to_utf16(std::string(folder) + "/indexed.stg");
    {
        // This storage is released at the end of the block, so the file is closed before it is
        // opened again with STGM_SHARE_EXCLUSIVE.
        com_ptr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.put()),
                  S_OK);
        ASSERT_EQ(s.try_as<IPersistStorage>()->Save(storage.get(), TRUE), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    }
    // IsDirty still reports changed right after a save with fSameAsLoad TRUE.
    EXPECT_EQ(s.try_as<IPersistStorage>()->IsDirty(), S_OK) << "always changed, also right after a clearing save";

    com_ptr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.put()), S_OK);
    auto loaded = create<IIndexedAcquireSetting>(CLSID_IndexedAcquireSetting);
    ASSERT_EQ(loaded.try_as<IPersistStorage>()->Load(storage.get()), S_OK);
    EXPECT_EQ(text_of(loaded.get(), &IAcquireSetting::get_Name), u"Gains");
    EXPECT_EQ(text_of(loaded.get(), &IAcquireSetting::get_Path), u"Camera.Gains");
    EXPECT_EQ(long_of(loaded.get(), &IAcquireSetting::get_Index), -2) << "bound by the stored path";
    LONG count = 0;
    ASSERT_EQ(loaded->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    for (LONG i = 1; i <= 2; ++i) {
        auto element = item(loaded.get(), i4(i));
        ASSERT_TRUE(element);
        // Element i was named g(i-1) with path Camera.Gains(i-1) in indexed_with's list.
        const std::u16string n = platform::utf8_to_utf16(std::to_string(i - 1));
        EXPECT_EQ(text_of(element.get(), &IAcquireSetting::get_Name), u"g" + n);
        EXPECT_EQ(text_of(element.get(), &IAcquireSetting::get_Path), u"Camera.Gains(" + n + u")");
        unique_variant v;
        ASSERT_EQ(element->get_Value(&v), S_OK);
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, 10 * i);
    }
    // The storage is released before the folder is removed, so the file is not open while it is
    // deleted.
    storage = nullptr;
    std::filesystem::remove_all(folder);

    com_ptr<IStream> stream;
    ASSERT_EQ(platform::create_memory_stream(stream.put()), S_OK);
    ASSERT_EQ(s.try_as<IPersistStreamInit>()->Save(stream.get(), TRUE), S_OK);
    LARGE_INTEGER start{};
    // Save leaves the stream position at its end, so it is moved back to the start before Load
    // reads it.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    auto from_stream = create<IIndexedAcquireSetting>(CLSID_IndexedAcquireSetting);
    ASSERT_EQ(from_stream.try_as<IPersistStreamInit>()->Load(stream.get()), S_OK);
    EXPECT_EQ(text_of(from_stream.get(), &IAcquireSetting::get_Name), u"Gains");
    EXPECT_EQ(long_of(from_stream.get(), &IAcquireSetting::get_Index), -2);
    ASSERT_EQ(from_stream->get_Count(&count), S_OK);
    // The name and the path come back and the binding is made again (Index -2), but no elements
    // are restored from the stream form.
    EXPECT_EQ(count, 0) << "the stream form holds no elements";
}

}  // namespace
