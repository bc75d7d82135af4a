// The storage form of a collection, on a profile-shaped collection of real settings: the
// elements written (checked with oletool's dump), the load rules (append after what is held,
// numbering ends at the first gap, null class, classes that cannot be made, items that are
// no settings), the changed flag through loads and saves, and damaged stores.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "platform/storage.h"
#include "platform/strings.h"
#include "support/persist_fakes.h"
#include "support/setting_class.h"
#include "support/simulated_host.h"
#include "support/test_collections.h"
#include "variant_builders.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;
using vstest::CTestProfile;

// Two class ids for LoadRules. A factory for CLSID_NoSetting is registered in Classes::SetUp. This
// file registers none for CLSID_Unserved, and loading an item of that class is expected to answer
// REGDB_E_CLASSNOTREG.
constexpr CLSID CLSID_NoSetting = platform::make_guid("5E0B2C1D-7A4F-4B3E-9D2C-1A0B9C8D7E6F");
constexpr CLSID CLSID_Unserved = platform::make_guid("5E0B2C1D-7A4F-4B3E-9D2C-1A0B9C8D7E70");

// Objects of a class that is no setting: answers IDispatch only.
class CNoSettingFactory final : public platform::implements<CNoSettingFactory, IClassFactory> {
public:
    // The outer unknown is ignored. The new holder's own QueryInterface decides what the caller
    // gets, so a load meets a class that creates without error but gives an object that is no
    // setting.
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) noexcept override {
        return platform::make<vstest::CPropertyHolder>()->QueryInterface(riid, ppv);
    }
    // Nothing here counts locks. The registration made in Classes::SetUp keeps the factory alive
    // for the whole run.
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

// A global environment that registers the no-setting class once for every test. `other` keeps the
// registration cookie so that TearDown can revoke it.
class Classes : public ::testing::Environment {
public:
    void SetUp() override {
        auto f = platform::make<CNoSettingFactory>();
        // With REGCLS_MULTIPLEUSE, each creation in each test goes through this one factory. The
        // local `f` may go out of scope because the registration holds its own reference.
        ASSERT_EQ(CoRegisterClassObject(CLSID_NoSetting, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &other),
                  S_OK);
        (void)vstest::new_host_root();  // the host's instrument lives outside every test's count
    }
    void TearDown() override { (void)CoRevokeClassObject(other); }
    DWORD other = 0;
};
// Environments are set up in the order they are added. The host registry comes before Classes,
// whose SetUp calls new_host_root. g_host keeps its concrete type so that dump can use its dir().
vstest::SimulatedHostRegistry* const g_host =
    static_cast<vstest::SimulatedHostRegistry*>(::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry));
[[maybe_unused]] ::testing::Environment* const g_setting =
    ::testing::AddGlobalTestEnvironment(new vstest::SettingClassObject);
[[maybe_unused]] ::testing::Environment* const g_classes = ::testing::AddGlobalTestEnvironment(new Classes);

// Only put_Value's result is checked. The results of putting the path and the name are discarded.
com_ptr<IAcquireSetting> setting(const char16_t* path, LONG value, const char16_t* name) {
    auto s = vstest::new_setting();
    unique_bstr p(SysAllocString(path)), n(SysAllocString(name));
    (void)s->put_Path(p.get());
    unique_variant v = vstest::i4(value);
    EXPECT_EQ(s->put_Value(v), S_OK);
    (void)s->put_Name(n.get());
    return s;
}

// Settings are added in the given order, so the first becomes item 1 of the profile. Every Add is
// expected to answer S_OK.
com_ptr<CTestProfile> profile_of(std::vector<com_ptr<IAcquireSetting>> settings) {
    auto p = platform::make<CTestProfile>();
    for (auto& s : settings) EXPECT_EQ(p->Add(s.get()), S_OK);
    return p;
}

