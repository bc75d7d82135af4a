// The shared reference files, written by established implementations, read through IStorage.
#include <fstream>
#include <sstream>

#include "storage_test_util.h"

namespace {

using namespace storage_test;

com_ptr<IStorage> open_reference(const char* name) {
    std::u16string path = platform::utf8_to_utf16(std::string(VS_SHARED_DATA_DIR) + "/" + name);
    com_ptr<IStorage> stg;
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, stg.put()), S_OK);
    return stg;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(StorageReference, ProfileListReadsAsItsRecordedDump) {
    auto root = open_reference("profiles-reference.stg");
    ASSERT_TRUE(root);
    // Tree, order, class identifiers and every stream's bytes at once.
    EXPECT_EQ(dump(root.get()), file_text(std::string(VS_SHARED_DATA_DIR) + "/profiles-reference.dump.tsv"));

    STATSTG st;
    ASSERT_EQ(root->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.type, DWORD(STGTY_STORAGE));
    EXPECT_EQ(st.clsid, platform::make_guid("1523A795-4984-4E5B-8570-001A9588F2B7"));
    // Shorter names first: "Objects" (7) before "Contents" (8).
    EXPECT_EQ(names(root.get()), (std::vector<std::u16string>{u"Objects", u"Contents"}));
    com_ptr<IStream> contents;
    ASSERT_EQ(root->OpenStream(u"Contents", nullptr, ro, 0, contents.put()), S_OK);
    ASSERT_EQ(contents->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(std::u16string(st.pwcsName), u"Contents");
    EXPECT_EQ(st.cbSize.QuadPart, 4u);
    CoTaskMemFree(st.pwcsName);
}

TEST(StorageReference, DegenerateSiblingChainOpensWithoutDeepWalk) {
    auto root = open_reference("chain-2000-v4.cfb");
    ASSERT_TRUE(root);
    com_ptr<IStorage> items;
    ASSERT_EQ(root->OpenStorage(u"Items", nullptr, ro, nullptr, 0, items.put()), S_OK);
    auto kids = names(items.get());
    ASSERT_EQ(kids.size(), 2000u);
    // Directory order: Object0..Object9, then the two-digit names, and so on.
    EXPECT_EQ(kids[0], u"Object0");
    EXPECT_EQ(kids[9], u"Object9");
    EXPECT_EQ(kids[10], u"Object10");
    EXPECT_EQ(kids[1999], u"Object1999");
    for (const char16_t* name : {u"Object0", u"Object777", u"Object1999"}) {
        com_ptr<IStorage> obj;
        ASSERT_EQ(items->OpenStorage(name, nullptr, ro, nullptr, 0, obj.put()), S_OK);
        STATSTG st;
        ASSERT_EQ(obj->Stat(&st, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(st.clsid, platform::make_guid("8DBC2E38-9A5D-4E17-A6ED-EE89BD247699"));
        auto b = read_stream(obj.get(), u"Contents");
        EXPECT_EQ(std::string(b.begin(), b.end()), "hello");
    }
}

TEST(StorageReference, RewrittenInBothVersionsReadsTheSame) {
    for (const char* name : {"profiles-reference.stg", "chain-2000-v4.cfb"}) {
        auto src = open_reference(name);
        ASSERT_TRUE(src);
        std::string expected = dump(src.get());
        for (unsigned sector : {512u, 4096u}) {
            com_ptr<IStorage> mem;
            ASSERT_EQ(platform::create_memory_storage(mem.put(), sector), S_OK);
            ASSERT_EQ(src->CopyTo(0, nullptr, nullptr, mem.get()), S_OK);
            std::vector<std::uint8_t> bytes;
            ASSERT_EQ(platform::save_storage_bytes(mem.get(), bytes), S_OK);
            EXPECT_EQ(bytes[26], sector == 512 ? 3 : 4);
            com_ptr<IStorage> back;
            ASSERT_EQ(platform::open_memory_storage(bytes.data(), bytes.size(), STGM_READ, back.put()), S_OK);
            EXPECT_TRUE(dump(back.get()) == expected) << name << " in " << sector << "-byte sectors";
        }
    }
}

}  // namespace
