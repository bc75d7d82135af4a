// IStorage and the streams inside it: element rules, modes, ordering, copying, stream I/O.
#include <algorithm>
#include <random>
#include <thread>

#include "storage_test_util.h"

namespace {

using namespace storage_test;

// Each test gets a newly created in-memory root storage, so no element carries over from one test
// to the next.
class StorageElements : public ::testing::Test {
protected:
    // ASSERT inside SetUp stops the test when creation fails, so test bodies can use root without
    // checking it themselves.
    void SetUp() override { ASSERT_EQ(platform::create_memory_storage(root.put()), S_OK); }
    com_ptr<IStorage> root;
};

// Covers missing names, a duplicate create, a stream asked for as a storage, and the rule that an
// element is open at most once at a time.
TEST_F(StorageElements, CreateOpenAndTheirErrors) {
    com_ptr<IStream> s;
    com_ptr<IStorage> g;
    EXPECT_EQ(root->OpenStream(u"Missing", nullptr, ro, 0, s.put()), STG_E_FILENOTFOUND);
    EXPECT_EQ(root->OpenStorage(u"Missing", nullptr, ro, nullptr, 0, g.put()), STG_E_FILENOTFOUND);
    EXPECT_EQ(root->DestroyElement(u"Missing"), STG_E_FILENOTFOUND);
    // Data must exist as a stream before the duplicate, wrong-kind and single-open checks below.
    write_stream(root.get(), u"Data", {1, 2, 3});
    // STGM_FAILIFTHERE turns an existing name into an error instead of a replacement.
    EXPECT_EQ(root->CreateStream(u"Data", rw | STGM_FAILIFTHERE, 0, 0, s.put()), STG_E_FILEALREADYEXISTS);
    // On failure the out pointer is left null, so a caller can tell that nothing was handed back.
    EXPECT_EQ(s.get(), nullptr);
    // A stream is not found as a storage, and the other way round.
    EXPECT_EQ(root->OpenStorage(u"Data", nullptr, ro, nullptr, 0, g.put()), STG_E_FILENOTFOUND);
    // Elements are opened share-exclusive only, and only once at a time.
    EXPECT_EQ(root->OpenStream(u"Data", nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, 0, s.put()), STG_E_INVALIDFLAG);
    // This handle stays open so that the next open of the same stream is refused.
    ASSERT_EQ(root->OpenStream(u"Data", nullptr, ro, 0, s.put()), S_OK);
    com_ptr<IStream> again;
    EXPECT_EQ(root->OpenStream(u"Data", nullptr, ro, 0, again.put()), STG_E_ACCESSDENIED);
    // Releasing s closes the only open handle, which is what lets the reopen on the next line
    // succeed.
    s = nullptr;
    EXPECT_EQ(root->OpenStream(u"Data", nullptr, ro, 0, again.put()), S_OK);
}

// Each bad name is refused by create stream, create storage, open and rename (as the new name).
TEST_F(StorageElements, InvalidNamesAreRejectedEverywhere) {
    // The set holds an empty name, one name each with '/', '\\', ':' and '!', and a 32-unit name,
    // one past the limit.
    const char16_t* bad[] = {u"", u"a/b", u"a\\b", u"a:b", u"a!b", u"12345678901234567890123456789012"};
    for (const char16_t* name : bad) {
        com_ptr<IStream> s;
        com_ptr<IStorage> g;
        // The name is converted to UTF-8 only so that a failure message shows which entry broke.
        EXPECT_EQ(root->CreateStream(name, rw, 0, 0, s.put()), STG_E_INVALIDNAME) << platform::utf16_to_utf8(name);
        EXPECT_EQ(root->CreateStorage(name, rw, 0, 0, g.put()), STG_E_INVALIDNAME);
        EXPECT_EQ(root->OpenStream(name, nullptr, ro, 0, s.put()), STG_E_INVALIDNAME);
        // "x" does not exist, yet STG_E_INVALIDNAME is expected, so the new name is checked before
        // the old one is looked up.
        EXPECT_EQ(root->RenameElement(u"x", name), STG_E_INVALIDNAME);
    }
    // 31 characters is the longest name; control characters (as in "\x05Summary") are fine.
    com_ptr<IStream> s;
    // Exactly 31 units is accepted, the boundary just under the rejected 32-unit entry.
    EXPECT_EQ(root->CreateStream(u"1234567890123456789012345678901", rw, 0, 0, s.put()), S_OK);
    EXPECT_EQ(root->CreateStream(u"\x05SummaryInformation", rw, 0, 0, s.put()), S_OK);
}

// STGM_CREATE on an existing name discards the old element, whatever its kind, together with
// everything below it.
TEST_F(StorageElements, CreateReplacesAStorageWithEverythingBelowIt) {
    com_ptr<IStorage> a, b;
    ASSERT_EQ(root->CreateStorage(u"A", rw, 0, 0, a.put()), S_OK);
    ASSERT_EQ(a->CreateStorage(u"B", rw, 0, 0, b.put()), S_OK);
    write_stream(b.get(), u"Deep", {7});
    // Both child handles are released first, because an element that is open cannot be replaced.
    b = nullptr;
    a = nullptr;
    // Re-creating A drops B and its stream Deep, so the new A has no elements.
    ASSERT_EQ(root->CreateStorage(u"A", rw | STGM_CREATE, 0, 0, a.put()), S_OK);
    EXPECT_TRUE(names(a.get()).empty());
    a = nullptr;
    // A storage replaced by a stream of the same name.
    com_ptr<IStream> s;
    // The old A was a storage and the new A is a stream, and only one A is listed afterwards.
    ASSERT_EQ(root->CreateStream(u"A", rw | STGM_CREATE, 0, 0, s.put()), S_OK);
    EXPECT_EQ(names(root.get()), std::vector<std::u16string>{u"A"});
    // An element that is open cannot be replaced under its user.
    EXPECT_EQ(root->CreateStream(u"A", rw | STGM_CREATE, 0, 0, a.put_void() ? nullptr : nullptr), STG_E_INVALIDPOINTER);
    com_ptr<IStream> other;
    // s still holds the stream A opened above, so replacing it again is refused.
    EXPECT_EQ(root->CreateStream(u"A", rw | STGM_CREATE, 0, 0, other.put()), STG_E_ACCESSDENIED);
}

// Enumeration and lookup use the stored order and case-insensitive names, including after many
// random inserts and removals and after a save and reload.
TEST_F(StorageElements, EnumerationFollowsTheStoredOrder) {
    // Shorter names first, then by upper-cased comparison.
    for (const char16_t* n : {u"ZZZ", u"b", u"Ab", u"aa", u"A", u"éa", u"Éb", u"zz"}) write_stream(root.get(), n, {});
    // Worked order: the 1-unit names A and b first, then the 2-unit names upper-cased AA, AB, ZZ,
    // ÉA, ÉB (É sorts after Z), then ZZZ last because it is longest.
    EXPECT_EQ(names(root.get()), (std::vector<std::u16string>{u"A", u"b", u"aa", u"Ab", u"zz", u"éa", u"Éb", u"ZZZ"}));
    // Names differing only in case are the same element.
    com_ptr<IStream> s;
    // "ab" upper-cases to the same "AB" as the existing "Ab", so it counts as a duplicate.
    EXPECT_EQ(root->CreateStream(u"ab", rw, 0, 0, s.put()), STG_E_FILEALREADYEXISTS);
    // "ÉB" finds "Éb", so case folding also covers characters beyond ASCII.
    EXPECT_EQ(root->OpenStream(u"ÉB", nullptr, ro, 0, s.put()), S_OK);

    // Many siblings added and removed in random order stay ordered and findable.
    com_ptr<IStorage> many;
    ASSERT_EQ(root->CreateStorage(u"Many", rw, 0, 0, many.put()), S_OK);
    // 3000 ids are shuffled with a fixed seed, so the insertion order is arbitrary yet the same on
    // every run.
    std::vector<int> ids(3000);
    for (int i = 0; i < 3000; ++i) ids[i] = i;
    std::mt19937 rng(42);
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int i : ids) write_stream(many.get(), platform::utf8_to_utf16("N" + std::to_string(i)).c_str(), {});
    // Removes every multiple of three (0, 3, …, 2997), 1000 names in all, leaving the 2000 checked
    // below.
    for (int i = 0; i < 3000; i += 3)
        ASSERT_EQ(many->DestroyElement(platform::utf8_to_utf16("N" + std::to_string(i)).c_str()), S_OK);
    // Same rule as the comparison the storage keeps: length first, then compare_nocase; for
    // example "N999" (4 units) comes before "N1000" (5 units) even though '9' > '1'.
    auto stored_order = [](const std::u16string& a, const std::u16string& b) {
        return a.size() != b.size() ? a.size() < b.size() : platform::compare_nocase(a, b) < 0;
    };
    auto got = names(many.get());
    ASSERT_EQ(got.size(), 2000u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), stored_order));
    // 2997 is a multiple of three and was destroyed; 2998 was not and must still be found.
    EXPECT_EQ(many->OpenStream(u"N2997", nullptr, ro, 0, s.put()), STG_E_FILENOTFOUND);
    EXPECT_EQ(many->OpenStream(u"N2998", nullptr, ro, 0, s.put()), S_OK);

    // Names arriving in order after the last one, around the last one's removal, its return
    // and names already taken, in a tree made here and in one read back from its stored form.
    auto n16 = [](int i) { return platform::utf8_to_utf16("N" + std::to_string(i)); };
    // N2999 is the last name in stored order, since all remaining names have four digits; N3000 to
    // N3009 then arrive after it, and N2999 returns in front of them.
    ASSERT_EQ(many->DestroyElement(u"N2999"), S_OK);
    for (int i = 3000; i < 3010; ++i) write_stream(many.get(), n16(i).c_str(), {});
    write_stream(many.get(), u"N2999", {});
    EXPECT_EQ(many->CreateStream(u"N3009", rw, 0, 0, s.put()), STG_E_FILEALREADYEXISTS);
    // The lower-case spelling must still hit the existing N2998.
    EXPECT_EQ(many->CreateStream(u"n2998", rw, 0, 0, s.put()), STG_E_FILEALREADYEXISTS);
    // Releases the open substorage before root is saved and before the variable is reused for the
    // reloaded tree.
    many = nullptr;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(platform::save_storage_bytes(root.get(), bytes), S_OK);
    com_ptr<IStorage> reread;
    // Opened read-write so the reloaded tree can take new elements.
    ASSERT_EQ(platform::open_memory_storage(bytes.data(), bytes.size(), STGM_READWRITE, reread.put()), S_OK);
    ASSERT_EQ(reread->OpenStorage(u"Many", nullptr, rw, nullptr, 0, many.put()), S_OK);
    // Duplicate detection must still work on the tree rebuilt from bytes.
    EXPECT_EQ(many->CreateStream(u"N3009", rw, 0, 0, s.put()), STG_E_FILEALREADYEXISTS);
    for (int i = 3010; i < 3013; ++i) write_stream(many.get(), n16(i).c_str(), {});
    // N3012 is the newest last name; removing it and then adding the 6-unit N3011a moves the end
    // of the order again.
    ASSERT_EQ(many->DestroyElement(u"N3012"), S_OK);
    write_stream(many.get(), u"N3011a", {});
    got = names(many.get());
    // Count: 2000, minus N2999 gives 1999, plus ten gives 2009, plus N2999 gives 2010, plus three
    // gives 2013, minus N3012 gives 2012, plus N3011a gives 2013.
    ASSERT_EQ(got.size(), 2013u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), stored_order));
    // N3011a is the only 6-unit name, so it sorts last; N3011 is the largest 5-unit name left once
    // N3012 is gone.
    EXPECT_EQ(got.back(), u"N3011a");
    EXPECT_EQ(got[got.size() - 2], u"N3011");
    for (int i : {2998, 2999, 3000, 3009, 3010, 3011})
        EXPECT_EQ(many->OpenStream(n16(i).c_str(), nullptr, ro, 0, s.put()), S_OK) << i;
}

