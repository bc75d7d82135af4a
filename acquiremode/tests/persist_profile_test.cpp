// The profile and the profile list in their stored forms: the profile's record (the worked
// bytes), its stream form without settings, the default mark restored by every form alike (the
// loaded mark clears the category's other marks), the list's record and its hand-over of the
// first profile to the active profiles, the profile's property-bag form (a save that loses a
// setting, a bag that frees what it reads into), a failed clearing save, a list of profiles in
// a compound file read by oletool and loaded back, and the reference file written again.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "platform/propbag.h"
#include "platform/storage.h"
#include "platform/strings.h"
#include "support/persist_fakes.h"
#include "support/profile_classes.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;
using vstest::text;

vstest::SimulatedHostRegistry* const g_host =
    static_cast<vstest::SimulatedHostRegistry*>(::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry));
[[maybe_unused]] ::testing::Environment* const g_classes =
    ::testing::AddGlobalTestEnvironment(new vstest::ProfileClasses);

template <class I, class T>
com_ptr<I> as(const com_ptr<T>& p) {
    auto q = p.template try_as<I>();
    EXPECT_TRUE(q);
    return q;
}

template <class I>
com_ptr<I> create(REFCLSID clsid) {
    com_ptr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, uuidof<I>(), p.put_void()), S_OK);
    return p;
}

