// The setting through its interfaces and through IDispatch by name, against the simulated
// host: binding, storing and checking values (rejections leave the setting as it was), the
// moves to and from the host, IsModified, ResetToSaved, Clone, CopyFrom, Clear, Enable, the
// messages (also as a late-bound caller sees them), error support and connection points.
#include <string>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "module/class_table.h"
#include "settings/acquire_setting.h"
#include "settings/value_checking.h"
#include "settings/variant_equals.h"
#include "support/simulated_host.h"
#include "variant_builders.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;

using platform::unique_variant;

// The setting's class served from this process, with its ProgID in the program's registry.
class SettingClass : public ::testing::Environment {
public:
    // The ProgID is written under the class's CLSID key before the class object is registered;
    // expect_error and the late-bound test expect exactly this text as the source of every error
    // the setting raises.
    void SetUp() override {
        vstest::set_registry_default(u"CLSID\\" + platform::to_u16string(CLSID_AcquireSetting) + u"\\ProgID",
                                     u"Vostra.Korrin.Acquire.Setting.1");
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireSetting, &cookie), S_OK);
    }
    // The result is ignored, so teardown goes on even if CloneReportsAFailedCreation left no
    // registration under this cookie.
    void TearDown() override { (void)CoRevokeClassObject(cookie); }

    // Shared with CloneReportsAFailedCreation, which revokes the registration and registers again
    // into this same field, so TearDown always revokes the registration made last.
    static inline DWORD cookie = 0;
};
// Environments are added during static initialisation; gtest sets them up in this order (the
// simulated host before the setting's class) and tears them down in reverse.
[[maybe_unused]] ::testing::Environment* const g_host =
    ::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry);
[[maybe_unused]] ::testing::Environment* const g_class = ::testing::AddGlobalTestEnvironment(new SettingClass);

// The setting is made through the class registration, so it is whatever class object is registered
// at the time; on failure the test records it and the returned pointer is null, which callers
// check with ASSERT_TRUE.
com_ptr<IAcquireSetting> new_setting() {
    com_ptr<IAcquireSetting> s;
    EXPECT_EQ(CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), s.put_void()),
              S_OK);
    return s;
}

using vstest::bstr;
using vstest::i2;
using vstest::i4;

// A null path is passed as a null BSTR, not an empty one; the tests use both forms and expect the
// same result from each.
HRESULT put_path(IAcquireSetting* s, const char16_t* path) {
    unique_bstr p(path ? SysAllocString(path) : nullptr);
    return s->put_Path(p.get());
}
// A null BSTR from the setting comes back as an empty string here, which is how NewSetting reads
// the text of a fresh setting.
std::u16string display_of(IAcquireSetting* s) {
    unique_bstr b;
    EXPECT_EQ(s->get_DisplayString(b.put()), S_OK);
    return std::u16string(b.view());
}
unique_variant value_of(IAcquireSetting* s) {
    unique_variant v;
    EXPECT_EQ(s->get_Value(&v), S_OK);
    return v;
}
// The seed 99 is neither VARIANT_TRUE nor VARIANT_FALSE; only VARIANT_TRUE counts as modified, so
// any other value, including an untouched seed, reads as not modified.
bool modified(IAcquireSetting* s) {
    VARIANT_BOOL b = 99;
    EXPECT_EQ(s->get_IsModified(&b), S_OK);
    return b == VARIANT_TRUE;
}

// The thread's error information: its description, source and GUID.
struct error_fields {
    std::u16string description, source;
    GUID guid{};
};
// GetErrorInfo takes the thread's error object and clears it, so each failing call must be checked
// before the next one raises an error; with no error object it returns S_FALSE, the EXPECT fails
// and all fields stay empty.
error_fields take_error() {
    error_fields f;
    com_ptr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, info.put()), S_OK);
    if (!info) return f;
    unique_bstr text;
    (void)info->GetDescription(text.put());
    f.description = text.view();
    (void)info->GetSource(text.put());
    f.source = text.view();
    (void)info->GetGUID(&f.guid);
    return f;
}
// A setting's error carries the message, the ProgID registered at set-up as its source, and the
// setting's CLSID as its GUID.
void expect_error(const std::u16string& description) {
    auto e = take_error();
    EXPECT_EQ(e.description, description);
    EXPECT_EQ(e.source, u"Vostra.Korrin.Acquire.Setting.1");
    EXPECT_EQ(e.guid, CLSID_AcquireSetting);
}