// A storage opened read-only refuses every change to its elements and metadata, and no child can
// be opened with more access than it.
TEST_F(StorageElements, ReadOnlyStoragesAndStreamsRefuseWrites) {
    com_ptr<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"Sub", rw, 0, 0, sub.put()), S_OK);
    write_stream(sub.get(), u"S", {1});
    sub = nullptr;
    // Reopened through the read-only mode after the writable handle was released above.
    ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, ro, nullptr, 0, sub.put()), S_OK);
    com_ptr<IStream> s;
    com_ptr<IStorage> g;
    EXPECT_EQ(sub->CreateStream(u"T", rw, 0, 0, s.put()), STG_E_ACCESSDENIED);
    EXPECT_EQ(sub->CreateStorage(u"T", rw, 0, 0, g.put()), STG_E_ACCESSDENIED);
    EXPECT_EQ(sub->DestroyElement(u"S"), STG_E_ACCESSDENIED);
    EXPECT_EQ(sub->RenameElement(u"S", u"T"), STG_E_ACCESSDENIED);
    EXPECT_EQ(sub->SetClass(CLSID_NULL), STG_E_ACCESSDENIED);
    EXPECT_EQ(sub->SetStateBits(1, 1), STG_E_ACCESSDENIED);
    // No more access below than above.
    EXPECT_EQ(sub->OpenStream(u"S", nullptr, rw, 0, s.put()), STG_E_ACCESSDENIED);
    ASSERT_EQ(sub->OpenStream(u"S", nullptr, ro, 0, s.put()), S_OK);
    ULONG n = 0;
    EXPECT_EQ(s->Write("x", 1, &n), STG_E_ACCESSDENIED);
    // Truncating to zero is refused too; the read below confirms the single byte is intact.
    EXPECT_EQ(s->SetSize(ULARGE_INTEGER{}), STG_E_ACCESSDENIED);
    EXPECT_EQ(read_all(s.get()), std::vector<std::uint8_t>{1});
}