com_ptr<IAcquireProfile> new_profile(const char16_t* name, const char16_t* category, bool is_default) {
    auto p = create<IAcquireProfile>(CLSID_AcquireProfile);
    EXPECT_EQ(p->put_Name(text(name).get()), S_OK);
    EXPECT_EQ(p->put_Category(text(category).get()), S_OK);
    EXPECT_EQ(p->put_IsDefaultProfile(is_default ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    return p;
}

void add_setting(IAcquireProfile* p, const char16_t* name, VARIANT value) {
    auto s = create<IAcquireSetting>(CLSID_AcquireSetting);
    EXPECT_EQ(s->put_Name(text(name).get()), S_OK);
    EXPECT_EQ(s->put_Value(value), S_OK);
    EXPECT_EQ(p->Add(s.get()), S_OK);
}

std::u16string name_of(IAcquireProfile* p) {
    unique_bstr b;
    EXPECT_EQ(p->get_Name(b.put()), S_OK);
    return std::u16string(b.view());
}
std::u16string category_of(IAcquireProfile* p) {
    unique_bstr b;
    EXPECT_EQ(p->get_Category(b.put()), S_OK);
    return std::u16string(b.view());
}
bool is_default(IAcquireProfile* p) {
    VARIANT_BOOL b = 0;
    EXPECT_EQ(p->get_IsDefaultProfile(&b), S_OK);
    return b != VARIANT_FALSE;
}
LONG count_of(IAcquireProfile* p) {
    LONG n = -1;
    EXPECT_EQ(p->get_Count(&n), S_OK);
    return n;
}

std::string saved_record(IUnknown* object) {
    com_ptr<IPersistStreamInit> persist;
    EXPECT_EQ(object->QueryInterface(uuidof<IPersistStreamInit>(), persist.put_void()), S_OK);
    auto s = vstest::empty_stream();
    EXPECT_EQ(persist->Save(s.get(), TRUE), S_OK);
    return vstest::hex_of(s.get());
}

HRESULT load_record(IUnknown* object, const std::string& hex) {
    com_ptr<IPersistStreamInit> persist;
    EXPECT_EQ(object->QueryInterface(uuidof<IPersistStreamInit>(), persist.put_void()), S_OK);
    auto s = vstest::stream_of(hex);
    return persist->Load(s.get());
}

constexpr const char* worked_record = "00030000 0800 04000000 41000000 0800 04000000 42000000 0b00 ffff";

TEST(ProfilePersistence, StreamFormIsTheRecordWithoutSettings) {
    vstest::LiveObjectScope live;
    vstest::AllProfilesServed all;
    auto profile = new_profile(u"A", u"B", true);
    add_setting(profile.get(), u"Gain", vstest::i4(3));
    EXPECT_EQ(saved_record(profile.get()), vstest::to_hex(vstest::from_hex(worked_record)));
    // The clearing save cleared the profile's flag, but the stream form does not hold the
    // setting, which stays unsaved: the profile is still dirty through it.
    EXPECT_EQ(as<IPersistStreamInit>(profile)->IsDirty(), S_OK);
    com_ptr<IStorage> storage;
    ASSERT_EQ(platform::create_memory_storage(storage.put()), S_OK);
    ASSERT_EQ(as<IPersistStorage>(profile)->Save(storage.get(), TRUE), S_OK);
    EXPECT_EQ(as<IPersistStreamInit>(profile)->IsDirty(), S_FALSE);

    auto loaded = create<IAcquireProfile>(CLSID_AcquireProfile);
    ASSERT_EQ(load_record(loaded.get(), worked_record), S_OK);
    EXPECT_EQ(name_of(loaded.get()), u"A");
    EXPECT_EQ(category_of(loaded.get()), u"B");
    EXPECT_EQ(count_of(loaded.get()), 0);
    EXPECT_EQ(as<IPersistStreamInit>(loaded)->IsDirty(), S_FALSE);
}

// A stored default mark comes back in every form, by the rule of any put: the last profile
// made default in a category is the only default one.
TEST(ProfilePersistence, StoredDefaultMarkComesBackInEveryForm) {
    vstest::LiveObjectScope live;
    vstest::AllProfilesServed all;
    auto listed = all.instance();
    auto stored = new_profile(u"A", u"B", true);
    com_ptr<IStorage> storage;
    ASSERT_EQ(platform::create_memory_storage(storage.put()), S_OK);
    ASSERT_EQ(as<IPersistStorage>(stored)->Save(storage.get(), TRUE), S_OK);
    com_ptr<IPropertyBag> bag;
    ASSERT_EQ(platform::create_property_bag(bag.put()), S_OK);
    ASSERT_EQ(as<IPersistPropertyBag>(stored)->Save(bag.get(), TRUE, TRUE), S_OK);

    using loader = std::function<HRESULT(const com_ptr<IAcquireProfile>&)>;
    const struct {
        const char* form;
        loader load;
    } forms[] = {
        {"stream", [](const com_ptr<IAcquireProfile>& p) { return load_record(p.get(), worked_record); }},
        {"storage", [&](const com_ptr<IAcquireProfile>& p) { return as<IPersistStorage>(p)->Load(storage.get()); }},
        {"property bag",
         [&](const com_ptr<IAcquireProfile>& p) { return as<IPersistPropertyBag>(p)->Load(bag.get(), nullptr); }},
    };
    for (const auto& f : forms) {
        auto earlier = new_profile(u"Earlier", u"B", true);
        auto other_category = new_profile(u"Other", u"b", true);  // the mark's categories match case and all
        auto loaded = create<IAcquireProfile>(CLSID_AcquireProfile);
        EXPECT_EQ(f.load(loaded), S_OK) << f.form;
        EXPECT_TRUE(is_default(loaded.get())) << f.form;
        EXPECT_FALSE(is_default(earlier.get())) << f.form;
        EXPECT_TRUE(is_default(other_category.get())) << f.form;
        for (auto* p : {earlier.get(), other_category.get(), loaded.get()}) (void)listed->Remove(p);
    }
    (void)listed->Remove(stored.get());
}

// Every persistence interface a class answers tells its class; the fixed answers of the members
// that keep nothing. Only the profile has the property-bag form.
TEST(ProfilePersistence, PersistenceInterfacesTellTheClassAndKeepNothing) {
    vstest::LiveObjectScope live;
    const struct {
        CLSID clsid;
        bool bag;
    } classes[] = {{CLSID_AcquireProfile, true}, {CLSID_AcquireProfiles, false}};
    for (const auto& c : classes) {
        auto object = create<IUnknown>(c.clsid);
        for (REFIID iid : {uuidof<IPersist>(), uuidof<IPersistStreamInit>(), uuidof<IPersistStorage>(),
                           uuidof<IPersistPropertyBag>()}) {
            com_ptr<IPersist> persist;
            const bool answered = SUCCEEDED(object->QueryInterface(iid, persist.put_void()));
            EXPECT_EQ(answered, iid != uuidof<IPersistPropertyBag>() || c.bag);
            if (!answered) continue;
            CLSID clsid{};
            EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
            EXPECT_EQ(clsid, c.clsid);
        }
        auto stream = as<IPersistStreamInit>(object);
        auto storage = as<IPersistStorage>(object);
        ULARGE_INTEGER size{};
        EXPECT_EQ(stream->GetSizeMax(&size), E_NOTIMPL);
        EXPECT_EQ(stream->InitNew(), S_OK);
        EXPECT_EQ(storage->InitNew(nullptr), S_OK);
        EXPECT_EQ(storage->SaveCompleted(nullptr), S_OK);
        EXPECT_EQ(storage->HandsOffStorage(), S_OK);
        if (c.bag) {
            EXPECT_EQ(as<IPersistPropertyBag>(object)->InitNew(), S_OK);
        }
    }
}

// --- the profile list ---------------------------------------------------------------------------

// The active profiles as the list reaches them, by class: records what it is handed.
class CActiveStandIn final : public acquiremode::IVsDispatchCollectionImpl<CActiveStandIn, IAcquireActiveProfiles,
                                                                           IAcquireProfile, ISupportErrorInfo> {
public:
    static constexpr CLSID class_id = CLSID_AcquireActiveProfiles;
    static inline std::vector<std::u16string> handed;

    HRESULT Add(IAcquireProfile* profile) noexcept override {
        handed.push_back(profile ? name_of(profile) : u"<null>");
        return S_OK;
    }
    HRESULT Find(BSTR, IAcquireProfile**) noexcept override { return E_NOTIMPL; }
    HRESULT InterfaceSupportsErrorInfo(REFIID) noexcept override { return S_FALSE; }
    VS_TEST_NO_DISPATCH
    VS_TEST_NOTIMPL(Apply())
    VS_TEST_NOTIMPL(Retrieve())
    VS_TEST_NOTIMPL(get_IsModified(VARIANT_BOOL*))
    VS_TEST_NOTIMPL(get_Name(BSTR*))
    VS_TEST_NOTIMPL(get_Project(IDispatch**))
    VS_TEST_NOTIMPL(put_Project(IDispatch*))
    VS_TEST_NOTIMPL(FindCategory(BSTR, IAcquireProfile**))
    VS_TEST_NOTIMPL(Rebind())
    VS_TEST_NOTIMPL(get_AutoApply(VARIANT_BOOL*))
    VS_TEST_NOTIMPL(put_AutoApply(VARIANT_BOOL))
    VS_TEST_NOTIMPL(get_EnableEvents(VARIANT_BOOL*))
    VS_TEST_NOTIMPL(put_EnableEvents(VARIANT_BOOL))
};

class ActiveServed {
public:
    ActiveServed() {
        CActiveStandIn::handed.clear();
        auto factory = platform::make<Factory>();
        EXPECT_EQ(CoRegisterClassObject(CLSID_AcquireActiveProfiles, factory.get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }
    ~ActiveServed() { (void)CoRevokeClassObject(cookie_); }

private:
    class Factory final : public platform::implements<Factory, IClassFactory> {
    public:
        HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) noexcept override {
            return platform::make<CActiveStandIn>()->QueryInterface(riid, ppv);
        }
        HRESULT LockServer(BOOL) noexcept override { return S_OK; }
    };
    DWORD cookie_ = 0;
};

// A profile without settings whose record was just saved: it counts as unchanged, so a list's
// dirty state shows the list's own flag.
com_ptr<IAcquireProfile> unchanged_profile(const char16_t* name, const char16_t* category) {
    auto p = new_profile(name, category, false);
    (void)saved_record(p.get());
    EXPECT_EQ(as<IPersistStreamInit>(p)->IsDirty(), S_FALSE);
    return p;
}

TEST(ProfileListPersistence, RecordIsTheVersionAloneAndLoadingHandsTheFirstProfileOn) {
    vstest::LiveObjectScope live;
    ActiveServed active;
    auto list = create<IAcquireProfiles>(CLSID_AcquireProfiles);
    EXPECT_EQ(saved_record(list.get()), "00030000");
    EXPECT_EQ(as<IPersistStreamInit>(list)->IsDirty(), S_FALSE);

    // An empty list leaves the active profiles alone.
    ASSERT_EQ(load_record(list.get(), "00030000"), S_OK);
    EXPECT_TRUE(CActiveStandIn::handed.empty());

    ASSERT_EQ(list->Add(unchanged_profile(u"First", u"Imaging").get()), S_OK);
    ASSERT_EQ(list->Add(unchanged_profile(u"Second", u"Stage").get()), S_OK);
    EXPECT_EQ(as<IPersistStreamInit>(list)->IsDirty(), S_OK);
    ASSERT_EQ(load_record(list.get(), "00000000"), S_OK);
    EXPECT_EQ(CActiveStandIn::handed, (std::vector<std::u16string>{u"First"}));
    EXPECT_EQ(as<IPersistStreamInit>(list)->IsDirty(), S_FALSE);

    // Also when the record is refused, the hand-over happens; the flag is cleared at the end.
    ASSERT_EQ(list->Add(unchanged_profile(u"Third", u"Stage").get()), S_OK);
    EXPECT_EQ(load_record(list.get(), "01030000"), E_FAIL);
    EXPECT_EQ(CActiveStandIn::handed, (std::vector<std::u16string>{u"First", u"First"}));
    EXPECT_EQ(as<IPersistStreamInit>(list)->IsDirty(), S_FALSE);
}

// --- the profile's property bag --------------------------------------------------------------------

// A profile of two settings, stored whole and then given another category: only its own
// flag makes it dirty.
com_ptr<IAcquireProfile> changed_since_stored() {
    auto profile = new_profile(u"Confocal", u"Imaging", false);
    add_setting(profile.get(), u"Gain", vstest::i4(12));
    add_setting(profile.get(), u"Exposure", vstest::r8(20.5));
    com_ptr<IStorage> storage;
    EXPECT_EQ(platform::create_memory_storage(storage.put()), S_OK);
    EXPECT_EQ(as<IPersistStorage>(profile)->Save(storage.get(), TRUE), S_OK);
    EXPECT_EQ(profile->put_Category(text(u"Imaging 2").get()), S_OK);
    return profile;
}

TEST(ProfilePersistence, BagHoldsThePropertiesThenEachSetting) {
    vstest::LiveObjectScope live;
    auto profile = changed_since_stored();
    com_ptr<IPropertyBag> bag;
    ASSERT_EQ(platform::create_property_bag(bag.put()), S_OK);
    ASSERT_EQ(as<IPersistStreamInit>(profile)->IsDirty(), S_OK);
    ASSERT_EQ(as<IPersistPropertyBag>(profile)->Save(bag.get(), FALSE, TRUE), S_OK);
    EXPECT_EQ(as<IPersistStreamInit>(profile)->IsDirty(), S_OK);  // clearDirty false
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::property_bag_names(bag.get(), &names), S_OK);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Name", u"Category", u"IsDefaultProfile", u"Object0", u"Object1"}));

    auto loaded = create<IAcquireProfile>(CLSID_AcquireProfile);
    ASSERT_EQ(as<IPersistPropertyBag>(loaded)->Load(bag.get(), nullptr), S_OK);
    EXPECT_EQ(name_of(loaded.get()), u"Confocal");
    ASSERT_EQ(count_of(loaded.get()), 2);
    unique_variant v;
    ASSERT_EQ(loaded->get_Value(text(u"Exposure").get(), &v), S_OK);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, 20.5);
    // Appending the settings marked the profile changed again.
    EXPECT_EQ(as<IPersistStreamInit>(loaded)->IsDirty(), S_OK);

    // A plain string under Object1: item 0 is appended, then the load fails.
    ASSERT_EQ(as<IPersistPropertyBag>(profile)->Save(bag.get(), TRUE, TRUE), S_OK);
    EXPECT_EQ(as<IPersistStreamInit>(profile)->IsDirty(), S_FALSE);
    unique_variant plain = vstest::bstr(u"not a setting");
    ASSERT_EQ(bag->Write(u"Object1", &plain), S_OK);
    auto broken = create<IAcquireProfile>(CLSID_AcquireProfile);
    EXPECT_EQ(as<IPersistPropertyBag>(broken)->Load(bag.get(), nullptr), E_FAIL);
    EXPECT_EQ(count_of(broken.get()), 1);
}

// A bag that frees what Read is handed, as the [in, out] convention allows, and refuses the
// writes of one key; it keeps what it is given in a platform bag.
class CExactingBag final : public platform::implements<CExactingBag, IPropertyBag> {
public:
    CExactingBag() { EXPECT_EQ(platform::create_property_bag(inner.put()), S_OK); }
    com_ptr<IPropertyBag> inner;
    std::u16string refused;

    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) noexcept override {
        if (!value) return E_POINTER;
        const VARTYPE wanted = value->vt;
        (void)VariantClear(value);
        value->vt = wanted;
        return inner->Read(name, value, log);
    }
    HRESULT Write(LPCOLESTR name, VARIANT* value) noexcept override {
        if (name && refused == name) return STG_E_MEDIUMFULL;
        return inner->Write(name, value);
    }
};

