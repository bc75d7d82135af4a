// The stored form: written directories are red-black trees in the stored order, large files
// use the DIFAT, and damaged files fail with an error (never a crash, hang or huge allocation).
#include <algorithm>
#include <functional>
#include <random>

#include "storage_test_util.h"

namespace {

using namespace storage_test;
using bytes_t = std::vector<std::uint8_t>;

// Reads a little-endian 32-bit value. The top byte is widened to uint32 before its shift, because
// a byte promoted to int and shifted left by 24 overflows int when its high bit is set.
std::uint32_t get32(const bytes_t& b, std::size_t off) {
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (std::uint32_t(b[off + 3]) << 24);
}
// Writes v little-endian into the four bytes at off; like set16 it never grows the buffer, so off
// must already lie inside it.
void set32(bytes_t& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void set16(bytes_t& b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A small reader of the raw layout, independent of the one under test, for files that are sound.
struct raw_file {
    // The whole file image, which the damage tests edit in place.
    bytes_t b;
    unsigned ssz;
    // The sector size comes from the 16-bit shift at header offset 30: a shift of 9 gives 512
    // bytes, 12 gives 4096.
    explicit raw_file(bytes_t bytes) : b(std::move(bytes)), ssz(1u << (b[30] | (b[31] << 8))) {}
    // Sector s begins one sector in, because the header fills the first sector-sized slot: with
    // 512-byte sectors, sector 0 sits at byte 512 and sector 3 at 2048.
    std::size_t sector(std::uint32_t s) const { return (std::size_t(s) + 1) * ssz; }
    // The header's list of FAT sector numbers starts at byte 76; 109 entries of 4 bytes fill it to
    // byte 512.
    std::uint32_t fat_sector(std::uint32_t k) const { return get32(b, 76 + 4 * k); }  // first 109 only
    // Each FAT sector holds ssz/4 entries, so the entry for s is slot s%(ssz/4) of FAT sector
    // s/(ssz/4); with 512-byte sectors, s = 300 is slot 44 of the third FAT sector.
    std::size_t fat_entry(std::uint32_t s) const { return sector(fat_sector(s / (ssz / 4))) + 4 * (s % (ssz / 4)); }
    std::uint32_t fat(std::uint32_t s) const { return get32(b, fat_entry(s)); }
    // The mini FAT starts at the sector named at header offset 60 and is followed through the FAT
    // for m/(ssz/4) hops.
    std::size_t minifat_entry(std::uint32_t m) const {
        std::uint32_t s = get32(b, 60);
        for (std::uint32_t k = 0; k < m / (ssz / 4); ++k) s = fat(s);
        return sector(s) + 4 * (m % (ssz / 4));
    }
    // Entries are 128 bytes, ssz/128 to a sector (4 for 512-byte sectors); the directory chain
    // from header offset 48 is walked i/(ssz/128) times, so entry 9 is slot 1 of the third
    // directory sector.
    std::size_t entry(std::uint32_t i) const {
        std::uint32_t s = get32(b, 48);
        for (std::uint32_t k = 0; k < i / (ssz / 128); ++k) s = fat(s);
        return sector(s) + 128 * (i % (ssz / 128));
    }
    // Counts every slot in the directory chain, used or not, up to the end-of-chain mark
    // 0xFFFFFFFE.
    std::uint32_t entry_count() const {
        std::uint32_t n = 0;
        for (std::uint32_t s = get32(b, 48); s != 0xFFFFFFFEu; s = fat(s)) n += ssz / 128;
        return n;
    }
    std::u16string name(std::uint32_t i) const {
        std::size_t e = entry(i);
        // The length at bytes 64–65 is in bytes and counts the terminator; halving it and stopping
        // one short drops the terminator, so a stored length of 8 yields the three units of "Big".
        unsigned len = (b[e + 64] | (b[e + 65] << 8)) / 2;
        std::u16string r;
        for (unsigned k = 0; k + 1 < len; ++k) r += char16_t(b[e + 2 * k] | (b[e + 2 * k + 1] << 8));
        return r;
    }
    // Linear search over used entries (type byte at 66 nonzero). On a miss it records a test
    // failure and returns 0, the root's index, so the caller goes on instead of stopping.
    std::uint32_t find(const std::u16string& n) const {
        for (std::uint32_t i = 0; i < entry_count(); ++i)
            if (b[entry(i) + 66] != 0 && name(i) == n) return i;
        ADD_FAILURE() << "no entry " << platform::utf16_to_utf8(n);
        return 0;
    }
    std::uint32_t link(std::uint32_t i, unsigned field) const { return get32(b, entry(i) + field); }
};
// Offsets within a 128-byte directory entry: left and right sibling, child, first sector, and the
// low 32 bits of the stream size. The type byte is at 66 and the colour byte at 67.
constexpr unsigned LEFT = 68, RIGHT = 72, CHILD = 76, START = 116, SIZE = 120;

// Checks the sibling tree below storage entry `parent`: names in order, no red node with a red
// child, the same number of black nodes on every path. Returns the number of siblings.
std::size_t check_red_black(const raw_file& f, std::uint32_t parent) {
    std::vector<std::u16string> in_order;
    // Stays -1 until the first null link is reached; every later null link must match it.
    int black_height = -1;
    // In-order walk with an explicit stack, tracking black counts along the path.
    std::vector<std::pair<std::uint32_t, int>> path;
    // The walk starts at the parent's child link, the root of its sibling tree; 0xFFFFFFFF means
    // no link.
    std::uint32_t cur = f.link(parent, CHILD);
    int blacks = 0;
    // A missing link counts as black, as leaves do; colour byte 0 means red.
    auto is_red = [&](std::uint32_t i) { return i != 0xFFFFFFFFu && f.b[f.entry(i) + 67] == 0; };
    while (cur != 0xFFFFFFFFu || !path.empty()) {
        while (cur != 0xFFFFFFFFu) {
            // b2 is the number of black nodes from the tree root down to cur, counting cur itself.
            int b2 = blacks + (is_red(cur) ? 0 : 1);
            if (is_red(cur)) {
                EXPECT_FALSE(is_red(f.link(cur, LEFT)) || is_red(f.link(cur, RIGHT))) << "red node with a red child";
            }
            // Each null link ends a root-to-leaf path, so its black count is compared with the
            // first one seen.
            for (unsigned side : {LEFT, RIGHT})
                if (f.link(cur, side) == 0xFFFFFFFFu) {
                    if (black_height < 0) black_height = b2;
                    EXPECT_EQ(b2, black_height) << "unequal black heights";
                }
            // Each stacked node keeps its own black count, so that after its left subtree the walk
            // resumes on the right from that node's count, not from the deepest node visited.
            path.emplace_back(cur, b2);
            blacks = b2;
            cur = f.link(cur, LEFT);
        }
        // Takes the next node in order, records its name and continues into its right subtree.
        auto [node, b2] = path.back();
        path.pop_back();
        in_order.push_back(f.name(node));
        cur = f.link(node, RIGHT);
        blacks = b2;
    }
    EXPECT_FALSE(is_red(f.link(parent, CHILD))) << "red root";
    for (std::size_t i = 1; i < in_order.size(); ++i) {
        const auto& a = in_order[i - 1];
        const auto& b = in_order[i];
        // The stored order: shorter names first, equal lengths compared without case, so "S9"
        // precedes "S10".
        EXPECT_TRUE(a.size() < b.size() || (a.size() == b.size() && platform::compare_nocase(a, b) < 0))
            << platform::utf16_to_utf8(a) << " before " << platform::utf16_to_utf8(b);
    }
    return in_order.size();
}

TEST(StorageFormat, WrittenSiblingTreesAreRedBlackInStoredOrder) {
    // Both sector sizes are covered, which hold 4 and 32 directory entries per sector.
    for (unsigned sector : {512u, 4096u}) {
        com_ptr<IStorage> stg;
        ASSERT_EQ(platform::create_memory_storage(stg.put(), sector), S_OK);
        std::vector<int> ids(1500);
        for (int i = 0; i < 1500; ++i) ids[i] = i;
        // The fixed seed makes the insertion order shuffled yet the same on every run.
        std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
        for (int i : ids) write_stream(stg.get(), platform::utf8_to_utf16("Setting" + std::to_string(i)).c_str(), {});
        // Destroys Setting0, Setting7, … Setting1498: 215 names, leaving 1285.
        for (int i = 0; i < 1500; i += 7)
            ASSERT_EQ(stg->DestroyElement(platform::utf8_to_utf16("Setting" + std::to_string(i)).c_str()), S_OK);
        // Every count from 1 to 40 in small storages, to cover each shape of the balanced tree.
        for (int n = 1; n <= 40; ++n) {
            com_ptr<IStorage> sub;
            ASSERT_EQ(stg->CreateStorage(platform::utf8_to_utf16("S" + std::to_string(n)).c_str(), rw, 0, 0, sub.put()),
                      S_OK);
            for (int k = 0; k < n; ++k)
                write_stream(sub.get(), platform::utf8_to_utf16("x" + std::to_string(k)).c_str(), {});
        }
        bytes_t bytes;
        ASSERT_EQ(platform::save_storage_bytes(stg.get(), bytes), S_OK);
        raw_file f(bytes);
        // Root children: 1500 − 215 = 1285 streams plus the 40 storages S1–S40, 1325 in all.
        EXPECT_EQ(check_red_black(f, 0), 1500u - 215u + 40u);
        for (int n = 1; n <= 40; ++n)
            EXPECT_EQ(check_red_black(f, f.find(platform::utf8_to_utf16("S" + std::to_string(n)))), std::size_t(n));
    }
    // A degenerate chain read from another writer is written back balanced.
    com_ptr<IStorage> chain;
    std::u16string path = platform::utf8_to_utf16(std::string(VS_SHARED_DATA_DIR) + "/chain-2000-v4.cfb");
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, chain.put()), S_OK);
    com_ptr<IStorage> copy;
    ASSERT_EQ(platform::create_memory_storage(copy.put(), 4096), S_OK);
    // Copying into a fresh memory storage makes the writer under test build every tree anew before
    // saving.
    ASSERT_EQ(chain->CopyTo(0, nullptr, nullptr, copy.get()), S_OK);
    bytes_t bytes;
    ASSERT_EQ(platform::save_storage_bytes(copy.get(), bytes), S_OK);
    raw_file f(bytes);
    EXPECT_EQ(check_red_black(f, f.find(u"Items")), 2000u);
}

TEST(StorageFormat, LargeFilesListFatSectorsInTheDifat) {
    com_ptr<IStorage> stg;
    ASSERT_EQ(platform::create_memory_storage(stg.put(), 512), S_OK);
    // 8 MiB in 512-byte sectors is 16384 data sectors; at 128 entries per FAT sector that needs at
    // least 128 FAT sectors, more than the 109 the header can list, so header offsets 44 and 72
    // must show the overflow.
    write_stream(stg.get(), u"Large", pattern(8 << 20));
    bytes_t bytes;
    ASSERT_EQ(platform::save_storage_bytes(stg.get(), bytes), S_OK);
    EXPECT_GT(get32(bytes, 44), 109u);  // FAT sectors
    EXPECT_GE(get32(bytes, 72), 1u);    // DIFAT sectors
    com_ptr<IStorage> back;
    // Reading back shows the reader follows the DIFAT to the FAT sectors beyond the header's 109.
    ASSERT_EQ(platform::open_memory_storage(bytes.data(), bytes.size(), STGM_READ, back.put()), S_OK);
    EXPECT_TRUE(read_stream(back.get(), u"Large") == pattern(8 << 20));
}

// Another writer's sibling tree need not be in the stored order: the names are read as they
// stand, every one is found, enumeration follows the order, and the tree takes new elements
// and losses and is written back balanced.
TEST(StorageFormat, SiblingTreeOutOfOrderIsReadByName) {
    com_ptr<IStorage> stg;
    ASSERT_EQ(platform::create_memory_storage(stg.put(), 512), S_OK);
    constexpr int count = 30;
    // For i from 0 to 49 this gives S10 to S59, all three characters long, so renaming an entry in
    // place never changes its stored name length.
    auto name_of = [](int i) { return platform::utf8_to_utf16("S" + std::to_string(10 + i)); };
    for (int i = 0; i < count; ++i) write_stream(stg.get(), name_of(i).c_str(), pattern(count));
    bytes_t bytes;
    ASSERT_EQ(platform::save_storage_bytes(stg.get(), bytes), S_OK);
    // Give the entries the same names in a shuffled order, each stream's size the number of its
    // new name (every one still within its one mini sector), so that a name found at the wrong
    // entry shows.
    raw_file f(bytes);
    std::vector<int> names(count);
    for (int i = 0; i < count; ++i) names[i] = i;
    std::shuffle(names.begin(), names.end(), std::mt19937(11));
    std::vector<std::size_t> entries;
    // All entry offsets are taken before any renaming, since once some names are rewritten a
    // search by name could land on an entry already renamed.
    for (int i = 0; i < count; ++i) entries.push_back(f.entry(f.find(name_of(i))));
    for (int i = 0; i < count; ++i) {
        const std::size_t e = entries[i];
        const std::u16string n = name_of(names[i]);
        for (std::size_t k = 0; k < n.size(); ++k) set16(f.b, e + 2 * k, n[k]);
        // The low size byte becomes the new name's number, 0 to 29, no more than the 30 bytes
        // written, so the data still fits the mini sectors the entry already owns.
        f.b[e + 120] = static_cast<std::uint8_t>(names[i]);
    }
    com_ptr<IStorage> back;
    ASSERT_EQ(platform::open_memory_storage(f.b.data(), f.b.size(), STGM_READ, back.put()), S_OK);
    for (int i = 0; i < count; ++i) {
        com_ptr<IStream> s;
        ASSERT_EQ(back->OpenStream(name_of(i).c_str(), nullptr, ro, 0, s.put()), S_OK) << i;
        STATSTG st;
        ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
        // The stream named S(10+i) must report size i, which shows the lookup reached the entry
        // renamed to it and not the one at its former place.
        EXPECT_EQ(st.cbSize.QuadPart, std::uint64_t(i)) << "S" << 10 + i;
    }
    com_ptr<IEnumSTATSTG> en;
    ASSERT_EQ(back->EnumElements(0, nullptr, 0, en.put()), S_OK);
    STATSTG st;
    // Enumeration must yield S10 to S39 in stored order, though the tree links still follow the
    // old placement.
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(en->Next(1, &st, nullptr), S_OK);
        EXPECT_EQ(std::u16string(st.pwcsName), name_of(i));
        CoTaskMemFree(st.pwcsName);
    }
    // The tree read is a sound red-black tree: it takes changes and is written back balanced.
    com_ptr<IStorage> copy;
    ASSERT_EQ(platform::create_memory_storage(copy.put(), 512), S_OK);
    ASSERT_EQ(back->CopyTo(0, nullptr, nullptr, copy.get()), S_OK);
    for (int i = count; i < count + 20; ++i) write_stream(copy.get(), name_of(i).c_str(), {1});
    // Destroys i = 0, 3, … 48: 17 of the 50 names.
    for (int i = 0; i < count + 20; i += 3) ASSERT_EQ(copy->DestroyElement(name_of(i).c_str()), S_OK);
    bytes_t out;
    ASSERT_EQ(platform::save_storage_bytes(copy.get(), out), S_OK);
    // 50 − (52/3 = 17) leaves 33 siblings.
    EXPECT_EQ(check_red_black(raw_file(out), 0), std::size_t(count + 20 - (count + 20 + 2) / 3));
}