// Class, state bits and times set on a storage show up in Stat, survive a save and reload, and
// stream sizes come through enumeration.
TEST_F(StorageElements, StatClassStateBitsAndTimes) {
    com_ptr<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"Sub", rw, 0, 0, sub.put()), S_OK);
    const CLSID cls = platform::make_guid("8DBC2E38-9A5D-4E17-A6ED-EE89BD247699");
    ASSERT_EQ(sub->SetClass(cls), S_OK);
    // Only bits in the mask are changed: 0xF0 masked by 0x30 leaves 0x30 set, which Stat reports
    // below.
    ASSERT_EQ(sub->SetStateBits(0xF0, 0x30), S_OK);
    // FILETIME is {low, high}; the checks read back ctime low 1 and mtime high 4, and the null
    // access time is passed as not to be set.
    FILETIME c{1, 2}, m{3, 4};
    ASSERT_EQ(root->SetElementTimes(u"Sub", &c, nullptr, &m), S_OK);
    EXPECT_EQ(root->SetElementTimes(u"Nope", &c, nullptr, &m), STG_E_FILENOTFOUND);
    STATSTG st;
    ASSERT_EQ(sub->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(std::u16string(st.pwcsName), u"Sub");
    // The name in STATSTG is allocated for the caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(st.pwcsName);
    EXPECT_EQ(st.type, DWORD(STGTY_STORAGE));
    EXPECT_EQ(st.clsid, cls);
    EXPECT_EQ(st.grfStateBits, 0x30u);
    EXPECT_EQ(st.ctime.dwLowDateTime, 1u);
    EXPECT_EQ(st.mtime.dwHighDateTime, 4u);
    // grfMode reports the mode the storage was created with.
    EXPECT_EQ(st.grfMode, rw);
    // With STATFLAG_NONAME no name is allocated, so nothing needs freeing.
    ASSERT_EQ(sub->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.pwcsName, nullptr);
    sub = nullptr;

    // All of it survives the stored form (stream sizes through enumeration too).
    write_stream(root.get(), u"Bytes", pattern(5000));
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(platform::save_storage_bytes(root.get(), bytes), S_OK);
    com_ptr<IStorage> back;
    ASSERT_EQ(platform::open_memory_storage(bytes.data(), bytes.size(), STGM_READ, back.put()), S_OK);
    ASSERT_EQ(back->OpenStorage(u"Sub", nullptr, ro, nullptr, 0, sub.put()), S_OK);
    ASSERT_EQ(sub->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.clsid, cls);
    EXPECT_EQ(st.grfStateBits, 0x30u);
    EXPECT_EQ(st.mtime.dwLowDateTime, 3u);
    com_ptr<IEnumSTATSTG> en;
    ASSERT_EQ(back->EnumElements(0, nullptr, 0, en.put()), S_OK);
    STATSTG two[3];
    ULONG got = 0;
    // Asking for three when only two exist returns S_FALSE with got set to 2.
    EXPECT_EQ(en->Next(3, two, &got), S_FALSE);
    ASSERT_EQ(got, 2u);
    // Sub (3 units) comes before Bytes (5 units) in stored order.
    EXPECT_EQ(std::u16string(two[0].pwcsName), u"Sub");
    EXPECT_EQ(std::u16string(two[1].pwcsName), u"Bytes");
    EXPECT_EQ(two[1].cbSize.QuadPart, 5000u);
    // Only the entries actually returned own a name to free.
    for (ULONG i = 0; i < got; ++i) CoTaskMemFree(two[i].pwcsName);
    com_ptr<IEnumSTATSTG> clone;
    ASSERT_EQ(en->Reset(), S_OK);
    // Skipping one entry passes Sub; the clone starts at the same place, so its first Next returns
    // Bytes.
    ASSERT_EQ(en->Skip(1), S_OK);
    ASSERT_EQ(en->Clone(clone.put()), S_OK);
    ASSERT_EQ(clone->Next(1, two, nullptr), S_OK);
    EXPECT_EQ(std::u16string(two[0].pwcsName), u"Bytes");
    CoTaskMemFree(two[0].pwcsName);
}

