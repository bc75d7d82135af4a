// A setting in its three stored forms against the simulated host: the record it writes, the
// saved value that stream and storage forms refresh (and the bag form leaves alone), the
// dirty state, the "Contents" stream of its storage form, the members with fixed answers,
// and the setting records of the reference file read and written again.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "persist/value_record.h"
#include "platform/propbag.h"
#include "platform/storage.h"
#include "support/persist_fakes.h"
#include "support/setting_class.h"
#include "support/simulated_host.h"
#include "variant_builders.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;

// The host's one instrument lives from its first root on, outside every test's live-object count.
class HostInstrument : public ::testing::Environment {
public:
    void SetUp() override { (void)vstest::new_host_root(); }
};
[[maybe_unused]] ::testing::Environment* const g_host =
    ::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry);
[[maybe_unused]] ::testing::Environment* const g_class =
    ::testing::AddGlobalTestEnvironment(new vstest::SettingClassObject);
[[maybe_unused]] ::testing::Environment* const g_instrument = ::testing::AddGlobalTestEnvironment(new HostInstrument);

using vstest::new_setting;

void put_text(IAcquireSetting* s, HRESULT (IAcquireSetting::*put)(BSTR), const char16_t* text) {
    unique_bstr b(text ? SysAllocString(text) : nullptr);
    (void)(s->*put)(b.get());
}

com_ptr<IAcquireSetting> gain_setting(LONG gain) {
    auto s = new_setting();
    put_text(s.get(), &IAcquireSetting::put_Path, u"Camera.Gain");
    unique_variant v = vstest::i4(gain);
    EXPECT_EQ(s->put_Value(v), S_OK);
    put_text(s.get(), &IAcquireSetting::put_Name, u"Gain");
    return s;
}

bool modified(IAcquireSetting* s) {
    VARIANT_BOOL b = 0;
    EXPECT_EQ(s->get_IsModified(&b), S_OK);
    return b != VARIANT_FALSE;
}

template <class I, class T>
com_ptr<I> as(const com_ptr<T>& p) {
    auto q = p.template try_as<I>();
    EXPECT_TRUE(q);
    return q;
}

HRESULT dirty(const com_ptr<IAcquireSetting>& s) { return as<IPersistStreamInit>(s)->IsDirty(); }

// The record of the reference file's first setting: Camera.Gain = 12, shown "12", named Gain.
constexpr const char* gain_record = "00030000080018000000430061006d006500720061002e004700610069006e00000008000600000031"
                                    "003200000003000c00000008000a0000004700"
                                    "610069006e000000";