// A value the host holds, read through a root of its own (the host has one instrument).
unique_variant host_value(const char16_t* object, const char16_t* property) {
    // A fresh root is made on each call, so the value is read apart from any setting's binding;
    // the host having one instrument means this root sees the state the setting changed.
    auto root = vstest::new_host_root();
    auto o = vstest::host_object(root.get(), object);
    unique_variant v;
    EXPECT_EQ(vstest::get_property(o.get(), property, &v), S_OK);
    return v;
}
// The ASSERT only leaves this helper; the calling test goes on, with the failure recorded.
void set_host_value(const char16_t* object, const char16_t* property, const VARIANT& v) {
    auto root = vstest::new_host_root();
    auto o = vstest::host_object(root.get(), object);
    ASSERT_EQ(vstest::put_property(o.get(), property, v), S_OK);
}

// A fresh setting reports index -1 and property id 0x7FFFFFFF, the same id that Clear gives back
// at the unbound state.
TEST(AcquireSetting, NewSetting) {
    auto s = new_setting();
    ASSERT_TRUE(s);
    EXPECT_FALSE(modified(s.get()));  // both values empty
    // Each failing call is followed at once by expect_error, because take_error clears the
    // thread's error object and the next call would set its own.
    EXPECT_EQ(s->ResetToSaved(), E_FAIL);
    expect_error(acquiremode::msg_never_saved);
    EXPECT_EQ(s->Apply(), S_FALSE);  // no path
    EXPECT_EQ(s->Retrieve(), E_FAIL);
    expect_error(acquiremode::msg_path_not_an_object);
    unique_variant current;
    EXPECT_EQ(s->get_CurrentValue(&current), E_FAIL);
    expect_error(acquiremode::msg_path_not_an_object);

    LONG index = 0, id = 0;
    EXPECT_EQ(s->get_Index(&index), S_OK);
    EXPECT_EQ(s->get_PropertyID(&id), S_OK);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(id, 0x7FFFFFFF);
    VARIANT_BOOL enable = 0, hidden = 1;
    EXPECT_EQ(s->get_Enable(&enable), S_OK);
    EXPECT_EQ(enable, VARIANT_TRUE);
    EXPECT_EQ(s->get_Hidden(&hidden), S_OK);
    EXPECT_EQ(hidden, VARIANT_FALSE);
    com_ptr<IDispatch> object;
    EXPECT_EQ(s->get_Object(object.put()), S_OK);
    EXPECT_FALSE(object);
    EXPECT_EQ(display_of(s.get()), u"");  // null reads as empty
    unique_bstr name;
    EXPECT_EQ(s->get_Name(name.put()), S_OK);
    EXPECT_EQ(name.view(), u"");
    // A null out-pointer is refused with E_POINTER instead of being written through.
    EXPECT_EQ(s->get_Name(nullptr), E_POINTER);
}