// A setting that cannot be written leaves a gap where a load would stop: the save fails and
// the profile stays changed, whichever setting it was.
TEST(ProfilePersistence, BagSaveThatLosesASettingFailsAndLeavesTheProfileChanged) {
    vstest::LiveObjectScope live;
    auto profile = changed_since_stored();
    for (const char16_t* lost : {u"Object0", u"Object1"}) {
        auto bag = platform::make<CExactingBag>();
        bag->refused = lost;
        EXPECT_EQ(as<IPersistPropertyBag>(profile)->Save(bag.get(), TRUE, TRUE), STG_E_MEDIUMFULL)
            << platform::utf16_to_utf8(lost);
        EXPECT_EQ(as<IPersistStreamInit>(profile)->IsDirty(), S_OK) << platform::utf16_to_utf8(lost);
    }
    auto bag = platform::make<CExactingBag>();
    EXPECT_EQ(as<IPersistPropertyBag>(profile)->Save(bag.get(), TRUE, TRUE), S_OK);
    EXPECT_EQ(as<IPersistStreamInit>(profile)->IsDirty(), S_FALSE);
}

// Loading into a profile and settings that hold values of their own, through a bag that frees
// each value it is handed: nothing is freed twice and every value comes back.
TEST(ProfilePersistence, BagLoadHandsTheBagValuesItMayFree) {
    vstest::LiveObjectScope live;
    auto bag = platform::make<CExactingBag>();
    {
        auto stored = new_profile(u"Confocal", u"Imaging", false);
        add_setting(stored.get(), u"Exposure", vstest::r8(20.5));
        ASSERT_EQ(as<IPersistPropertyBag>(stored)->Save(bag.get(), TRUE, TRUE), S_OK);
    }
    auto loaded = new_profile(u"Earlier", u"Older", false);
    ASSERT_EQ(as<IPersistPropertyBag>(loaded)->Load(bag.get(), nullptr), S_OK);
    EXPECT_EQ(name_of(loaded.get()), u"Confocal");
    EXPECT_EQ(category_of(loaded.get()), u"Imaging");
    ASSERT_EQ(count_of(loaded.get()), 1);
    unique_variant v;
    ASSERT_EQ(loaded->get_Value(text(u"Exposure").get(), &v), S_OK);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, 20.5);
}