// Rename refuses duplicates, missing sources and open elements; destroying an open storage reverts
// the handles below it.
TEST_F(StorageElements, DestroyRenameAndObjectsLeftOpen) {
    com_ptr<IStorage> a;
    ASSERT_EQ(root->CreateStorage(u"A", rw, 0, 0, a.put()), S_OK);
    com_ptr<IStream> inner;
    // inner stays open inside A, so A counts as open when the rename to Z is tried.
    ASSERT_EQ(a->CreateStream(u"Inner", rw, 0, 0, inner.put()), S_OK);
    write_stream(root.get(), u"B", {1});
    write_stream(root.get(), u"C", {2});
    EXPECT_EQ(root->RenameElement(u"B", u"C"), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->RenameElement(u"Q", u"R"), STG_E_FILENOTFOUND);
    EXPECT_EQ(root->RenameElement(u"A", u"Z"), STG_E_ACCESSDENIED);  // open
    // A rename to a longer name keeps the stream's content, as the read below shows.
    ASSERT_EQ(root->RenameElement(u"B", u"Longer"), S_OK);
    EXPECT_EQ(read_stream(root.get(), u"Longer"), std::vector<std::uint8_t>{1});
    // Destroying an element with open objects below it leaves those objects reverted, not dangling.
    ASSERT_EQ(root->DestroyElement(u"A"), S_OK);
    ULONG n;
    EXPECT_EQ(inner->Write("x", 1, &n), STG_E_REVERTED);
    EXPECT_EQ(a->CreateStream(u"X", rw, 0, 0, inner.put()), STG_E_REVERTED);
    // C (1 unit) comes before Longer (6 units).
    EXPECT_EQ(names(root.get()), (std::vector<std::u16string>{u"C", u"Longer"}));
}

// Short names are held one way and long ones another: every length, renamed across that line in
// both directions, keeps its exact units in memory and through a save and a load.
TEST_F(StorageElements, NamesOfEveryLengthSurviveRenameAndSave) {
    // Builds a len-unit name: the given first unit, 'x' in the middle, and U+00E9 last when len >
    // 1; for example len 3 with 'a' gives "axé".
    auto name_of = [](std::size_t len, char16_t first) {
        std::u16string n(len, u'x');
        n[0] = first;
        if (len > 1) n[len - 1] = u'\x00E9';
        return n;
    };
    std::vector<std::u16string> expected;
    for (std::size_t len = 1; len <= 31; ++len) {
        // before has len units and after has 32 - len, so len 1 becomes a 31-unit name and len 31
        // a 1-unit name, and the afters cover every length 1 to 31 once.
        const std::u16string before = name_of(len, u'a'), after = name_of(32 - len, u'b');
        // The single content byte is the original length, so each stream can be matched after its
        // rename.
        write_stream(root.get(), before.c_str(), {static_cast<std::uint8_t>(len)});
        ASSERT_EQ(root->RenameElement(before.c_str(), after.c_str()), S_OK) << len;
        expected.push_back(after);
    }
    // Expected list put in stored order: shorter first, then compare_nocase.
    std::sort(expected.begin(), expected.end(), [](const std::u16string& a, const std::u16string& b) {
        return a.size() < b.size() || (a.size() == b.size() && platform::compare_nocase(a, b) < 0);
    });
    EXPECT_EQ(names(root.get()), expected);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(platform::save_storage_bytes(root.get(), bytes), S_OK);
    com_ptr<IStorage> back;
    ASSERT_EQ(platform::open_memory_storage(bytes.data(), bytes.size(), STGM_READ, back.put()), S_OK);
    EXPECT_EQ(names(back.get()), expected);
    // Each renamed stream is looked up by its after-name and must still hold its original length
    // byte.
    for (std::size_t len = 1; len <= 31; ++len)
        EXPECT_EQ(read_stream(back.get(), name_of(32 - len, u'b').c_str()),
                  std::vector<std::uint8_t>{static_cast<std::uint8_t>(len)});
}