// The base of the damage table: v3, a large stream, two mini streams, a sub-storage.
bytes_t sound_file() {
    com_ptr<IStorage> stg;
    EXPECT_EQ(platform::create_memory_storage(stg.put(), 512), S_OK);
    // The 5000-byte stream lands in regular sectors; the 100- and 10-byte ones land in the mini
    // stream.
    write_stream(stg.get(), u"Big", pattern(5000));
    write_stream(stg.get(), u"Small", pattern(100));
    com_ptr<IStorage> sub;
    EXPECT_EQ(stg->CreateStorage(u"Sub", rw, 0, 0, sub.put()), S_OK);
    write_stream(sub.get(), u"Inner", pattern(10));
    sub = nullptr;
    bytes_t bytes;
    EXPECT_EQ(platform::save_storage_bytes(stg.get(), bytes), S_OK);
    return bytes;
}

// Opens and reads everything; the first failure, or S_OK.
HRESULT open_and_read(const bytes_t& b) {
    com_ptr<IStorage> stg;
    RETURN_IF_FAILED(platform::open_memory_storage(b.data(), b.size(), STGM_READ, stg.put()));
    // Depth-first over storages with a work stack instead of recursion.
    std::vector<com_ptr<IStorage>> work{stg};
    while (!work.empty()) {
        com_ptr<IStorage> s = work.back();
        work.pop_back();
        com_ptr<IEnumSTATSTG> en;
        RETURN_IF_FAILED(s->EnumElements(0, nullptr, 0, en.put()));
        STATSTG st;
        while (en->Next(1, &st, nullptr) == S_OK) {
            std::u16string name(st.pwcsName);
            CoTaskMemFree(st.pwcsName);
            if (st.type == STGTY_STREAM) {
                com_ptr<IStream> stm;
                RETURN_IF_FAILED(s->OpenStream(name.c_str(), nullptr, ro, 0, stm.put()));
                // The buffer is one byte larger than the listed size, so a read returning more or
                // fewer bytes than the size shows as a mismatch and gives E_FAIL.
                std::vector<char> buf(st.cbSize.QuadPart + 1);
                ULONG got = 0;
                RETURN_IF_FAILED(stm->Read(buf.data(), static_cast<ULONG>(buf.size()), &got));
                if (got != st.cbSize.QuadPart) return E_FAIL;
            } else {
                com_ptr<IStorage> sub;
                RETURN_IF_FAILED(s->OpenStorage(name.c_str(), nullptr, ro, nullptr, 0, sub.put()));
                work.push_back(sub);
            }
        }
    }
    // Reached only when every element opened and every stream read back exactly its size.
    return S_OK;
}