// With no property bound there is nothing to check against, so any value is kept as given and no
// display text is made.
TEST(AcquireSetting, UnboundSettingAcceptsAnyValueAndArraysAreKeptUnchecked) {
    auto s = new_setting();
    auto text = bstr(u"anything");
    EXPECT_EQ(s->put_Value(text), S_OK);
    EXPECT_EQ(value_of(s.get()).vt, VT_BSTR);
    EXPECT_EQ(display_of(s.get()), u"");

    // Bound to a number property, an array is still kept as it is, without display text.
    ASSERT_EQ(put_path(s.get(), u"Camera.Gain"), S_OK);
    // SafeArrayCreateVector gives three zeroed VT_I4 elements; the unique_variant owns the array
    // and destroys it at the end of the test.
    unique_variant array;
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    EXPECT_EQ(s->put_Value(array), S_OK);
    EXPECT_EQ(value_of(s.get()).vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(display_of(s.get()), u"");
}

// The by-reference value is read at put time: changing caller_owned from 17 to 99 afterwards
// leaves the stored value at VT_I4 17, not a reference.
TEST(AcquireSetting, AValueByReferenceIsStoredAsWhatItRefersTo) {
    auto s = new_setting();
    ASSERT_EQ(put_path(s.get(), u"Camera.Gain"), S_OK);
    {
        LONG caller_owned = 17;
        VARIANT by_ref;
        VariantInit(&by_ref);
        by_ref.vt = VT_BYREF | VT_I4;
        by_ref.plVal = &caller_owned;
        EXPECT_EQ(s->put_Value(by_ref), S_OK);
        caller_owned = 99;
    }
    EXPECT_EQ(value_of(s.get()).vt, VT_I4);
    EXPECT_EQ(value_of(s.get()).lVal, 17);
    EXPECT_EQ(display_of(s.get()), u"17");
}

// Each case pairs an accepted value with one the bound property refuses. Binning takes VT_I4 4 but
// refuses VT_I2 4, so the type counts as well as the number. The expected message is the message
// text followed by the path, such as msg_value_not_in_list then Filter.Position.
TEST(AcquireSetting, RejectedValuesLeaveValueAndTextExactlyAsTheyWere) {
    struct Case {
        const char16_t* path;
        unique_variant good, bad;
        const char16_t* good_text;
        HRESULT status;
        const char16_t* message;
    };
    Case cases[] = {
        {u"Camera.Gain", bstr(u"12"), bstr(u"twelve"), u"12", acquiremode::E_VALUE_NOT_CONVERTIBLE,
         acquiremode::msg_value_not_convertible},
        {u"Camera.Cooling", i4(5), bstr(u"maybe"), u"True", acquiremode::E_VALUE_NOT_CONVERTIBLE,
         acquiremode::msg_value_not_convertible},
        {u"Camera.Binning", i4(4), i2(4), u"vsBinning4x4", acquiremode::E_VALUE_NOT_IN_LIST,
         acquiremode::msg_value_not_in_list},
        {u"Filter.Position", i4(0), i4(9), u"Open", acquiremode::E_VALUE_NOT_IN_LIST,
         acquiremode::msg_value_not_in_list},
        {u"Parameters('Voltage')", bstr(u"7.5"), i4(99), u"7.5 V", acquiremode::E_VALUE_NOT_IN_LIST,
         acquiremode::msg_value_not_in_list},
        {u"Parameters('Voltage')", bstr(u"7.5"), bstr(u"high"), u"7.5 V", acquiremode::E_VALUE_NOT_CONVERTIBLE,
         acquiremode::msg_value_not_convertible},
    };
    // The binding is confirmed first, since an unbound setting accepts anything and the bad value
    // would then be stored.
    for (auto& c : cases) {
        const std::string where = platform::utf16_to_utf8(c.path);
        auto s = new_setting();
        ASSERT_EQ(put_path(s.get(), c.path), S_OK) << where;
        com_ptr<IDispatch> object;
        ASSERT_EQ(s->get_Object(object.put()), S_OK);
        ASSERT_TRUE(object) << where;

        ASSERT_EQ(s->put_Value(c.good), S_OK) << where;
        EXPECT_EQ(display_of(s.get()), c.good_text) << where;
        auto before = value_of(s.get());

        // After a refusal the stored value's type, its contents and its display text must all
        // match what they were before the put.
        EXPECT_EQ(s->put_Value(c.bad), c.status) << where;
        expect_error(std::u16string(c.message) + c.path);
        auto after = value_of(s.get());
        EXPECT_EQ(after.vt, before.vt) << where;
        EXPECT_TRUE(acquiremode::VariantEquals(&after, &before)) << where;
        EXPECT_EQ(display_of(s.get()), c.good_text) << where;
    }
}

// After binding, the property id differs from the unbound 0x7FFFFFFF.
TEST(AcquireSetting, ApplyRetrieveAndCurrentValue) {
    auto s = new_setting();
    ASSERT_EQ(put_path(s.get(), u"Camera.Gain"), S_OK);
    LONG id = 0;
    EXPECT_EQ(s->get_PropertyID(&id), S_OK);
    EXPECT_NE(id, 0x7FFFFFFF);

    auto v = bstr(u"3.7");  // accepted as text, shown as given
    ASSERT_EQ(s->put_Value(v), S_OK);
    EXPECT_EQ(display_of(s.get()), u"3.7");
    // The setting holds the text "3.7", yet the host then holds VT_I4 4.
    EXPECT_EQ(s->Apply(), S_OK);
    auto held = host_value(u"Camera", u"Gain");
    EXPECT_EQ(held.vt, VT_I4);
    EXPECT_EQ(held.lVal, 4);

    // The host changes; CurrentValue reads it without storing, Retrieve stores it.
    set_host_value(u"Camera", u"Gain", i4(21));
    unique_variant current;
    // CurrentValue reads 21 from the host but the stored value stays the text "3.7"; only Retrieve
    // replaces it, as VT_I4 21 with text "21".
    EXPECT_EQ(s->get_CurrentValue(&current), S_OK);
    EXPECT_EQ(current.lVal, 21);
    EXPECT_EQ(value_of(s.get()).vt, VT_BSTR);
    EXPECT_EQ(s->Retrieve(), S_OK);
    auto retrieved = value_of(s.get());
    EXPECT_EQ(retrieved.vt, VT_I4);
    EXPECT_EQ(retrieved.lVal, 21);
    EXPECT_EQ(display_of(s.get()), u"21");

    // Disabled: Apply does nothing and leaves the host alone; Retrieve still reads.
    ASSERT_EQ(s->put_Enable(7), S_OK);  // any non-zero is true
    VARIANT_BOOL enable = 0;
    EXPECT_EQ(s->get_Enable(&enable), S_OK);
    EXPECT_EQ(enable, VARIANT_TRUE);
    // While disabled, Apply returns S_FALSE and the host keeps 21, but Retrieve still overwrites
    // the stored 30 with 21.
    ASSERT_EQ(s->put_Enable(VARIANT_FALSE), S_OK);
    auto other = i4(30);
    ASSERT_EQ(s->put_Value(other), S_OK);
    EXPECT_EQ(s->Apply(), S_FALSE);
    EXPECT_EQ(host_value(u"Camera", u"Gain").lVal, 21);
    EXPECT_EQ(s->Retrieve(), S_OK);
    EXPECT_EQ(value_of(s.get()).lVal, 21);

    // A host failure is passed on without a message of the setting's own.
    ASSERT_EQ(s->put_Enable(VARIANT_TRUE), S_OK);
    // 1000000 is accepted by the setting as a number; the host refuses it on Apply, and only
    // failure is checked because the status is the host's own.
    auto huge = i4(1000000);
    ASSERT_EQ(s->put_Value(huge), S_OK);
    EXPECT_TRUE(FAILED(s->Apply()));
}

TEST(AcquireSetting, UnresolvablePathUnbindsAndApplyReportsIt) {
    auto s = new_setting();
    ASSERT_EQ(put_path(s.get(), u"Camera.Gain"), S_OK);
    // An unresolvable path is still accepted, but the setting is left without an object, so Apply
    // fails with the path message.
    EXPECT_EQ(put_path(s.get(), u"Camera.NoSuchThing"), S_OK);
    com_ptr<IDispatch> object;
    EXPECT_EQ(s->get_Object(object.put()), S_OK);
    EXPECT_FALSE(object);
    EXPECT_EQ(s->Apply(), E_FAIL);
    expect_error(acquiremode::msg_path_not_an_object);

    // An empty path only lets the object go.
    ASSERT_EQ(put_path(s.get(), u"Camera.Exposure"), S_OK);
    LONG id = 0;
    ASSERT_EQ(s->get_PropertyID(&id), S_OK);
    // An empty path drops the object but keeps the property id of the last binding; with no path,
    // Apply has nothing to do.
    EXPECT_EQ(put_path(s.get(), u""), S_OK);
    LONG after = 0;
    ASSERT_EQ(s->get_PropertyID(&after), S_OK);
    EXPECT_EQ(after, id);
    EXPECT_EQ(s->Apply(), S_FALSE);  // no path: nothing to do
}

// The comparison is by type and by content: VT_I2 5 against a saved VT_I4 5 is modified, two
// separate BSTRs holding the same text are not, and IsDirty gives S_OK exactly when IsModified is
// true.
TEST(AcquireSetting, IsModifiedComparesStrictly) {
    auto s = new_setting();
    auto five = i4(5);
    ASSERT_EQ(s->put_Value(five), S_OK);
    EXPECT_TRUE(modified(s.get()));  // never saved: the saved value is empty

    // RememberSavedValue is not on the interface, so it is reached through the implementation
    // class.
    auto* setting = static_cast<CAcquireSetting*>(s.get());
    setting->RememberSavedValue();
    EXPECT_FALSE(modified(s.get()));
    EXPECT_EQ(setting->IsDirty(), S_FALSE);
    auto short_five = i2(5);
    ASSERT_EQ(s->put_Value(short_five), S_OK);
    EXPECT_TRUE(modified(s.get()));  // VT_I2 5 against VT_I4 5
    EXPECT_EQ(setting->IsDirty(), S_OK);

    auto a = bstr(u"same"), b = bstr(u"same");
    ASSERT_EQ(s->put_Value(a), S_OK);
    setting->RememberSavedValue();
    ASSERT_EQ(s->put_Value(b), S_OK);
    EXPECT_FALSE(modified(s.get()));  // the same text in another string
}

TEST(AcquireSetting, ClearAfterASaveAndResetToSaved) {
    auto s = new_setting();
    ASSERT_EQ(put_path(s.get(), u"Camera.Gain"), S_OK);
    auto seven = i4(7);
    ASSERT_EQ(s->put_Value(seven), S_OK);
    static_cast<CAcquireSetting*>(s.get())->RememberSavedValue();

    // Clear empties the value, the path and the property id, but keeps the saved value, so the
    // setting is modified and ResetToSaved can bring back VT_I4 7.
    ASSERT_EQ(s->Clear(), S_OK);
    EXPECT_TRUE(modified(s.get()));
    EXPECT_EQ(value_of(s.get()).vt, VT_EMPTY);
    unique_bstr path;
    EXPECT_EQ(s->get_Path(path.put()), S_OK);
    EXPECT_EQ(path.view(), u"");
    LONG id = 0;
    EXPECT_EQ(s->get_PropertyID(&id), S_OK);
    EXPECT_EQ(id, 0x7FFFFFFF);

    EXPECT_EQ(s->ResetToSaved(), S_OK);
    auto back = value_of(s.get());
    EXPECT_EQ(back.vt, VT_I4);
    EXPECT_EQ(back.lVal, 7);
    EXPECT_EQ(display_of(s.get()), u"");  // the text is not recomputed
    EXPECT_FALSE(modified(s.get()));
}

// A clone copies the name, the path, the value and its display text, and binds again from the
// path; the saved value and a false Enable are not carried over.
TEST(AcquireSetting, CloneOfABoundSettingAndCopyFrom) {
    auto s = new_setting();
    unique_bstr name(SysAllocString(u"gain"));
    ASSERT_EQ(s->put_Name(name.get()), S_OK);
    ASSERT_EQ(put_path(s.get(), u"Camera.Binning"), S_OK);
    auto two = i4(2);
    ASSERT_EQ(s->put_Value(two), S_OK);
    static_cast<CAcquireSetting*>(s.get())->RememberSavedValue();
    ASSERT_EQ(s->put_Enable(VARIANT_FALSE), S_OK);

    com_ptr<IAcquireSetting> copy;
    ASSERT_EQ(s->Clone(copy.put()), S_OK);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), s.get());
    unique_bstr copied_path, copied_name;
    EXPECT_EQ(copy->get_Path(copied_path.put()), S_OK);
    EXPECT_EQ(copied_path.view(), u"Camera.Binning");
    EXPECT_EQ(copy->get_Name(copied_name.put()), S_OK);
    EXPECT_EQ(copied_name.view(), u"gain");
    EXPECT_EQ(value_of(copy.get()).lVal, 2);
    EXPECT_EQ(display_of(copy.get()), u"vsBinning2x2");
    com_ptr<IDispatch> object;
    EXPECT_EQ(copy->get_Object(object.put()), S_OK);
    EXPECT_TRUE(object);                // bound again from the path
    EXPECT_TRUE(modified(copy.get()));  // the saved value is not copied
    VARIANT_BOOL enable = 0;
    EXPECT_EQ(copy->get_Enable(&enable), S_OK);
    EXPECT_EQ(enable, VARIANT_TRUE);  // nor is Enable

    // Copying a setting onto itself keeps it.
    EXPECT_EQ(s->CopyFrom(s.get()), S_OK);
    EXPECT_EQ(value_of(s.get()).lVal, 2);
    // CopyFrom refuses a null source with E_POINTER.
    EXPECT_EQ(s->CopyFrom(nullptr), E_POINTER);
}