// CopyTo with and without exclusions, its refusal to copy into itself or below itself, and
// MoveElementTo in move and copy modes.
TEST_F(StorageElements, CopyToAndMoveElementTo) {
    com_ptr<IStorage> a, b;
    ASSERT_EQ(root->CreateStorage(u"A", rw, 0, 0, a.put()), S_OK);
    ASSERT_EQ(a->SetClass(platform::make_guid("C3E60DB7-46EF-4633-969D-BBCA6796AE1F")), S_OK);
    ASSERT_EQ(a->CreateStorage(u"B", rw, 0, 0, b.put()), S_OK);
    write_stream(b.get(), u"Big", pattern(9000));
    write_stream(a.get(), u"Small", pattern(10));
    // B is released here; it is opened again later, and it must be closed before it is moved.
    b = nullptr;
    // Into another storage, with a deep chain to show no recursion limits.
    com_ptr<IStorage> deep = a;
    // Builds a 2000-level chain of storages all named D; reassigning deep releases the previous
    // level, and the chain itself stays in a.
    for (int i = 0; i < 2000; ++i) {
        com_ptr<IStorage> next;
        ASSERT_EQ(deep->CreateStorage(u"D", rw, 0, 0, next.put()), S_OK);
        deep = next;
    }
    deep = nullptr;
    com_ptr<IStorage> other;
    ASSERT_EQ(platform::create_memory_storage(other.put()), S_OK);
    // With no exclusions everything is copied, and the dumps of source and copy are expected to
    // match.
    ASSERT_EQ(a->CopyTo(0, nullptr, nullptr, other.get()), S_OK);
    std::string da = dump(a.get()), dother = dump(other.get());
    EXPECT_TRUE(dother == da);
    // Exclusions: names at the top, and whole element kinds.
    com_ptr<IStorage> partial;
    ASSERT_EQ(platform::create_memory_storage(partial.put()), S_OK);
    OLECHAR small_name[] = u"Small";
    // The exclusion list is a null-terminated array of names; leaving out Small keeps only B and
    // D.
    OLECHAR* snb[] = {small_name, nullptr};
    ASSERT_EQ(a->CopyTo(0, nullptr, snb, partial.get()), S_OK);
    EXPECT_EQ(names(partial.get()), (std::vector<std::u16string>{u"B", u"D"}));
    // A fresh destination, so the second exclusion is checked on an empty storage.
    ASSERT_EQ(platform::create_memory_storage(partial.put()), S_OK);
    IID no_storages = uuidof<IStorage>();
    // Excluding the IStorage interface id skips every substorage, leaving only the stream Small.
    ASSERT_EQ(a->CopyTo(1, &no_storages, nullptr, partial.get()), S_OK);
    EXPECT_EQ(names(partial.get()), std::vector<std::u16string>{u"Small"});
    // Not into itself or below itself.
    com_ptr<IStorage> below;
    ASSERT_EQ(a->OpenStorage(u"B", nullptr, rw, nullptr, 0, below.put()), S_OK);
    // The destination lies inside the source, so the copy is refused; the same happens when it is
    // the source itself.
    EXPECT_EQ(a->CopyTo(0, nullptr, nullptr, below.get()), STG_E_ACCESSDENIED);
    EXPECT_EQ(a->CopyTo(0, nullptr, nullptr, a.get()), STG_E_ACCESSDENIED);
    // B must be closed before it is moved below.
    below = nullptr;

    // Move a storage to the root under a new name; copy a stream.
    ASSERT_EQ(a->MoveElementTo(u"B", root.get(), u"Moved", STGMOVE_MOVE), S_OK);
    ASSERT_EQ(a->MoveElementTo(u"Small", root.get(), u"Copied", STGMOVE_COPY), S_OK);
    EXPECT_EQ(names(a.get()), (std::vector<std::u16string>{u"D", u"Small"}));
    EXPECT_EQ(read_stream(root.get(), u"Copied"), pattern(10));
    com_ptr<IStorage> moved;
    ASSERT_EQ(root->OpenStorage(u"Moved", nullptr, ro, nullptr, 0, moved.put()), S_OK);
    EXPECT_EQ(read_stream(moved.get(), u"Big"), pattern(9000));
    // A missing source name fails with STG_E_FILENOTFOUND.
    EXPECT_EQ(a->MoveElementTo(u"Gone", root.get(), u"X", STGMOVE_MOVE), STG_E_FILENOTFOUND);
}