TEST(StorageFormat, DamagedFilesGiveTheirErrors) {
    const raw_file base(sound_file());
    ASSERT_EQ(open_and_read(base.b), S_OK);
    // Indices and chain starts come from the sound file, before damage, so each row aims its edit
    // at a known entry or sector.
    const std::uint32_t big = base.find(u"Big"), small = base.find(u"Small"), sub = base.find(u"Sub");
    const std::uint32_t big_start = base.link(big, START), small_start = base.link(small, START);
    // The first directory sector, from header offset 48.
    const std::uint32_t dir0 = get32(base.b, 48);
    struct damage {
        const char* what;
        std::function<void(raw_file&)> apply;
        HRESULT expected;
    };
    // Each row pairs a description, an edit made to a copy, and the error open_and_read must
    // return.
    const damage table[] = {
        {"empty file", [](raw_file& f) { f.b.clear(); }, STG_E_INVALIDHEADER},
        {"signature only", [](raw_file& f) { f.b.resize(8); }, STG_E_DOCFILECORRUPT},
        {"bad signature", [](raw_file& f) { f.b[0] ^= 1; }, STG_E_INVALIDHEADER},
        {"bad byte order", [](raw_file& f) { set16(f.b, 28, 0xFEFF); }, STG_E_INVALIDHEADER},
        {"unknown version", [](raw_file& f) { set16(f.b, 26, 5); }, STG_E_INVALIDHEADER},
        {"version 3 with 4096-byte sectors", [](raw_file& f) { set16(f.b, 30, 12); }, STG_E_INVALIDHEADER},
        {"cut after the header", [](raw_file& f) { f.b.resize(512); }, STG_E_DOCFILECORRUPT},
        {"cut in the middle", [](raw_file& f) { f.b.resize(f.b.size() / 2); }, STG_E_DOCFILECORRUPT},
        {"FAT sector count beyond the file", [](raw_file& f) { set32(f.b, 44, 0x10000000); }, STG_E_DOCFILECORRUPT},
        {"FAT sector out of range", [](raw_file& f) { set32(f.b, 76, 5000); }, STG_E_DOCFILECORRUPT},
        {"directory chain loops", [&](raw_file& f) { set32(f.b, f.fat_entry(dir0 + 1), dir0); }, STG_E_DOCFILECORRUPT},
        {"directory sector out of range", [](raw_file& f) { set32(f.b, 48, 9999); }, STG_E_DOCFILECORRUPT},
        {"stream chain loops", [&](raw_file& f) { set32(f.b, f.fat_entry(big_start + 5), big_start); },
         STG_E_DOCFILECORRUPT},
        {"stream chain leaves the file", [&](raw_file& f) { set32(f.b, f.fat_entry(big_start + 3), 9999); },
         STG_E_DOCFILECORRUPT},
        {"stream chain ends early", [&](raw_file& f) { set32(f.b, f.fat_entry(big_start + 3), 0xFFFFFFFEu); },
         STG_E_DOCFILECORRUPT},
        {"stream start out of range", [&](raw_file& f) { set32(f.b, f.entry(big) + START, 0xFFFFFFF0u); },
         STG_E_DOCFILECORRUPT},
        {"stream size beyond the file", [&](raw_file& f) { set32(f.b, f.entry(big) + SIZE, 0x7FFFFFFF); },
         STG_E_DOCFILECORRUPT},
        {"mini chain loops", [&](raw_file& f) { set32(f.b, f.minifat_entry(small_start + 1), small_start); },
         STG_E_DOCFILECORRUPT},
        {"mini sector beyond the mini stream", [&](raw_file& f) { set32(f.b, f.entry(small) + START, 500); },
         STG_E_DOCFILECORRUPT},
        {"two streams share mini sectors",
         [&](raw_file& f) { set32(f.b, f.entry(f.find(u"Inner")) + START, small_start + 1); }, STG_E_DOCFILECORRUPT},
        {"child link back to the root", [&](raw_file& f) { set32(f.b, f.entry(sub) + CHILD, 0); },
         STG_E_DOCFILECORRUPT},
        {"sibling link to itself", [&](raw_file& f) { set32(f.b, f.entry(big) + LEFT, big); }, STG_E_DOCFILECORRUPT},
        {"sibling link out of range", [&](raw_file& f) { set32(f.b, f.entry(big) + RIGHT, 1000); },
         STG_E_DOCFILECORRUPT},
        {"root entry is not a root", [](raw_file& f) { f.b[f.entry(0) + 66] = 1; }, STG_E_DOCFILECORRUPT},
        {"reachable entry is unused", [&](raw_file& f) { f.b[f.entry(small) + 66] = 0; }, STG_E_DOCFILECORRUPT},
        {"name length too long", [&](raw_file& f) { set16(f.b, f.entry(big) + 64, 66); }, STG_E_DOCFILECORRUPT},
        {"two siblings of one name",
         [&](raw_file& f) {
             // Writes "Big" with its terminator (4 units, a length of 8 bytes) over Small's name,
             // so two siblings share one name.
             std::size_t e = f.entry(small);
             const char16_t n[] = u"Big";
             for (int k = 0; k < 4; ++k) set16(f.b, e + 2 * k, n[k]);
             set16(f.b, e + 64, 8);
         },
         STG_E_DOCFILECORRUPT},
    };
    for (const auto& d : table) {
        // Each row starts from a fresh copy of the sound file, so damage never carries over
        // between rows.
        raw_file f = base;
        d.apply(f);
        EXPECT_EQ(open_and_read(f.b), d.expected) << d.what;
    }
}

