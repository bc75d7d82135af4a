// Memory and file streams (one contract, run over both), file modes, class identifiers in
// streams and on storages.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "counting_unknown.h"
#include "platform/activation.h"
#include "platform/stream.h"

namespace {

using platform::com_ptr;

LARGE_INTEGER li(LONGLONG v) {
    LARGE_INTEGER r;
    r.QuadPart = v;
    return r;
}
ULARGE_INTEGER uli(ULONGLONG v) {
    ULARGE_INTEGER r;
    r.QuadPart = v;
    return r;
}

std::vector<BYTE> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

ULONGLONG position_of(IStream* s) {
    ULARGE_INTEGER pos{};
    EXPECT_EQ(s->Seek(li(0), STREAM_SEEK_CUR, &pos), S_OK);
    return pos.QuadPart;
}

ULONGLONG size_of(IStream* s) {
    STATSTG st{};
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    return st.cbSize.QuadPart;
}

// Reads everything from offset 0, leaving the seek pointer where it was.
std::vector<BYTE> contents(IStream* s) {
    const ULONGLONG saved = position_of(s);
    EXPECT_EQ(s->Seek(li(0), STREAM_SEEK_SET, nullptr), S_OK);
    std::vector<BYTE> all;
    BYTE buf[7];  // odd size: exercises short reads at the end
    for (ULONG n = 0; SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0;) all.insert(all.end(), buf, buf + n);
    EXPECT_EQ(s->Seek(li(static_cast<LONGLONG>(saved)), STREAM_SEEK_SET, nullptr), S_OK);
    return all;
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vs-stream-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// ---- The stream contract, for every kind of stream -------------------------------------

struct StreamKind {
    const char* name;
    std::function<com_ptr<IStream>(const TempDir&)> make_empty;
};

class StreamContract : public ::testing::TestWithParam<StreamKind> {
protected:
    void SetUp() override {
        stream = GetParam().make_empty(dir);
        ASSERT_TRUE(stream);
    }
    void write(std::string_view s) {
        ULONG written = 0;
        ASSERT_EQ(stream->Write(s.data(), static_cast<ULONG>(s.size()), &written), S_OK);
        ASSERT_EQ(written, s.size());
    }

    vstest::LiveObjectScope scope;
    TempDir dir;
    com_ptr<IStream> stream;
};

TEST_P(StreamContract, WritesReadsBackAndReadsPastTheEndShort) {
    write("hello, world");
    EXPECT_EQ(position_of(stream.get()), 12u);
    EXPECT_EQ(size_of(stream.get()), 12u);

    ASSERT_EQ(stream->Seek(li(7), STREAM_SEEK_SET, nullptr), S_OK);
    char buf[32] = {};
    ULONG read = 99;
    EXPECT_EQ(stream->Read(buf, sizeof buf, &read), S_OK);  // asks for more than is left
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(std::string(buf, read), "world");
    EXPECT_EQ(stream->Read(buf, sizeof buf, &read), S_OK);  // at the end
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(stream->Read(buf, 4, nullptr), S_OK);  // the count is optional

    // Overwrite in the middle, then write past the end after a gap: the gap reads as zeros.
    ASSERT_EQ(stream->Seek(li(0), STREAM_SEEK_SET, nullptr), S_OK);
    write("HELLO");
    ASSERT_EQ(stream->Seek(li(3), STREAM_SEEK_END, nullptr), S_OK);
    write("!");
    std::vector<BYTE> expected = bytes_of("HELLO, world");
    expected.insert(expected.end(), {0, 0, 0, '!'});
    EXPECT_EQ(contents(stream.get()), expected);
}

TEST_P(StreamContract, SeekMovesFromEachOriginAndRefusesPositionsBeforeTheStart) {
    write("0123456789");
    struct Case {
        LONGLONG start;
        LONGLONG move;
        DWORD origin;
        HRESULT hr;
        ULONGLONG landed;  // where the pointer is afterwards (unchanged on failure)
    } cases[] = {
        {4, 3, STREAM_SEEK_SET, S_OK, 3},
        {4, 3, STREAM_SEEK_CUR, S_OK, 7},
        {4, -4, STREAM_SEEK_CUR, S_OK, 0},
        {4, -2, STREAM_SEEK_END, S_OK, 8},
        {4, 100, STREAM_SEEK_END, S_OK, 110},  // past the end is a valid position
        {4, -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 4},
        {4, -5, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 4},
        {4, -11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 4},
        {4, 0x7FFFFFFFFFFFFFFFLL, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 4},  // would wrap
        {4, 0, 3, STG_E_INVALIDFUNCTION, 4},                                   // no such origin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "move " << c.move << " origin " << c.origin);
        ASSERT_EQ(stream->Seek(li(c.start), STREAM_SEEK_SET, nullptr), S_OK);
        ULARGE_INTEGER reported = uli(12345);
        EXPECT_EQ(stream->Seek(li(c.move), c.origin, &reported), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(reported.QuadPart, c.landed);
        }
        EXPECT_EQ(position_of(stream.get()), c.landed);
    }
}

TEST_P(StreamContract, SetSizeGrowsWithZerosAndCutsWithoutMovingThePointer) {
    write("abcdef");
    ASSERT_EQ(stream->SetSize(uli(3)), S_OK);
    EXPECT_EQ(position_of(stream.get()), 6u);
    EXPECT_EQ(contents(stream.get()), bytes_of("abc"));
    ASSERT_EQ(stream->SetSize(uli(5)), S_OK);
    EXPECT_EQ(contents(stream.get()), (std::vector<BYTE>{'a', 'b', 'c', 0, 0}));
    ASSERT_EQ(stream->SetSize(uli(0)), S_OK);
    EXPECT_EQ(size_of(stream.get()), 0u);
}

TEST_P(StreamContract, CloneSharesTheBytesButNotTheSeekPointer) {
    write("shared");
    com_ptr<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.put()), S_OK);
    EXPECT_EQ(position_of(clone.get()), 6u);  // starts where the original was
    ASSERT_EQ(clone->Seek(li(0), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(clone->Write("S", 1, nullptr), S_OK);
    EXPECT_EQ(position_of(stream.get()), 6u);
    write("!");  // through the original, seen by the clone
    EXPECT_EQ(contents(clone.get()), bytes_of("Shared!"));
    stream = nullptr;  // the clone keeps the bytes alive
    EXPECT_EQ(contents(clone.get()), bytes_of("Shared!"));
}

TEST_P(StreamContract, CopyToMovesAtMostTheBytesAskedForAndStopsAtTheEnd) {
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    write(big);
    com_ptr<IStream> target;
    ASSERT_EQ(platform::create_memory_stream(target.put()), S_OK);

    ASSERT_EQ(stream->Seek(li(10), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER read = uli(1), written = uli(1);
    ASSERT_EQ(stream->CopyTo(target.get(), uli(150000), &read, &written), S_OK);  // spans several chunks
    EXPECT_EQ(read.QuadPart, 150000u);
    EXPECT_EQ(written.QuadPart, 150000u);
    EXPECT_EQ(position_of(stream.get()), 150010u);
    ASSERT_EQ(stream->CopyTo(target.get(), uli(~0ull), &read, &written), S_OK);  // the rest
    EXPECT_EQ(read.QuadPart, big.size() - 150010);
    EXPECT_EQ(written.QuadPart, read.QuadPart);
    EXPECT_EQ(contents(target.get()), bytes_of(std::string_view(big).substr(10)));

    EXPECT_EQ(stream->CopyTo(nullptr, uli(1), &read, &written), STG_E_INVALIDPOINTER);
}

TEST_P(StreamContract, StatReportsAStreamAndItsSizeAndRefusesUnknownFlags) {
    write("12345");
    STATSTG st{};
    ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.type, DWORD(STGTY_STREAM));
    EXPECT_EQ(st.cbSize.QuadPart, 5u);
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.clsid, CLSID_NULL);
    EXPECT_EQ(stream->Stat(&st, 0x40), STG_E_INVALIDFLAG);
    EXPECT_EQ(stream->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(stream->Revert(), S_OK);
    EXPECT_EQ(stream->LockRegion(uli(0), uli(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
}

TEST_P(StreamContract, BadPointersAreRefusedAndZeroLengthCallsDoNothing) {
    EXPECT_EQ(stream->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    ULONG n = 7;
    EXPECT_EQ(stream->Write(nullptr, 0, &n), S_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(stream->Clone(nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(size_of(stream.get()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamContract,
                         ::testing::Values(StreamKind{"Memory",
                                                      [](const TempDir&) {
                                                          com_ptr<IStream> s;
                                                          EXPECT_EQ(platform::create_memory_stream(s.put()), S_OK);
                                                          return s;
                                                      }},
                                           StreamKind{"File",
                                                      [](const TempDir& dir) {
                                                          com_ptr<IStream> s;
                                                          EXPECT_EQ(platform::create_file_stream(
                                                                        dir.file("s.bin").c_str(),
                                                                        STGM_CREATE | STGM_READWRITE, s.put()),
                                                                    S_OK);
                                                          return s;
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Memory streams ---------------------------------------------------------------------

TEST(MemoryStream, StartsFromACopyOfGivenBytesAndShowsItsBytes) {
    vstest::LiveObjectScope scope;
    const char source[] = "initial";
    com_ptr<IStream> s;
    ASSERT_EQ(platform::create_memory_stream(source, 7, s.put()), S_OK);
    EXPECT_EQ(position_of(s.get()), 0u);
    ASSERT_EQ(s->Seek(li(0), STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(s->Write("!", 1, nullptr), S_OK);
    std::span<const BYTE> view;
    ASSERT_EQ(platform::memory_stream_bytes(s.get(), &view), S_OK);
    EXPECT_EQ(std::string(view.begin(), view.end()), "initial!");
    EXPECT_STREQ(source, "initial");  // a copy, not the caller's buffer

    com_ptr<IStream> clone;
    ASSERT_EQ(s->Clone(clone.put()), S_OK);
    EXPECT_EQ(platform::memory_stream_bytes(clone.get()).data(), view.data());

    EXPECT_EQ(platform::create_memory_stream(nullptr, 3, s.put()), E_INVALIDARG);
    EXPECT_EQ(platform::create_memory_stream(nullptr), E_POINTER);
}

TEST(MemoryStream, SizesBeyondTheLimitFailWithoutChangingTheStream) {
    vstest::LiveObjectScope scope;
    com_ptr<IStream> s;
    ASSERT_EQ(platform::create_memory_stream("abc", 3, s.put()), S_OK);
    EXPECT_EQ(s->SetSize(uli(platform::memory_stream_max_size + 1)), STG_E_MEDIUMFULL);
    EXPECT_EQ(s->SetSize(uli(~0ull)), STG_E_MEDIUMFULL);
    ASSERT_EQ(s->Seek(li(static_cast<LONGLONG>(platform::memory_stream_max_size)), STREAM_SEEK_SET, nullptr), S_OK);
    ULONG written = 9;
    EXPECT_EQ(s->Write("x", 1, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 0u);
    ASSERT_EQ(s->Seek(li(0x7FFFFFFFFFFFFFFFLL), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_MEDIUMFULL);
    EXPECT_EQ(contents(s.get()), bytes_of("abc"));
}

TEST(MemoryStream, BytesOfAnotherKindOfStreamAreRefused) {
    vstest::LiveObjectScope scope;
    TempDir dir;
    com_ptr<IStream> file;
    ASSERT_EQ(platform::create_file_stream(dir.file("f").c_str(), STGM_CREATE | STGM_WRITE, file.put()), S_OK);
    std::span<const BYTE> view;
    EXPECT_EQ(platform::memory_stream_bytes(file.get(), &view), E_NOINTERFACE);
    EXPECT_TRUE(platform::memory_stream_bytes(file.get()).empty());
}

// ---- File streams -----------------------------------------------------------------------

TEST(FileStream, PersistsAcrossOpensAndCreateEmptiesAnExistingFile) {
    vstest::LiveObjectScope scope;
    TempDir dir;
    const std::string path = dir.file("data.bin");
    {
        com_ptr<IStream> s;
        ASSERT_EQ(platform::create_file_stream(path.c_str(), STGM_CREATE | STGM_WRITE, s.put()), S_OK);
        ASSERT_EQ(s->Write("persisted", 9, nullptr), S_OK);
        EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
    }
    {
        com_ptr<IStream> s;
        ASSERT_EQ(platform::create_file_stream(path.c_str(), STGM_READ, s.put()), S_OK);
        EXPECT_EQ(contents(s.get()), bytes_of("persisted"));
    }
    com_ptr<IStream> s;
    ASSERT_EQ(platform::create_file_stream(path.c_str(), STGM_CREATE | STGM_READWRITE, s.put()), S_OK);
    EXPECT_EQ(size_of(s.get()), 0u);
}

TEST(FileStream, ModesGiveAccessOnlyToWhatWasAskedFor) {
    vstest::LiveObjectScope scope;
    TempDir dir;
    const std::string path = dir.file("data.bin");
    ASSERT_TRUE(std::ofstream(path) << "content");
    ::mkdir(dir.file("folder").c_str(), 0700);

    struct Case {
        const char* what;
        std::string path;
        DWORD mode;
        HRESULT open;
        HRESULT read;   // of one byte, when the open succeeded
        HRESULT write;  // of one byte
    } cases[] = {
        {"read", path, STGM_READ, S_OK, S_OK, STG_E_ACCESSDENIED},
        {"write", path, STGM_WRITE, S_OK, STG_E_ACCESSDENIED, S_OK},
        {"read-write", path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, S_OK, S_OK, S_OK},
        {"missing", dir.file("none"), STGM_READ, STG_E_FILENOTFOUND, 0, 0},
        {"missing folder", dir.file("none/x"), STGM_CREATE | STGM_WRITE, STG_E_PATHNOTFOUND, 0, 0},
        {"below a file", path + "/x", STGM_READ, STG_E_PATHNOTFOUND, 0, 0},
        {"a folder", dir.file("folder"), STGM_READ, STG_E_ACCESSDENIED, 0, 0},
        {"create read-only", dir.file("new"), STGM_CREATE | STGM_READ, STG_E_INVALIDFLAG, 0, 0},
        {"bad access", path, 3, STG_E_INVALIDFLAG, 0, 0},
        {"transacted", path, STGM_TRANSACTED | STGM_READWRITE, STG_E_INVALIDFLAG, 0, 0},
        {"empty name", "", STGM_READ, STG_E_INVALIDNAME, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        com_ptr<IStream> s;
        EXPECT_EQ(platform::create_file_stream(c.path.c_str(), c.mode, s.put()), c.open);
        EXPECT_EQ(bool(s), c.open == S_OK);
        if (!s) continue;
        char b = 0;
        EXPECT_EQ(s->Read(&b, 1, nullptr), c.read);
        EXPECT_EQ(s->Write("x", 1, nullptr), c.write);
        EXPECT_EQ(s->SetSize(uli(1)), c.write);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("new")));
    com_ptr<IStream> s;
    EXPECT_EQ(platform::create_file_stream(nullptr, STGM_READ, s.put()), STG_E_INVALIDPOINTER);
}

TEST(FileStream, StatNamesThePathFromTheTaskAllocator) {
    vstest::LiveObjectScope scope;
    TempDir dir;
    const std::string path = dir.file("n\xC3\xA4me.bin");  // non-ASCII in UTF-8
    com_ptr<IStream> s;
    ASSERT_EQ(platform::create_file_stream(path.c_str(), STGM_CREATE | STGM_READWRITE, s.put()), S_OK);
    STATSTG st{};
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(st.pwcsName, nullptr);
    EXPECT_EQ(std::u16string(st.pwcsName), platform::utf8_to_utf16(path));
    EXPECT_NE(st.mtime.dwHighDateTime, 0u);
    EXPECT_EQ(st.grfMode, STGM_CREATE | STGM_READWRITE);
    CoTaskMemFree(st.pwcsName);
}

TEST(FileStream, DeleteOnReleaseRemovesTheFileWhenTheLastCloneGoes) {
    vstest::LiveObjectScope scope;
    TempDir dir;
    const std::string path = dir.file("scratch");
    com_ptr<IStream> s, clone;
    ASSERT_EQ(platform::create_file_stream(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_DELETEONRELEASE, s.put()),
              S_OK);
    ASSERT_EQ(s->Clone(clone.put()), S_OK);
    s = nullptr;
    EXPECT_TRUE(std::filesystem::exists(path));
    clone = nullptr;
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- Class identifiers ------------------------------------------------------------------

constexpr CLSID kClass = platform::make_guid("00112233-4455-6677-8899-AABBCCDDEEFF");

TEST(ClassStream, WritesTheGuidMemoryLayoutAndReadsItBack) {
    vstest::LiveObjectScope scope;
    com_ptr<IStream> s;
    ASSERT_EQ(platform::create_memory_stream(s.put()), S_OK);
    ASSERT_EQ(WriteClassStm(s.get(), kClass), S_OK);
    const std::vector<BYTE> expected = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const auto view = platform::memory_stream_bytes(s.get());
    EXPECT_EQ(std::vector<BYTE>(view.begin(), view.end()), expected);

    ASSERT_EQ(s->Seek(li(0), STREAM_SEEK_SET, nullptr), S_OK);
    CLSID read{};
    ASSERT_EQ(ReadClassStm(s.get(), &read), S_OK);
    EXPECT_EQ(read, kClass);
    EXPECT_EQ(position_of(s.get()), 16u);
}

TEST(ClassStream, AShortStreamIsAReadFaultAndLeavesNoClass) {
    vstest::LiveObjectScope scope;
    com_ptr<IStream> s;
    ASSERT_EQ(platform::create_memory_stream("0123456789", 10, s.put()), S_OK);
    CLSID read = kClass;
    EXPECT_EQ(ReadClassStm(s.get(), &read), STG_E_READFAULT);
    EXPECT_EQ(read, CLSID_NULL);
    EXPECT_EQ(ReadClassStm(nullptr, &read), E_INVALIDARG);
    EXPECT_EQ(ReadClassStm(s.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(WriteClassStm(nullptr, kClass), E_INVALIDARG);

    // A stream that cannot be written reports its own failure.
    TempDir dir;
    ASSERT_TRUE(std::ofstream(dir.file("ro")) << "x");
    ASSERT_EQ(platform::create_file_stream(dir.file("ro").c_str(), STGM_READ, s.put()), S_OK);
    EXPECT_EQ(WriteClassStm(s.get(), kClass), STG_E_ACCESSDENIED);
}

// A storage that only keeps a class identifier: enough for the two class functions.
class ClassOnlyStorage final : public platform::implements<ClassOnlyStorage, IStorage> {
public:
    CLSID clsid = CLSID_NULL;
    HRESULT stat_result = S_OK;

    HRESULT CreateStream(const OLECHAR*, DWORD, DWORD, DWORD, IStream**) noexcept override { return E_NOTIMPL; }
    HRESULT OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream**) noexcept override { return E_NOTIMPL; }
    HRESULT CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage**) noexcept override { return E_NOTIMPL; }
    HRESULT OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) noexcept override { return E_NOTIMPL; }
    HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) noexcept override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) noexcept override { return E_NOTIMPL; }
    HRESULT Revert() noexcept override { return E_NOTIMPL; }
    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) noexcept override { return E_NOTIMPL; }
    HRESULT DestroyElement(const OLECHAR*) noexcept override { return E_NOTIMPL; }
    HRESULT RenameElement(const OLECHAR*, const OLECHAR*) noexcept override { return E_NOTIMPL; }
    HRESULT SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT SetClass(REFCLSID c) noexcept override {
        clsid = c;
        return S_OK;
    }
    HRESULT SetStateBits(DWORD, DWORD) noexcept override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* st, DWORD flags) noexcept override {
        if (FAILED(stat_result)) return stat_result;
        *st = STATSTG{};
        st->type = STGTY_STORAGE;
        st->clsid = clsid;
        stat_flags_seen = flags;
        return S_OK;
    }
    DWORD stat_flags_seen = 99;
};

TEST(ClassStorage, ReadsTheClassThroughStatAndWritesItThroughSetClass) {
    vstest::LiveObjectScope scope;
    auto stg = platform::make<ClassOnlyStorage>();
    ASSERT_EQ(WriteClassStg(stg.get(), kClass), S_OK);
    EXPECT_EQ(stg->clsid, kClass);
    CLSID read{};
    ASSERT_EQ(ReadClassStg(stg.get(), &read), S_OK);
    EXPECT_EQ(read, kClass);
    EXPECT_EQ(stg->stat_flags_seen, DWORD(STATFLAG_NONAME));  // no name allocated and leaked

    stg->stat_result = STG_E_REVERTED;
    read = kClass;
    EXPECT_EQ(ReadClassStg(stg.get(), &read), STG_E_REVERTED);
    EXPECT_EQ(read, CLSID_NULL);
    EXPECT_EQ(ReadClassStg(nullptr, &read), E_INVALIDARG);
    EXPECT_EQ(WriteClassStg(nullptr, kClass), E_INVALIDARG);
}

// ---- Objects in streams -----------------------------------------------------------------

constexpr CLSID kCounterClass = platform::make_guid("5B0C3F1E-2A4D-4E6F-8A1B-3C5D7E9F1A2B");
constexpr CLSID kInitOnlyClass = platform::make_guid("5B0C3F1E-2A4D-4E6F-8A1B-3C5D7E9F1A2C");
constexpr CLSID kUnregisteredClass = platform::make_guid("5B0C3F1E-2A4D-4E6F-8A1B-3C5D7E9F1A2D");

// Keeps one LONG; its stream form is those four bytes.
template <class Persist, const CLSID& Class>
class Counter final : public platform::implements<Counter<Persist, Class>, Persist> {
public:
    LONG value = 0;
    BOOL clear_dirty_seen = -1;

    HRESULT GetClassID(CLSID* c) noexcept override {
        *c = Class;
        return S_OK;
    }
    HRESULT IsDirty() noexcept override { return S_FALSE; }
    HRESULT Load(IStream* stm) noexcept override {
        ULONG n = 0;
        RETURN_IF_FAILED(stm->Read(&value, sizeof value, &n));
        return n == sizeof value ? S_OK : STG_E_READFAULT;
    }
    HRESULT Save(IStream* stm, BOOL clear_dirty) noexcept override {
        clear_dirty_seen = clear_dirty;
        return stm->Write(&value, sizeof value, nullptr);
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override {
        size->QuadPart = sizeof value;
        return S_OK;
    }
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
    HRESULT InitNew() noexcept { return S_OK; }  // IPersistStreamInit only
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
};
using StreamCounter = Counter<IPersistStream, kCounterClass>;
using InitCounter = Counter<IPersistStreamInit, kInitOnlyClass>;

template <class T>
class Factory final : public platform::implements<Factory<T>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
        return platform::make<T>()->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

class ObjectStream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoRegisterClassObject(kCounterClass, platform::make<Factory<StreamCounter>>().get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[0]),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(kInitOnlyClass, platform::make<Factory<InitCounter>>().get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[1]),
                  S_OK);
        ASSERT_EQ(platform::create_memory_stream(stream.put()), S_OK);
    }
    void TearDown() override {
        for (DWORD c : cookies) EXPECT_EQ(CoRevokeClassObject(c), S_OK);
    }
    void rewind() { ASSERT_EQ(stream->Seek(li(0), STREAM_SEEK_SET, nullptr), S_OK); }

    vstest::LiveObjectScope scope;
    DWORD cookies[2] = {};
    com_ptr<IStream> stream;
};

TEST_F(ObjectStream, SavesClassThenStateAndLoadsANewObjectOfThatClass) {
    auto original = platform::make<StreamCounter>();
    original->value = 0x01020304;
    ASSERT_EQ(OleSaveToStream(original.get(), stream.get()), S_OK);
    EXPECT_EQ(original->clear_dirty_seen, TRUE);
    const auto bytes = platform::memory_stream_bytes(stream.get());
    ASSERT_EQ(bytes.size(), 20u);
    rewind();
    CLSID stored{};
    ASSERT_EQ(ReadClassStm(stream.get(), &stored), S_OK);
    EXPECT_EQ(stored, kCounterClass);
    EXPECT_EQ(bytes[16], 0x04);

    ASSERT_EQ(stream->Seek(li(0), STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(stream->Write("tail", 4, nullptr), S_OK);  // what follows the object stays unread
    rewind();
    com_ptr<IPersist> loaded;
    ASSERT_EQ(OleLoadFromStream(stream.get(), IID_IPersist, loaded.put_void()), S_OK);
    ASSERT_TRUE(loaded);
    EXPECT_NE(static_cast<void*>(loaded.get()), static_cast<void*>(original.get()));
    EXPECT_EQ(static_cast<StreamCounter*>(static_cast<IPersistStream*>(loaded.get()))->value, 0x01020304);
    EXPECT_EQ(position_of(stream.get()), 20u);
}

TEST_F(ObjectStream, AnObjectWithOnlyIPersistStreamInitLoadsToo) {
    auto original = platform::make<InitCounter>();
    original->value = -7;
    ASSERT_EQ(WriteClassStm(stream.get(), kInitOnlyClass), S_OK);
    ASSERT_EQ(original->Save(stream.get(), TRUE), S_OK);
    rewind();
    com_ptr<IPersistStreamInit> loaded;
    ASSERT_EQ(OleLoadFromStream(stream.get(), IID_IPersistStreamInit, loaded.put_void()), S_OK);
    EXPECT_EQ(static_cast<InitCounter*>(loaded.get())->value, -7);
}

TEST_F(ObjectStream, ANullObjectIsStoredAsTheNullClassAndLoadsAsNothing) {
    ASSERT_EQ(OleSaveToStream(nullptr, stream.get()), S_OK);
    EXPECT_EQ(size_of(stream.get()), 16u);
    rewind();
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(OleLoadFromStream(stream.get(), IID_IUnknown, &object), S_FALSE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ObjectStream, FailuresLeaveNoObjectBehind) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        IID iid;
        HRESULT hr;
    };
    auto class_bytes = [](const CLSID& c) {
        com_ptr<IStream> s;
        EXPECT_EQ(platform::create_memory_stream(s.put()), S_OK);
        EXPECT_EQ(WriteClassStm(s.get(), c), S_OK);
        auto b = platform::memory_stream_bytes(s.get());
        return std::vector<BYTE>(b.begin(), b.end());
    };
    auto counter = class_bytes(kCounterClass);
    auto with_state = counter;
    with_state.insert(with_state.end(), {1, 0, 0, 0});
    void* probe = nullptr;
    const HRESULT unregistered =
        CoCreateInstance(kUnregisteredClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &probe);
    ASSERT_TRUE(FAILED(unregistered));
    const Case cases[] = {
        {"short class id", {1, 2, 3}, IID_IUnknown, STG_E_READFAULT},
        {"class not registered", class_bytes(kUnregisteredClass), IID_IUnknown, unregistered},
        {"state cut short", counter, IID_IUnknown, STG_E_READFAULT},
        {"interface not answered", with_state, IID_IDispatch, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        com_ptr<IStream> s;
        ASSERT_EQ(platform::create_memory_stream(c.bytes.data(), c.bytes.size(), s.put()), S_OK);
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(OleLoadFromStream(s.get(), c.iid, &object), c.hr);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(OleLoadFromStream(stream.get(), IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(OleSaveToStream(nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