// A move that would carry the pointer past the largest signed 64-bit offset fails and leaves
// it where it was (the sum must not overflow on the way: the sanitizer build checks that).
TEST_F(StorageElements, SeekPastTheLargestPositionFailsWithoutMoving) {
    constexpr LONGLONG largest = 0x7FFFFFFFFFFFFFFFLL;
    com_ptr<IStream> s;
    ASSERT_EQ(root->CreateStream(u"S", rw, 0, 0, s.put()), S_OK);
    ASSERT_EQ(s->Write("1234", 4, nullptr), S_OK);
    // A case sets start with STREAM_SEEK_SET, applies move from origin, then expects hr and the
    // position landed on.
    struct Case {
        LONGLONG start;
        LONGLONG move;
        DWORD origin;
        HRESULT hr;
        ULONGLONG landed;
    } cases[] = {
        {largest, 1, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, ULONGLONG(largest)},
        {largest, largest, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, ULONGLONG(largest)},
        {2, largest, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 2},
        {2, largest - 4, STREAM_SEEK_END, S_OK, ULONGLONG(largest)},
        {largest, -largest, STREAM_SEEK_CUR, S_OK, 0},
    };
    // Cases: largest+1 and largest+largest overflow and stay at largest; end (4) + largest
    // overflows and stays at 2; 4 + (largest-4) lands exactly on largest; largest - largest lands
    // on 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " move " << c.move << " origin " << c.origin);
        LARGE_INTEGER start, move;
        start.QuadPart = c.start;
        move.QuadPart = c.move;
        // Setting a position far past the 4-byte end is allowed.
        ASSERT_EQ(s->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
        EXPECT_EQ(s->Seek(move, c.origin, nullptr), c.hr);
        ULARGE_INTEGER pos{};
        // A zero move from the current position reads the position back without changing it.
        ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos), S_OK);
        EXPECT_EQ(pos.QuadPart, c.landed);
    }
}