// A clearing stream save that fails leaves the profile and the list changed.
TEST(ProfilePersistence, FailedClearingStreamSaveLeavesTheObjectChanged) {
    vstest::LiveObjectScope live;
    com_ptr<IStorage> storage;
    ASSERT_EQ(platform::create_memory_storage(storage.put()), S_OK);
    {
        com_ptr<IStream> created;
        ASSERT_EQ(storage->CreateStream(u"x", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, created.put()), S_OK);
    }
    com_ptr<IStream> read_only;
    ASSERT_EQ(storage->OpenStream(u"x", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, read_only.put()), S_OK);

    const com_ptr<IUnknown> objects[] = {as<IUnknown>(new_profile(u"A", u"B", false)),
                                         as<IUnknown>(create<IAcquireProfiles>(CLSID_AcquireProfiles))};
    for (const auto& object : objects) {
        com_ptr<IPersistStreamInit> persist;
        ASSERT_EQ(object->QueryInterface(uuidof<IPersistStreamInit>(), persist.put_void()), S_OK);
        EXPECT_TRUE(FAILED(persist->Save(read_only.get(), TRUE)));
        EXPECT_EQ(persist->IsDirty(), S_OK);
        auto writable = vstest::empty_stream();
        EXPECT_EQ(persist->Save(writable.get(), TRUE), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_FALSE);
    }
}