TEST(SettingPersistence, StreamFormIsThePropertyRecordAndRefreshesTheSavedValue) {
    vstest::LiveObjectScope live;
    auto s = gain_setting(12);
    EXPECT_EQ(dirty(s), S_OK);  // never saved: the value differs from the empty saved one
    auto stream = vstest::empty_stream();
    // clearDirty false still makes the value the saved one.
    ASSERT_EQ(as<IPersistStreamInit>(s)->Save(stream.get(), FALSE), S_OK);
    EXPECT_EQ(vstest::hex_of(stream.get()), gain_record);
    EXPECT_FALSE(modified(s.get()));
    EXPECT_EQ(dirty(s), S_FALSE);

    auto loaded = new_setting();
    auto in = vstest::stream_of(gain_record);
    ASSERT_EQ(as<IPersistStreamInit>(loaded)->Load(in.get()), S_OK);
    EXPECT_FALSE(modified(loaded.get()));
    EXPECT_EQ(dirty(loaded), S_FALSE);
    LONG id = 0;
    EXPECT_EQ(loaded->get_PropertyID(&id), S_OK);
    EXPECT_NE(id, 0x7FFFFFFF);  // bound by its path
    unique_variant v;
    ASSERT_EQ(loaded->get_Value(&v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 12);
    EXPECT_EQ(loaded->ResetToSaved(), S_OK);

    unique_variant other = vstest::i4(13);
    ASSERT_EQ(loaded->put_Value(other), S_OK);
    EXPECT_EQ(dirty(loaded), S_OK);
    EXPECT_EQ(as<IPersistStorage>(loaded)->IsDirty(), S_OK);
}

TEST(SettingPersistence, NullAndEmptyNamesAreStoredApart) {
    vstest::LiveObjectScope live;
    struct name_case {
        const char16_t* name;
        const char* stored;  // the name's value record, the last of the record
    };
    for (const auto& c : std::vector<name_case>{{u"", "0800020000000000"}, {u"N", "0800040000004e000000"}}) {
        auto s = new_setting();
        put_text(s.get(), &IAcquireSetting::put_Name, c.name);
        unique_variant v = vstest::i2(1);
        ASSERT_EQ(s->put_Value(v), S_OK);
        auto stream = vstest::empty_stream();
        ASSERT_EQ(as<IPersistStreamInit>(s)->Save(stream.get(), TRUE), S_OK);
        const auto hex = vstest::hex_of(stream.get());
        EXPECT_TRUE(hex.ends_with(c.stored)) << hex;
        auto loaded = new_setting();
        auto in = vstest::stream_of(hex);
        ASSERT_EQ(as<IPersistStreamInit>(loaded)->Load(in.get()), S_OK);
        auto again = vstest::empty_stream();
        ASSERT_EQ(as<IPersistStreamInit>(loaded)->Save(again.get(), TRUE), S_OK);
        EXPECT_EQ(vstest::hex_of(again.get()), hex);
    }
}

TEST(SettingPersistence, ValuesTheRecordCannotHoldFailTheSave) {
    vstest::LiveObjectScope live;
    // An empty value: the type code 00 00 is written, then the save fails.
    auto empty = new_setting();
    auto stream = vstest::empty_stream();
    EXPECT_EQ(as<IPersistStreamInit>(empty)->Save(stream.get(), TRUE), E_FAIL);
    const auto written = vstest::hex_of(stream.get());
    EXPECT_TRUE(written.starts_with("00030000") && written.ends_with("0000")) << written;
    auto reread = vstest::stream_of(written);
    EXPECT_EQ(as<IPersistStreamInit>(new_setting())->Load(reread.get()), E_FAIL);
    EXPECT_EQ(empty->ResetToSaved(), E_FAIL);  // still never saved
    (void)SetErrorInfo(0, nullptr);

    // A value that is an object of this component: none of its classes has IPersistStream.
    auto holder = new_setting();
    auto inner = new_setting();
    unique_variant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = as<IDispatch>(inner).detach();
    ASSERT_EQ(holder->put_Value(v), S_OK);
    auto s2 = vstest::empty_stream();
    EXPECT_EQ(as<IPersistStreamInit>(holder)->Save(s2.get(), TRUE), E_NOINTERFACE);
}

TEST(SettingPersistence, StorageFormIsOneContentsStream) {
    vstest::LiveObjectScope live;
    auto s = gain_setting(12);
    com_ptr<IStorage> storage;
    ASSERT_EQ(platform::create_memory_storage(storage.put()), S_OK);
    auto persist = as<IPersistStorage>(s);
    ASSERT_EQ(persist->Save(storage.get(), FALSE), S_OK);
    EXPECT_EQ(dirty(s), S_FALSE);
    {
        com_ptr<IEnumSTATSTG> elements;
        ASSERT_EQ(storage->EnumElements(0, nullptr, 0, elements.put()), S_OK);
        STATSTG st{};
        ULONG n = 0;
        ASSERT_EQ(elements->Next(1, &st, &n), S_OK);
        EXPECT_EQ(std::u16string(st.pwcsName), u"Contents");
        EXPECT_EQ(st.type, STGTY_STREAM);
        CoTaskMemFree(st.pwcsName);
        EXPECT_EQ(elements->Next(1, &st, &n), S_FALSE);
    }
    com_ptr<IStream> contents;
    ASSERT_EQ(storage->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, contents.put()), S_OK);
    std::string bytes(200, '\0');
    ULONG read = 0;
    ASSERT_EQ(contents->Read(bytes.data(), 200, &read), S_OK);
    bytes.resize(read);
    EXPECT_EQ(vstest::to_hex({reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()}), gain_record);
    contents = nullptr;

    auto loaded = new_setting();
    ASSERT_EQ(as<IPersistStorage>(loaded)->Load(storage.get()), S_OK);
    EXPECT_FALSE(modified(loaded.get()));

    // A storage without "Contents": the open's failure.
    com_ptr<IStorage> bare;
    ASSERT_EQ(platform::create_memory_storage(bare.put()), S_OK);
    EXPECT_EQ(as<IPersistStorage>(new_setting())->Load(bare.get()), STG_E_FILENOTFOUND);
}

TEST(SettingPersistence, BagFormLeavesTheSavedValueAlone) {
    vstest::LiveObjectScope live;
    auto s = gain_setting(7);
    com_ptr<IPropertyBag> bag;
    ASSERT_EQ(platform::create_property_bag(bag.put()), S_OK);
    ASSERT_EQ(as<IPersistPropertyBag>(s)->Save(bag.get(), TRUE, TRUE), S_OK);
    EXPECT_TRUE(modified(s.get()));  // the bag is no save of the value
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::property_bag_names(bag.get(), &names), S_OK);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Path", u"DisplayString", u"Value", u"Name"}));

    auto loaded = new_setting();
    ASSERT_EQ(as<IPersistPropertyBag>(loaded)->Load(bag.get(), nullptr), S_OK);
    unique_variant v;
    ASSERT_EQ(loaded->get_Value(&v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 7);
    EXPECT_TRUE(modified(loaded.get()));  // compared with the never-saved empty value
    EXPECT_EQ(loaded->ResetToSaved(), E_FAIL);
    (void)SetErrorInfo(0, nullptr);  // the message's error object is no object of the test
    unique_bstr name;
    ASSERT_EQ(loaded->get_Name(name.put()), S_OK);
    EXPECT_EQ(name.view(), u"Gain");

    EXPECT_EQ(as<IPersistPropertyBag>(loaded)->Save(nullptr, TRUE, TRUE), E_POINTER);
}