TEST(StorageFormat, DifatChainThatLoopsIsCorrupt) {
    com_ptr<IStorage> stg;
    ASSERT_EQ(platform::create_memory_storage(stg.put(), 512), S_OK);
    write_stream(stg.get(), u"Large", pattern(8 << 20));
    bytes_t b;
    ASSERT_EQ(platform::save_storage_bytes(stg.get(), b), S_OK);
    // The constructor copies b, so b keeps the original header values read below.
    raw_file f(b);
    // Claim more FAT sectors than the one DIFAT sector lists, and point that sector at itself.
    const std::uint32_t difat = get32(b, 68);
    // The header now claims 300 more FAT sectors than were written, so a reader must follow the
    // DIFAT chain past its one sector to look for them.
    set32(f.b, 44, get32(b, 44) + 300);
    // The last four bytes of a 512-byte DIFAT sector (offset 508) link to the next DIFAT sector;
    // pointing it at itself makes a cycle the reader must detect instead of following it forever.
    set32(f.b, f.sector(difat) + 508, difat);
    EXPECT_EQ(open_and_read(f.b), STG_E_DOCFILECORRUPT);
}

// Random damage anywhere: any outcome but a crash, a hang or an error outside the storage family.
TEST(StorageFormat, RandomDamageNeverCrashes) {
    const bytes_t base = sound_file();
    // The fixed seed makes all 3000 rounds the same on every run.
    std::mt19937 rng(1234);
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        bytes_t b = base;
        // Rounds cycle through 1 to 4 edited bytes.
        int edits = 1 + round % 4;
        for (int k = 0; k < edits; ++k) {
            std::size_t off = rng() % b.size();
            // Every third round writes 0xFF, which turns any field it hits into a very large
            // value; the other rounds write random bytes.
            b[off] = round % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(rng());
        }
        // Every 50th round also cuts the file to a random length below its size, possibly to
        // nothing.
        if (round % 50 == 0) b.resize(rng() % b.size());
        HRESULT hr = open_and_read(b);
        // Success is allowed, since an edit may land in unused bytes or stream data.
        if (FAILED(hr)) {
            ++failures;
            EXPECT_TRUE(hr == STG_E_INVALIDHEADER || hr == STG_E_DOCFILECORRUPT || hr == STG_E_FILENOTFOUND)
                << std::hex << hr;
        }
    }
    EXPECT_GT(failures, 100);  // the damage does reach the checks
}

}  // namespace