// --- a list of profiles in a compound file --------------------------------------------------------

// The list of the interop check: two profiles of two settings each.
com_ptr<IAcquireProfiles> two_by_two() {
    auto list = create<IAcquireProfiles>(CLSID_AcquireProfiles);
    auto confocal = new_profile(u"Confocal", u"Imaging", true);
    add_setting(confocal.get(), u"Gain", vstest::i4(12));
    add_setting(confocal.get(), u"Exposure", vstest::r8(20.5));
    auto park = new_profile(u"Park", u"Stage", false);
    auto left = text(u"left");
    add_setting(park.get(), u"X", vstest::bstr_arg(left.get()));
    VARIANT on{};
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    add_setting(park.get(), u"Cooling", on);
    EXPECT_EQ(list->Add(confocal.get()), S_OK);
    EXPECT_EQ(list->Add(park.get()), S_OK);
    return list;
}

com_ptr<IStorage> save_to_file(IAcquireProfiles* list, const std::string& path) {
    const auto p16 = platform::utf8_to_utf16(path);
    com_ptr<IStorage> root;
    EXPECT_EQ(StgCreateDocfile(p16.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.put()), S_OK);
    EXPECT_EQ(root->SetClass(CLSID_AcquireProfiles), S_OK);
    com_ptr<IPersistStorage> persist;
    EXPECT_EQ(list->QueryInterface(uuidof<IPersistStorage>(), persist.put_void()), S_OK);
    EXPECT_EQ(persist->Save(root.get(), TRUE), S_OK);
    EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    return root;
}