// While the refusing factory is registered, Clone's creation fails. The real class object is
// registered again into SettingClass::cookie before hr is checked, so a failed check cannot leave
// later tests or TearDown without it.
TEST(AcquireSetting, CloneReportsAFailedCreation) {
    auto s = new_setting();
    // For the length of the clone the class is served by a class object that refuses.
    class Refusing final : public platform::implements<Refusing, IClassFactory> {
    public:
        // The out pointer is nulled before failing, as callers of CreateInstance expect.
        HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) noexcept override {
            *ppv = nullptr;
            return E_OUTOFMEMORY;
        }
        HRESULT LockServer(BOOL) noexcept override { return S_OK; }
    };
    auto refusing = platform::make<Refusing>();
    ASSERT_EQ(CoRevokeClassObject(SettingClass::cookie), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(CLSID_AcquireSetting, refusing.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    com_ptr<IAcquireSetting> copy;
    const HRESULT hr = s->Clone(copy.put());
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireSetting, &SettingClass::cookie), S_OK);
    // The factory's E_OUTOFMEMORY reaches the caller as E_FAIL with the setting's own clone
    // message.
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_FALSE(copy);
    expect_error(acquiremode::msg_clone_failed);
}

TEST(AcquireSetting, ErrorSupportConnectionPointsAndPersistenceAnswers) {
    auto s = new_setting();
    auto support = s.try_as<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    // Error information is claimed for IAcquireSetting only; IAcquireSetting1 and IDispatch answer
    // S_FALSE.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<IAcquireSetting>()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<IAcquireSetting1>()), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

    auto container = s.try_as<IConnectionPointContainer>();
    ASSERT_TRUE(container);
    com_ptr<IConnectionPoint> point;
    // The container exists but offers no event point, and its enumerator is empty: Next returns
    // S_FALSE and sets the seeded 9 to 0.
    EXPECT_EQ(container->FindConnectionPoint(DIID__IAcquireSettingEvents, point.put()), CONNECT_E_NOCONNECTION);
    com_ptr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
    IConnectionPoint* next = nullptr;
    ULONG fetched = 9;
    EXPECT_EQ(points->Next(1, &next, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    // All four persistence interfaces answer with the setting's CLSID, while IPersistStream is not
    // offered.
    for (const IID& iid :
         {uuidof<IPersistStreamInit>(), uuidof<IPersistStorage>(), uuidof<IPersistPropertyBag>(), uuidof<IPersist>()}) {
        com_ptr<IPersist> persist;
        ASSERT_EQ(s->QueryInterface(iid, persist.put_void()), S_OK);
        CLSID clsid{};
        EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_AcquireSetting);
    }
    com_ptr<IPersistStream> plain;
    EXPECT_EQ(s->QueryInterface(uuidof<IPersistStream>(), plain.put_void()), E_NOINTERFACE);
}

// --- late-bound ---------------------------------------------------------------------------

HRESULT invoke(IDispatch* d, const char16_t* name, WORD flags, VARIANT* arg, VARIANT* result, EXCEPINFO* excep) {
    const DISPID id = vstest::dispid_of(d, name);
    // IDispatch property puts need the single argument named DISPID_PROPERTYPUT; other calls pass
    // no named arguments, and a null arg gives zero arguments.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{arg, (flags & DISPATCH_PROPERTYPUT) ? &named : nullptr, arg ? 1u : 0u,
                      (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep, nullptr);
}

TEST(AcquireSetting, LateBoundCallerByName) {
    auto s = new_setting();
    auto d = s.try_as<IDispatch>();
    ASSERT_TRUE(d);
    // Names are looked up regardless of case, so "hidden" and "ENABLE" find ids 19 and 20.
    EXPECT_EQ(vstest::dispid_of(d.get(), u"hidden"), 19);
    EXPECT_EQ(vstest::dispid_of(d.get(), u"ENABLE"), 20);

    auto path = bstr(u"Camera.Gain");
    EXPECT_EQ(invoke(d.get(), u"Path", DISPATCH_PROPERTYPUT, &path, nullptr, nullptr), S_OK);
    auto twelve = bstr(u"12");
    EXPECT_EQ(invoke(d.get(), u"Value", DISPATCH_PROPERTYPUT, &twelve, nullptr, nullptr), S_OK);
    unique_variant shown;
    EXPECT_EQ(invoke(d.get(), u"DisplayString", DISPATCH_PROPERTYGET, nullptr, &shown, nullptr), S_OK);
    ASSERT_EQ(shown.vt, VT_BSTR);
    EXPECT_EQ(platform::bstr_view(shown.bstrVal), u"12");

    // A rejected value: the message reaches the caller through EXCEPINFO.
    auto bad = bstr(u"twelve");
    platform::unique_excepinfo excep;
    // Through IDispatch a refusal becomes DISP_E_EXCEPTION, with the setting's message, source and
    // HRESULT in EXCEPINFO; the stored value stays the text "12".
    EXPECT_EQ(invoke(d.get(), u"Value", DISPATCH_PROPERTYPUT, &bad, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(platform::bstr_view(excep.bstrDescription),
              std::u16string(acquiremode::msg_value_not_convertible) + u"Camera.Gain");
    EXPECT_EQ(platform::bstr_view(excep.bstrSource), u"Vostra.Korrin.Acquire.Setting.1");
    EXPECT_EQ(excep.scode, acquiremode::E_VALUE_NOT_CONVERTIBLE);
    unique_variant value;
    EXPECT_EQ(invoke(d.get(), u"Value", DISPATCH_PROPERTYGET, nullptr, &value, nullptr), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(platform::bstr_view(value.bstrVal), u"12");

    // ResetToSaved of a setting never saved.
    platform::unique_excepinfo never;
    EXPECT_EQ(invoke(d.get(), u"ResetToSaved", DISPATCH_METHOD, nullptr, nullptr, &never), DISP_E_EXCEPTION);
    EXPECT_EQ(platform::bstr_view(never.bstrDescription), acquiremode::msg_never_saved);

    // Clone by name hands out a setting.
    unique_variant clone;
    // The clone comes back inside the result VARIANT, and either an IDispatch or an IUnknown is
    // accepted.
    EXPECT_EQ(invoke(d.get(), u"Clone", DISPATCH_METHOD, nullptr, &clone, nullptr), S_OK);
    EXPECT_TRUE(clone.vt == VT_DISPATCH || clone.vt == VT_UNKNOWN);
}

}  // namespace