// Covers read and write past the end, failed seeks, SetSize, clones that share bytes, and stream
// CopyTo, including onto a clone of itself.
TEST_F(StorageElements, StreamReadWriteSeekSizeCloneCopy) {
    com_ptr<IStream> s;
    ASSERT_EQ(root->CreateStream(u"S", rw, 0, 0, s.put()), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Write("hello world", 11, &n), S_OK);
    EXPECT_EQ(n, 11u);
    LARGE_INTEGER off;
    ULARGE_INTEGER pos;
    off.QuadPart = -5;
    // End is 11, so -5 lands on 6.
    ASSERT_EQ(s->Seek(off, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 6u);
    char buf[32] = {};
    // Reading past the end succeeds with fewer bytes.
    ASSERT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::string(buf, n), "world");
    // At the end a read still returns S_OK, with zero bytes.
    ASSERT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(n, 0u);
    off.QuadPart = -100;
    // 11 - 100 would be negative, so the seek fails.
    EXPECT_EQ(s->Seek(off, STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
    // Writing past the end fills the gap with zeros.
    off.QuadPart = 14;
    // Position 14 lies 3 bytes past the end at 11, so the write leaves bytes 11 to 13 zero and
    // makes the size 15.
    ASSERT_EQ(s->Seek(off, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write("!", 1, &n), S_OK);
    std::vector<std::uint8_t> want{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', 0, 0, 0, '!'};
    EXPECT_EQ(read_all(s.get()), want);
    ULARGE_INTEGER size;
    size.QuadPart = 5;
    // Truncates to "hello".
    ASSERT_EQ(s->SetSize(size), S_OK);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 5u);
    EXPECT_EQ(st.type, DWORD(STGTY_STREAM));
    // A clone shares the bytes and starts at the same position, then moves on its own.
    off.QuadPart = 1;
    ASSERT_EQ(s->Seek(off, STREAM_SEEK_SET, nullptr), S_OK);
    com_ptr<IStream> c;
    // The clone starts at position 1 like s; each read below moves only its own stream, so both
    // return "el".
    ASSERT_EQ(s->Clone(c.put()), S_OK);
    ASSERT_EQ(c->Read(buf, 2, &n), S_OK);
    EXPECT_EQ(std::string(buf, 2), "el");
    ASSERT_EQ(s->Read(buf, 2, &n), S_OK);
    EXPECT_EQ(std::string(buf, 2), "el");
    // CopyTo onto another stream, counted; onto a clone of itself too.
    com_ptr<IStream> t;
    ASSERT_EQ(root->CreateStream(u"T", rw, 0, 0, t.put()), S_OK);
    ULARGE_INTEGER cb, r, w;
    cb.QuadPart = 100;
    ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    // Asks for 100 bytes, but only 5 exist from position 0, so 5 are read and 5 written.
    ASSERT_EQ(s->CopyTo(t.get(), cb, &r, &w), S_OK);
    EXPECT_EQ(r.QuadPart, 5u);
    EXPECT_EQ(w.QuadPart, 5u);
    EXPECT_EQ(read_all(t.get()), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    // c shares s's bytes; positioned at the end (5), it receives a copy of the first 5 bytes,
    // doubling the stream to 10.
    ASSERT_EQ(c->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, nullptr), S_OK);
    cb.QuadPart = 5;
    ASSERT_EQ(s->CopyTo(c.get(), cb, &r, &w), S_OK);
    EXPECT_EQ(read_all(s.get()).size(), 10u);
    // Commit with default flags succeeds on this stream.
    EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
}

// Streams' bytes held in memory share their room: a stream read and closed gives its room back,
// a growing stream moves to a bigger one, a destroyed stream frees its own. Random work on many
// small streams, some held open across it and all checked against a model, shows that no room
// is handed out twice and no bytes are lost on the way.
TEST_F(StorageElements, StreamsKeepTheirBytesWhileRoomIsReused) {
    constexpr int count = 48;
    std::mt19937 rng(20261213);
    // Returns 0 to n-1 from the shared generator.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto name = [](int i) { return platform::utf8_to_utf16("S" + std::to_string(i)); };
    // model holds the expected bytes of each stream and is updated with every change made.
    std::vector<std::vector<std::uint8_t>> model(count);
    for (int i = 0; i < count; ++i) {
        // Starting sizes are 0 to 299 bytes.
        model[i] = pattern(static_cast<std::size_t>(pick(300)), static_cast<unsigned>(i));
        write_stream(root.get(), name(i).c_str(), model[i]);
    }
    std::vector<std::uint8_t> bytes;
    com_ptr<IStorage> stg;
    // Streams kept open across steps; an empty slot means closed.
    std::vector<com_ptr<IStream>> held(count);
    // Held handles belong to the current tree and are dropped before it is saved and replaced; the
    // first call saves root, later ones save the loaded tree.
    auto reopen = [&] {
        for (auto& h : held) h = nullptr;
        ASSERT_EQ(platform::save_storage_bytes(stg ? stg.get() : root.get(), bytes), S_OK);
        stg = nullptr;
        ASSERT_EQ(platform::open_memory_storage(bytes.data(), bytes.size(), STGM_READWRITE, stg.put()), S_OK);
    };
    // Reuses a held handle when there is one, because a second open of the same stream would be
    // refused; otherwise it opens a temporary one.
    auto stream = [&](int i) {
        if (held[i]) return held[i];
        com_ptr<IStream> s;
        EXPECT_EQ(stg->OpenStream(name(i).c_str(), nullptr, rw, 0, s.put()), S_OK);
        return s;
    };
    // All random work runs on a tree loaded from saved bytes.
    reopen();
    // Stops at the first failure so that one fault does not cascade into thousands of messages.
    for (int step = 0; step < 3000 && !HasFailure(); ++step) {
        const int i = pick(count);
        // pick(7) chooses: 0 toggles holding, 1 and 2 check contents, 3 appends, 4 resizes, 5
        // destroys and recreates, 6 may reload.
        switch (pick(7)) {
        case 0:  // hold it open (its bytes stay in memory), or let it go
            if (held[i]) held[i] = nullptr;
            else held[i] = stream(i);
            break;
        case 1:
        case 2: EXPECT_EQ(read_all(stream(i).get()), model[i]) << "S" << i << " at step " << step; break;
        case 3: {  // append, crossing the mini-stream cutoff now and then
            // Appends 0 to 699 bytes, sometimes carrying a small stream past the cutoff.
            auto more = pattern(static_cast<std::size_t>(pick(700)), static_cast<unsigned>(step));
            auto s = stream(i);
            ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, nullptr), S_OK);
            ULONG n = 0;
            // An empty append skips the write; adding nothing to the model keeps it in step.
            if (!more.empty()) {
                ASSERT_EQ(s->Write(more.data(), static_cast<ULONG>(more.size()), &n), S_OK);
            }
            model[i].insert(model[i].end(), more.begin(), more.end());
            break;
        }
        case 4: {
            ULARGE_INTEGER to;
            // New size 0 to 4999; growing pads with zeros, which the model mirrors with resize(…,
            // 0).
            to.QuadPart = static_cast<ULONGLONG>(pick(5000));
            ASSERT_EQ(stream(i)->SetSize(to), S_OK);
            model[i].resize(static_cast<std::size_t>(to.QuadPart), 0);
            break;
        }
        case 5:  // destroyed and made again
            // The held handle is dropped first, since destroying an open stream would leave that
            // handle reverted for later steps.
            held[i] = nullptr;
            ASSERT_EQ(stg->DestroyElement(name(i).c_str()), S_OK);
            model[i] = pattern(static_cast<std::size_t>(pick(200)), static_cast<unsigned>(step + count));
            write_stream(stg.get(), name(i).c_str(), model[i]);
            break;
        default:
            // Reloads on about one in eight of the picks that land here.
            if (pick(8) == 0) reopen();
        }
    }
    // A final reload, so every stream is checked from the stored form.
    reopen();
    for (int i = 0; i < count; ++i) EXPECT_EQ(read_stream(stg.get(), name(i).c_str()), model[i]) << "S" << i;
}

// Documents on different threads share the process's kept memory for large trees: each builds,
// saves and reopens a tree big enough to take its node blocks and stream room from it, while the
// others do the same, and every stream reads back as written.
TEST(StorageThreads, DocumentsOnManyThreadsShareTheKeptMemory) {
    // 4 threads, 3 rounds each, 3000 streams per round.
    constexpr int threads = 4, rounds = 3, streams = 3000;
    std::vector<std::thread> workers;
    // Each thread writes only its own slot, and the slots are read after join.
    std::vector<int> mismatches(threads, 0), failures(threads, 0);
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, so each worker keeps its own index.
        workers.emplace_back([t, &mismatches, &failures] {
            for (int round = 0; round < rounds; ++round) {
                com_ptr<IStorage> stg;
                if (FAILED(platform::create_memory_storage(stg.put()))) {
                    ++failures[t];
                    continue;
                }
                auto name = [](int i) { return platform::utf8_to_utf16("S" + std::to_string(i)); };
                auto bytes_of = [&](int i) {
                    // Sizes are 40 to 239 bytes; the seed differs for each thread, round and
                    // stream, so a swapped or mixed-up stream shows as a mismatch.
                    return pattern(static_cast<std::size_t>(40 + i % 200),
                                   static_cast<unsigned>(t * 100000 + round * 10000 + i));
                };
                for (int i = 0; i < streams; ++i) {
                    com_ptr<IStream> s;
                    const auto b = bytes_of(i);
                    ULONG n = 0;
                    if (FAILED(stg->CreateStream(name(i).c_str(), rw, 0, 0, s.put())) ||
                        FAILED(s->Write(b.data(), static_cast<ULONG>(b.size()), &n)))
                        ++failures[t];
                }
                std::vector<std::uint8_t> saved;
                com_ptr<IStorage> back;
                if (FAILED(platform::save_storage_bytes(stg.get(), saved)) ||
                    FAILED(platform::open_memory_storage(saved.data(), saved.size(), STGM_READ, back.put()))) {
                    ++failures[t];
                    continue;
                }
                // The written tree is released once its saved copy is open, so the reads depend
                // only on the reloaded tree.
                stg = nullptr;
                for (int i = 0; i < streams; ++i) {
                    com_ptr<IStream> s;
                    // 300 is more than the largest stream (239), so one Read returns the whole
                    // stream and got is cut to n.
                    std::vector<std::uint8_t> got(300);
                    ULONG n = 0;
                    if (FAILED(back->OpenStream(name(i).c_str(), nullptr, ro, 0, s.put())) ||
                        FAILED(s->Read(got.data(), static_cast<ULONG>(got.size()), &n))) {
                        ++failures[t];
                        continue;
                    }
                    got.resize(n);
                    if (got != bytes_of(i)) ++mismatches[t];
                }
            }
        });
    }
    // Every worker must finish before the counters are read.
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

TEST_F(StorageElements, SizesAroundTheCutoffSurviveBothVersions) {
    // The same sizes are run with 512- and 4096-byte sectors.
    for (unsigned sector : {512u, 4096u}) {
        com_ptr<IStorage> stg;
        ASSERT_EQ(platform::create_memory_storage(stg.put(), sector), S_OK);
        // Crossing the cutoff in both directions moves a stream between the mini stream and sectors.
        const std::size_t sizes[] = {0, 1, 63, 64, 65, 4095, 4096, 4097, 8 << 20};
        for (std::size_t sz : sizes)
            write_stream(stg.get(), platform::utf8_to_utf16("S" + std::to_string(sz)).c_str(),
                         pattern(sz, unsigned(sz)));
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(platform::save_storage_bytes(stg.get(), bytes), S_OK);
        com_ptr<IStorage> back;
        ASSERT_EQ(platform::open_memory_storage(bytes.data(), bytes.size(), STGM_READWRITE, back.put()), S_OK);
        for (std::size_t sz : sizes)
            EXPECT_EQ(read_stream(back.get(), platform::utf8_to_utf16("S" + std::to_string(sz)).c_str()),
                      pattern(sz, unsigned(sz)))
                << sz << " in " << sector;
        // Resize across the cutoff, then store again.
        com_ptr<IStream> s;
        // Shrinks a 4097-byte stream to 100 bytes, crossing the cutoff downward.
        ASSERT_EQ(back->OpenStream(u"S4097", nullptr, rw, 0, s.put()), S_OK);
        ULARGE_INTEGER to;
        to.QuadPart = 100;
        ASSERT_EQ(s->SetSize(to), S_OK);
        s = nullptr;
        ASSERT_EQ(back->OpenStream(u"S63", nullptr, rw, 0, s.put()), S_OK);
        // Grows a 63-byte stream to 5000 bytes, crossing it upward.
        to.QuadPart = 5000;
        ASSERT_EQ(s->SetSize(to), S_OK);
        s = nullptr;
        ASSERT_EQ(platform::save_storage_bytes(back.get(), bytes), S_OK);
        com_ptr<IStorage> again;
        ASSERT_EQ(platform::open_memory_storage(bytes.data(), bytes.size(), STGM_READ, again.put()), S_OK);
        // Expected: the first 100 bytes of the original pattern.
        auto small = pattern(4097, 4097);
        small.resize(100);
        EXPECT_EQ(read_stream(again.get(), u"S4097"), small);
        // Expected: the original 63 bytes followed by zeros up to 5000.
        auto grown = pattern(63, 63);
        grown.resize(5000);
        EXPECT_EQ(read_stream(again.get(), u"S63"), grown);
        // The large stream was not touched and must come through the second save unchanged.
        EXPECT_EQ(read_stream(again.get(), u"S8388608"), pattern(8 << 20, 8 << 20));
    }
}

}  // namespace