com_ptr<IAcquireProfiles> load_from_file(const std::string& path, HRESULT expected = S_OK) {
    const auto p16 = platform::utf8_to_utf16(path);
    com_ptr<IStorage> root;
    EXPECT_EQ(StgOpenStorage(p16.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.put()), S_OK);
    auto list = create<IAcquireProfiles>(CLSID_AcquireProfiles);
    com_ptr<IPersistStorage> persist;
    EXPECT_EQ(list->QueryInterface(uuidof<IPersistStorage>(), persist.put_void()), S_OK);
    EXPECT_EQ(persist->Load(root.get()), expected);
    return list;
}

std::vector<std::string> dump_file(const std::string& path) {
    const std::string command = std::string(VS_BIN_DIR "/oletool dump-storage ") + path;
    std::FILE* out = popen(command.c_str(), "r");
    EXPECT_NE(out, nullptr);
    std::vector<std::string> lines;
    std::string line;
    for (int c; out && (c = std::fgetc(out)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    if (out) {
        EXPECT_EQ(pclose(out), 0) << command;
    }
    return lines;
}

com_ptr<IAcquireProfile> profile_at(IAcquireProfiles* list, LONG position) {
    com_ptr<IAcquireProfile> p;
    EXPECT_EQ(list->get_Item(vstest::i4(position), p.put()), S_OK);
    return p;
}

com_ptr<IAcquireSetting> setting_at(IAcquireProfile* profile, LONG position) {
    com_ptr<IAcquireSetting> s;
    EXPECT_EQ(profile->get_Item(vstest::i4(position), s.put()), S_OK);
    return s;
}

std::string dump_line(const std::string& kind, const std::string& path, const std::string& rest) {
    return kind + "\t" + path + "\t" + rest;
}
std::string clsid_text(REFCLSID id) { return platform::utf16_to_utf8(platform::to_u16string(id)); }
std::string stream_rest(const std::string& hex) { return std::to_string(hex.size() / 2) + "\t" + hex; }

TEST(ProfileListPersistence, CompoundFileHoldsEveryElementAndLoadsBackEqual) {
    vstest::LiveObjectScope live;
    const std::string path = (g_host->dir() / "two-by-two.stg").string();
    auto list = two_by_two();
    (void)save_to_file(list.get(), path);
    EXPECT_EQ(as<IPersistStreamInit>(list)->IsDirty(), S_FALSE);

    // Element by element, in the directory's order (shorter names first, then "Contents").
    std::vector<std::string> expected = {dump_line("storage", "/", clsid_text(CLSID_AcquireProfiles)),
                                         dump_line("storage", "/Objects", clsid_text(CLSID_NULL))};
    for (LONG p = 1; p <= 2; ++p) {
        auto profile = profile_at(list.get(), p);
        const std::string base = "/Objects/Object" + std::to_string(p - 1);
        expected.push_back(dump_line("storage", base, clsid_text(CLSID_AcquireProfile)));
        expected.push_back(dump_line("storage", base + "/Objects", clsid_text(CLSID_NULL)));
        for (LONG s = 1; s <= 2; ++s) {
            const std::string item = base + "/Objects/Object" + std::to_string(s - 1);
            expected.push_back(dump_line("storage", item, clsid_text(CLSID_AcquireSetting)));
            expected.push_back(
                dump_line("stream", item + "/Contents", stream_rest(saved_record(setting_at(profile.get(), s).get()))));
        }
        expected.push_back(dump_line("stream", base + "/Contents", stream_rest(saved_record(profile.get()))));
    }
    expected.push_back(dump_line("stream", "/Contents", stream_rest("00030000")));
    EXPECT_EQ(dump_file(path), expected);

    auto loaded = load_from_file(path);
    EXPECT_EQ(as<IPersistStreamInit>(loaded)->IsDirty(), S_FALSE);
    LONG count = 0;
    ASSERT_EQ(loaded->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    for (LONG p = 1; p <= 2; ++p) {
        auto original = profile_at(list.get(), p), back = profile_at(loaded.get(), p);
        EXPECT_NE(original.get(), back.get());
        EXPECT_EQ(saved_record(back.get()), saved_record(original.get()));
        ASSERT_EQ(count_of(back.get()), count_of(original.get()));
        for (LONG s = 1; s <= count_of(back.get()); ++s)
            EXPECT_EQ(saved_record(setting_at(back.get(), s).get()), saved_record(setting_at(original.get(), s).get()));
    }

    // Loaded a second time, the file's profiles are appended again, as objects of their own.
    com_ptr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(platform::utf8_to_utf16(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr,
                             0, root.put()),
              S_OK);
    ASSERT_EQ(as<IPersistStorage>(loaded)->Load(root.get()), S_OK);
    ASSERT_EQ(loaded->get_Count(&count), S_OK);
    ASSERT_EQ(count, 4);
    for (LONG p = 1; p <= 2; ++p) {
        auto first = profile_at(loaded.get(), p), again = profile_at(loaded.get(), p + 2);
        EXPECT_NE(first.get(), again.get());
        EXPECT_EQ(saved_record(again.get()), saved_record(first.get()));
        EXPECT_EQ(count_of(again.get()), count_of(first.get()));
    }
}

// For the independent reader's check (test_persist_interop.py): the same list, to the file it names.
TEST(ProfileListFile, WrittenForAnIndependentReader) {
    const char* path = std::getenv("VS_PERSIST_INTEROP_FILE");
    if (!path) GTEST_SKIP() << "run by the interop check, which names the file";
    auto list = two_by_two();
    (void)save_to_file(list.get(), path);
}

// --- the reference file -------------------------------------------------------------------------

std::vector<std::string> reference_dump() {
    std::ifstream in(VS_SHARED_DATA_DIR "/profiles-reference.dump.tsv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The file of an established implementation loads, and written again it is the same file,
// element by element, but for two settings whose stored display text is not the one the host
// gives for their value: the load puts the value, which computes the text afresh.
TEST(ProfileListPersistence, ReferenceFileWrittenAgainIsTheSameFile) {
    vstest::LiveObjectScope live;
    auto list = load_from_file(VS_SHARED_DATA_DIR "/profiles-reference.stg");
    const std::string path = (g_host->dir() / "reference-again.stg").string();
    (void)save_to_file(list.get(), path);
    const auto reference = reference_dump(), again = dump_file(path);
    ASSERT_EQ(again.size(), reference.size());
    std::vector<std::string> differing;
    for (size_t i = 0; i < again.size(); ++i) {
        if (again[i] == reference[i]) continue;
        differing.push_back(reference[i].substr(0, reference[i].find('\t', 7)));
    }
    EXPECT_EQ(differing, (std::vector<std::string>{"stream\t/Objects/Object0/Objects/Object5/Contents",
                                                   "stream\t/Objects/Object1/Objects/Object0/Contents"}));
}

}  // namespace