// Each call gives a new in-memory compound storage, so tests never share a store.
com_ptr<IStorage> new_storage() {
    com_ptr<IStorage> s;
    EXPECT_EQ(platform::create_memory_storage(s.put()), S_OK);
    return s;
}

// The tree as oletool dump-storage lists it, one line per element.
std::vector<std::string> dump(IStorage* root) {
    // The whole storage is serialized to bytes and written to dump.stg in the host's directory.
    // Each call overwrites that file.
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(platform::save_storage_bytes(root, bytes), S_OK);
    const auto file = g_host->dir() / "dump.stg";
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // If the file cannot be opened, an empty list is returned, so the caller's comparison
        // fails and nothing is written through a null file.
        if (!f) return {};
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const std::string command = std::string(VS_BIN_DIR "/oletool dump-storage ") + file.string();
    std::FILE* out = popen(command.c_str(), "r");
    EXPECT_NE(out, nullptr);
    std::vector<std::string> lines;
    std::string line;
    // The tool's output is split at each '\n'. Text after the last newline is not kept as a line.
    for (int c; (c = std::fgetc(out)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // pclose gives the tool's exit status. A nonzero status fails the test and shows the command
    // that ran.
    EXPECT_EQ(pclose(out), 0) << command;
    return lines;
}

// The setting class id as UTF-8 text, for the class column of a storage line.
std::string setting_class() { return platform::utf16_to_utf8(platform::to_u16string(CLSID_AcquireSetting)); }
// The class column that the expected dumps give to the root and to Objects, on which nothing sets
// a class.
std::string null_class() { return "{00000000-0000-0000-0000-000000000000}"; }

// The record a setting writes to a stream, for comparing with what a storage holds.
std::string record_of(IAcquireSetting* s) {
    auto stream = vstest::empty_stream();
    com_ptr<IPersistStreamInit> p;
    EXPECT_EQ(s->QueryInterface(uuidof<IPersistStreamInit>(), p.put_void()), S_OK);
    // fClearDirty FALSE means making this comparison record does not clear the setting's own dirty
    // state.
    EXPECT_EQ(p->Save(stream.get(), FALSE), S_OK);
    // Hex text with two characters per byte, which stream_line relies on when it halves the
    // length.
    return vstest::hex_of(stream.get());
}

// One dump line is kind, path, byte count and hex, separated by tabs. For example, hex "00030000"
// gives a size of 8 / 2 = 4.
std::string stream_line(const std::string& path, const std::string& hex) {
    return "stream\t" + path + "\t" + std::to_string(hex.size() / 2) + "\t" + hex;
}

std::u16string name_of(IAcquireSetting* s) {
    unique_bstr n;
    EXPECT_EQ(s->get_Name(n.put()), S_OK);
    return std::u16string(n.view());
}

// Positions run from 1 to count. A null item is written as "<null>", so an empty slot still shows
// in a comparison.
std::vector<std::u16string> names_in(CTestProfile* p) {
    std::vector<std::u16string> out;
    for (LONG i = 1; i <= p->count(); ++i) {
        com_ptr<IAcquireSetting> s;
        EXPECT_EQ(p->ItemAt(i, s.put()), S_OK);
        out.push_back(s ? name_of(s.get()) : u"<null>");
    }
    return out;
}

TEST(CollectionStorage, ItemsAreNumberedStoragesWithTheirClassAndContents) {
    vstest::LiveObjectScope live;
    auto gain = setting(u"Camera.Gain", 12, u"Gain");
    auto laser = setting(u"Lasers(1).Wavelength", 488, u"Line");
    auto stage = setting(u"Stage.X", 3, u"X");
    auto profile = profile_of({gain, laser, stage});
    auto storage = new_storage();
    // sameAsLoad TRUE is the case that clears the changed flag.
    ASSERT_EQ(profile->Save(storage.get(), TRUE), S_OK);
    EXPECT_FALSE(profile->is_changed());
    // Each item becomes Objects/ObjectN, numbered from 0 in Add order. Each has the setting class
    // set and a Contents stream holding that setting's own record.
    EXPECT_EQ(dump(storage.get()), (std::vector<std::string>{
                                       "storage\t/\t" + null_class(), "storage\t/Objects\t" + null_class(),
                                       "storage\t/Objects/Object0\t" + setting_class(),
                                       stream_line("/Objects/Object0/Contents", record_of(gain.get())),
                                       "storage\t/Objects/Object1\t" + setting_class(),
                                       stream_line("/Objects/Object1/Contents", record_of(laser.get())),
                                       "storage\t/Objects/Object2\t" + setting_class(),
                                       stream_line("/Objects/Object2/Contents", record_of(stage.get())),
                                       "stream\t/Contents\t4\t00030000",  // the directory's order: shorter names first
                                   }));

    // Loading appends the stored items after those held, as new objects, and clears the flag.
    auto loaded = profile_of({setting(u"Stage.Y", 1, u"Held")});
    // The profile already holds "Held", so the three stored items take positions 2 to 4.
    ASSERT_EQ(loaded->Load(storage.get()), S_OK);
    EXPECT_FALSE(loaded->is_changed());
    EXPECT_EQ(names_in(loaded.get()), (std::vector<std::u16string>{u"Held", u"Gain", u"Line", u"X"}));
    com_ptr<IAcquireSetting> first;
    ASSERT_EQ(loaded->ItemAt(2, first.put()), S_OK);
    EXPECT_NE(first.get(), gain.get());
    EXPECT_EQ(record_of(first.get()), record_of(gain.get()));
    EXPECT_EQ(loaded->IsDirty(), S_OK);  // "Held" was never saved
    // A profile that holds only loaded items has nothing unsaved, so it answers S_FALSE where
    // `loaded` answered S_OK.
    auto fresh = platform::make<CTestProfile>();
    ASSERT_EQ(fresh->Load(storage.get()), S_OK);
    EXPECT_EQ(fresh->IsDirty(), S_FALSE);

    // Twice: every stored setting again, as distinct objects.
    ASSERT_EQ(loaded->Load(storage.get()), S_OK);
    // The second load appends three more items, 7 in all. Position 5 holds the second Gain.
    EXPECT_EQ(names_in(loaded.get()),
              (std::vector<std::u16string>{u"Held", u"Gain", u"Line", u"X", u"Gain", u"Line", u"X"}));
    com_ptr<IAcquireSetting> again;
    ASSERT_EQ(loaded->ItemAt(5, again.put()), S_OK);
    // Each load makes new objects, so the Gain at position 5 is not the one at position 2.
    EXPECT_NE(again.get(), first.get());
}

TEST(CollectionStorage, EmptyCollectionStoresContentsAndAnEmptyObjects) {
    vstest::LiveObjectScope live;
    auto empty = platform::make<CTestProfile>();
    auto storage = new_storage();
    // sameAsLoad FALSE saves without clearing the flag.
    ASSERT_EQ(empty->Save(storage.get(), FALSE), S_OK);
    EXPECT_TRUE(empty->is_changed());  // sameAsLoad false leaves the flag
    // Even with no items, the Objects storage and the root's 4-byte Contents stream are written.
    EXPECT_EQ(dump(storage.get()),
              (std::vector<std::string>{"storage\t/\t" + null_class(), "storage\t/Objects\t" + null_class(),
                                        "stream\t/Contents\t4\t00030000"}));
    auto loaded = platform::make<CTestProfile>();
    // The load answers S_OK here because Objects exists. A store without Objects answers S_FALSE
    // in LoadRules.
    EXPECT_EQ(loaded->Load(storage.get()), S_OK);
    EXPECT_EQ(loaded->count(), 0);
    EXPECT_FALSE(loaded->is_changed());
}

// Builds a store by hand: "Objects" with the given (position, class) storages, each holding a
// copy of one setting's record.
com_ptr<IStorage> store_with(const std::vector<std::pair<int, CLSID>>& items, bool with_objects = true,
                             const std::string& record = {}) {
    auto root = new_storage();
    // When no record is given, each item gets a fresh Gain setting's record. That record is made
    // even when with_objects is false.
    const std::string contents = record.empty() ? record_of(setting(u"Camera.Gain", 5, u"Stored").get()) : record;
    // Without Objects, the items are ignored and only the empty root is returned.
    if (!with_objects) return root;
    com_ptr<IStorage> objects;
    EXPECT_EQ(root->CreateStorage(u"Objects", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, objects.put()),
              S_OK);
    for (auto [position, clsid] : items) {
        com_ptr<IStorage> item;
        // The storage name comes from the position. For example, {2, S} makes "Object2", which
        // lets a test leave gaps in the numbering.
        const std::u16string name = u"Object" + platform::utf8_to_utf16(std::to_string(position));
        EXPECT_EQ(
            objects->CreateStorage(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, item.put()),
            S_OK);
        // This is the class the loader reads to decide what object to create for the item.
        EXPECT_EQ(item->SetClass(clsid), S_OK);
        com_ptr<IStream> s;
        EXPECT_EQ(item->CreateStream(u"Contents", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()),
                  S_OK);
        // Every item receives the same bytes.
        const auto bytes = vstest::from_hex(contents);
        EXPECT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    }
    return root;
}

TEST(CollectionStorage, LoadRules) {
    vstest::LiveObjectScope live;
    const CLSID S = CLSID_AcquireSetting;
    const std::string gain = record_of(setting(u"Camera.Gain", 5, u"Stored").get());
    // Six hex digits are three bytes. The value is written before the cut, and the check at the
    // end of this test reads it back intact.
    const std::string cut = gain.substr(0, gain.size() - 6);  // the name's record cut short
    struct load_case {
        const char* what;
        com_ptr<IStorage> store;
        HRESULT result;
        size_t items;
        bool changed;
    };
    // Traced cases: {0,S},{2,S} has no Object1, so Object2 is never read, giving 1 item. A null
    // class at Object1 stops the load with E_FAIL after 1 item. An unserved class at Object1 still
    // loads Object0 and Object2, giving 2 items and the class error.
    const std::vector<load_case> cases = {
        {"numbering ends at the first gap", store_with({{0, S}, {2, S}}), S_OK, 1, false},
        {"no Objects: properties only", store_with({}, false), S_FALSE, 0, true},
        {"null class ends the load", store_with({{0, S}, {1, CLSID_NULL}, {2, S}}), E_FAIL, 1, true},
        {"an item that is no setting is skipped", store_with({{0, CLSID_NoSetting}, {1, S}}), S_OK, 1, false},
        {"a class nobody serves: the others load, its failure is told",
         store_with({{0, S}, {1, CLSID_Unserved}, {2, S}}), REGDB_E_CLASSNOTREG, 2, true},
        {"a damaged item record: appended, the others load, the failure is told",
         store_with({{0, S}, {1, S}}, true, cut), E_FAIL, 2, true},
    };
    // Each case loads into a fresh profile, and every failure message is labeled with the case's
    // text.
    for (const auto& c : cases) {
        auto loaded = platform::make<CTestProfile>();
        EXPECT_EQ(loaded->Load(c.store.get()), c.result) << c.what;
        EXPECT_EQ(static_cast<size_t>(loaded->count()), c.items) << c.what;
        EXPECT_EQ(loaded->is_changed(), c.changed) << c.what;
    }
    // What a damaged record held before the fault is in the item.
    auto loaded = platform::make<CTestProfile>();
    // One cut record, so the single item it yields can be examined.
    auto damaged = store_with({{0, S}}, true, cut);
    EXPECT_EQ(loaded->Load(damaged.get()), E_FAIL);
    com_ptr<IAcquireSetting> item;
    ASSERT_EQ(loaded->ItemAt(1, item.put()), S_OK);
    unique_variant v;
    ASSERT_EQ(item->get_Value(&v), S_OK);
    // The value read before the fault is the Gain's 5, as VT_I4.
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 5);
}

TEST(CollectionStorage, SaveGoesOnPastAFailingItemButTellsIt) {
    vstest::LiveObjectScope live;
    auto unsaveable = vstest::new_setting();  // an empty value has no record
    auto after = setting(u"Stage.X", 2, u"After");
    auto profile = profile_of({unsaveable, after});
    auto storage = new_storage();
    // The failing item does not stop the save. The item after it is still written, and the overall
    // answer is E_FAIL.
    EXPECT_EQ(profile->Save(storage.get(), TRUE), E_FAIL);
    EXPECT_TRUE(profile->is_changed());  // a partly written store is no save
    const auto lines = dump(storage.get());
    // Only the presence of lines is checked, because what the failed item leaves at Object0 is not
    // pinned down.
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    // `after` keeps its own position, Object1, so the failed item does not shift it to Object0.
    EXPECT_TRUE(has("storage\t/Objects/Object1\t" + setting_class()));
    EXPECT_TRUE(has(stream_line("/Objects/Object1/Contents", record_of(after.get()))));
}

TEST(CollectionStorage, ObjectsIsReplacedWhole) {
    vstest::LiveObjectScope live;
    auto storage = new_storage();
    ASSERT_EQ(profile_of({setting(u"Stage.X", 1, u"A"), setting(u"Stage.Y", 2, u"B")})->Save(storage.get(), TRUE),
              S_OK);
    // The second save holds one item. Since a load then sees only C, the earlier Object1 does not
    // survive.
    ASSERT_EQ(profile_of({setting(u"Stage.Z", 3, u"C")})->Save(storage.get(), TRUE), S_OK);
    auto loaded = platform::make<CTestProfile>();
    ASSERT_EQ(loaded->Load(storage.get()), S_OK);
    EXPECT_EQ(names_in(loaded.get()), (std::vector<std::u16string>{u"C"}));
}

TEST(CollectionStorage, DirtyWhenChangedOrWhenASettingIs) {
    vstest::LiveObjectScope live;
    auto gain = setting(u"Camera.Gain", 12, u"Gain");
    auto profile = profile_of({gain});
    EXPECT_EQ(profile->IsDirty(), S_OK);  // the flag
    auto storage = new_storage();
    ASSERT_EQ(profile->Save(storage.get(), TRUE), S_OK);
    // After a save with sameAsLoad TRUE, neither the flag nor any setting is dirty.
    EXPECT_EQ(profile->IsDirty(), S_FALSE);
    unique_variant v = vstest::i4(13);
    ASSERT_EQ(gain->put_Value(v), S_OK);
    EXPECT_EQ(profile->IsDirty(), S_OK);  // the setting's value differs from its saved one
    com_ptr<IPersistStorage> as_storage;
    // The same dirty answer comes through IPersistStorage.
    ASSERT_EQ(profile->QueryInterface(uuidof<IPersistStorage>(), as_storage.put_void()), S_OK);
    EXPECT_EQ(as_storage->IsDirty(), S_OK);
    CLSID id{};
    EXPECT_EQ(as_storage->GetClassID(&id), S_OK);
    // The class id reported is the test profile's, not the setting class.
    EXPECT_EQ(id, vstest::CLSID_TestProfile);
    // The remaining IPersistStorage calls are each expected to answer S_OK, SaveCompleted even
    // with a null storage.
    EXPECT_EQ(as_storage->InitNew(storage.get()), S_OK);
    EXPECT_EQ(as_storage->SaveCompleted(nullptr), S_OK);
    EXPECT_EQ(as_storage->HandsOffStorage(), S_OK);
}

}  // namespace