TEST(SettingPersistence, FixedAnswersOfThePersistenceMembers) {
    vstest::LiveObjectScope live;
    auto s = new_setting();
    auto stream_form = as<IPersistStreamInit>(s);
    auto storage_form = as<IPersistStorage>(s);
    auto bag_form = as<IPersistPropertyBag>(s);
    for (IPersist* p : {static_cast<IPersist*>(stream_form.get()), static_cast<IPersist*>(storage_form.get()),
                        static_cast<IPersist*>(bag_form.get()), as<IPersist>(s).get()}) {
        CLSID id{};
        EXPECT_EQ(p->GetClassID(&id), S_OK);
        EXPECT_EQ(id, CLSID_AcquireSetting);
    }
    ULARGE_INTEGER size{};
    EXPECT_EQ(stream_form->GetSizeMax(&size), E_NOTIMPL);
    EXPECT_EQ(stream_form->InitNew(), S_OK);
    EXPECT_EQ(bag_form->InitNew(), S_OK);
    EXPECT_EQ(storage_form->InitNew(nullptr), S_OK);
    EXPECT_EQ(storage_form->SaveCompleted(nullptr), S_OK);
    EXPECT_EQ(storage_form->HandsOffStorage(), S_OK);
    com_ptr<IPersistStream> none;
    EXPECT_EQ(s->QueryInterface(uuidof<IPersistStream>(), none.put_void()), E_NOINTERFACE);
}

// --- the reference file's settings -------------------------------------------------------------

struct dumped_stream {
    std::string path, hex;
};

std::vector<dumped_stream> reference_setting_streams() {
    std::ifstream in(VS_SHARED_DATA_DIR "/profiles-reference.dump.tsv");
    std::vector<dumped_stream> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, path, size, hex;
        std::getline(fields, kind, '\t');
        std::getline(fields, path, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, hex, '\t');
        // Settings are the items of the profiles' own "Objects".
        if (kind == "stream" && path.find("/Objects/", path.find("/Objects/") + 1) != std::string::npos)
            out.push_back({path, hex});
    }
    return out;
}

// A setting record split into its four value records (Path, DisplayString, Value, Name), as hex.
std::vector<std::string> fields_of(const std::string& record) {
    auto in = vstest::stream_of(record);
    acquiremode::persist::value_record_reader reader(in.get());
    DWORD version = 0;
    EXPECT_EQ(reader.read_bytes(&version, 4), S_OK);
    std::vector<std::string> fields;
    for (int i = 0; i < 4; ++i) {
        unique_variant v;
        EXPECT_EQ(reader.read_value(&v), S_OK) << record;
        auto out = vstest::empty_stream();
        EXPECT_EQ(acquiremode::persist::WriteValueRecord(out.get(), v), S_OK);
        fields.push_back(vstest::hex_of(out.get()));
    }
    return fields;
}

// Every setting of the reference file loads, binds to the host and writes its record again.
// Path, value and name come back byte for byte; the display text is computed again from the
// host when the value is put, so where the file holds a text the host would not give, the
// host's text comes back instead.
TEST(SettingPersistence, ReferenceSettingRecordsReadAndWriteAgain) {
    vstest::LiveObjectScope live;
    const std::map<std::string, std::u16string> recomputed_display = {
        {"/Objects/Object0/Objects/Object5/Contents", u"-3"},  // stored as a null text
        {"/Objects/Object1/Objects/Object0/Contents", u"3"},   // stored as an empty text
    };
    const auto streams = reference_setting_streams();
    ASSERT_EQ(streams.size(), 8u);
    for (const auto& s : streams) {
        auto setting = new_setting();
        auto in = vstest::stream_of(s.hex);
        ASSERT_EQ(as<IPersistStreamInit>(setting)->Load(in.get()), S_OK) << s.path;
        auto out = vstest::empty_stream();
        ASSERT_EQ(as<IPersistStreamInit>(setting)->Save(out.get(), TRUE), S_OK) << s.path;
        const auto stored = fields_of(s.hex), written = fields_of(vstest::hex_of(out.get()));
        EXPECT_EQ(written[0], stored[0]) << s.path;
        EXPECT_EQ(written[2], stored[2]) << s.path;
        EXPECT_EQ(written[3], stored[3]) << s.path;  // a null name included
        if (auto it = recomputed_display.find(s.path); it != recomputed_display.end()) {
            unique_variant text;
            text.vt = VT_BSTR;
            text.bstrVal = SysAllocString(it->second.c_str());
            auto expected = vstest::empty_stream();
            ASSERT_EQ(acquiremode::persist::WriteValueRecord(expected.get(), text), S_OK);
            EXPECT_EQ(written[1], vstest::hex_of(expected.get())) << s.path;
        } else {
            EXPECT_EQ(written[1], stored[1]) << s.path;
        }
    }
}

}  // namespace
