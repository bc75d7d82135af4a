// Compound files on disk: create, open, commit, revert, direct mode, and commits that fail or
// are cut off part way, which must leave the previous file whole.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage_test_util.h"

namespace {

using namespace storage_test;
namespace fs = std::filesystem;

class StorageFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/storage_file_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path8 = (dir / "file.stg").string();
        path = platform::utf8_to_utf16(path8);
    }
    void TearDown() override { fs::remove_all(dir); }

    com_ptr<IStorage> create(DWORD extra = 0) {
        com_ptr<IStorage> stg;
        EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | rw | extra, 0, stg.put()), S_OK);
        return stg;
    }
    com_ptr<IStorage> open(DWORD mode = STGM_READ | STGM_SHARE_DENY_WRITE) {
        com_ptr<IStorage> stg;
        EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, mode, nullptr, 0, stg.put()), S_OK);
        return stg;
    }
    // Files in the folder other than the storage itself (left-over temporaries).
    std::size_t stray_files() const {
        std::size_t n = 0;
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "file.stg") ++n;
        return n;
    }

    fs::path dir;
    std::string path8;
    std::u16string path;
};

TEST_F(StorageFile, CreateCommitReopen) {
    auto stg = create();
    ASSERT_TRUE(stg);
    EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK);  // an empty compound file from the start
    write_stream(stg.get(), u"Contents", pattern(300));
    com_ptr<IStorage> sub;
    ASSERT_EQ(stg->CreateStorage(u"Objects", rw, 0, 0, sub.put()), S_OK);
    write_stream(sub.get(), u"Big", pattern(100000));
    ASSERT_EQ(stg->SetClass(platform::make_guid("1523A795-4984-4E5B-8570-001A9588F2B7")), S_OK);
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    // Streams stay usable across a commit, and later changes commit again.
    write_stream(sub.get(), u"Later", {9});
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    // Small streams closed at a commit are read back from the new file; one held open keeps its
    // bytes and goes on growing; after a commit with nothing open, all of them read back again.
    auto small = [](int i) { return platform::utf8_to_utf16("S" + std::to_string(i)); };
    com_ptr<IStream> held;
    ASSERT_EQ(sub->CreateStream(u"Held", rw, 0, 0, held.put()), S_OK);
    auto held_bytes = pattern(50, 7);
    ASSERT_EQ(held->Write(held_bytes.data(), 50, nullptr), S_OK);
    for (int i = 0; i < 20; ++i) write_stream(sub.get(), small(i).c_str(), pattern(40 + i, i));
    for (bool keep_held : {true, false}) {
        SCOPED_TRACE(keep_held ? "a stream held open" : "nothing open");
        if (!keep_held) held = nullptr;
        ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
        if (keep_held) {
            ASSERT_EQ(held->Write(held_bytes.data(), 30, nullptr), S_OK);
            held_bytes.insert(held_bytes.end(), held_bytes.begin(), held_bytes.begin() + 30);
        }
        for (int i = 0; i < 20; ++i) EXPECT_EQ(read_stream(sub.get(), small(i).c_str()), pattern(40 + i, i)) << i;
        write_stream(sub.get(), u"After", pattern(70, 3));
        EXPECT_EQ(read_stream(sub.get(), u"After"), pattern(70, 3));
    }
    EXPECT_EQ(read_stream(sub.get(), u"Held"), held_bytes);
    STATSTG st;
    ASSERT_EQ(stg->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(std::u16string(st.pwcsName), path);
    CoTaskMemFree(st.pwcsName);
    sub = nullptr;
    std::string before = dump(stg.get());
    ASSERT_NE(before.find("/Objects/Later"), std::string::npos);
    stg = nullptr;

    auto back = open();
    ASSERT_TRUE(back);
    EXPECT_TRUE(dump(back.get()) == before);
    // Read-only: no changes, no commit.
    com_ptr<IStream> s;
    EXPECT_EQ(back->CreateStream(u"X", rw, 0, 0, s.put()), STG_E_ACCESSDENIED);
    EXPECT_EQ(back->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
    EXPECT_EQ(stray_files(), 0u);
}

TEST_F(StorageFile, OpenAndCreateErrors) {
    com_ptr<IStorage> stg;
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, stg.put()), STG_E_FILENOTFOUND);
    EXPECT_EQ(StgIsStorageFile(path.c_str()), STG_E_FILENOTFOUND);
    std::u16string nodir = platform::utf8_to_utf16((dir / "no" / "such.stg").string());
    EXPECT_EQ(StgCreateDocfile(nodir.c_str(), STGM_CREATE | rw, 0, stg.put()), STG_E_PATHNOTFOUND);
    { std::ofstream(path8) << "plain text, not a compound file"; }
    EXPECT_EQ(StgIsStorageFile(path.c_str()), S_FALSE);
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, stg.put()), STG_E_INVALIDHEADER);
    EXPECT_EQ(StgCreateDocfile(path.c_str(), rw | STGM_FAILIFTHERE, 0, stg.put()), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READ, 0, stg.put()), STG_E_INVALIDFLAG);
    EXPECT_EQ(stg.get(), nullptr);
    ASSERT_EQ(StgCreateDocfile(path.c_str(), rw | STGM_CREATE, 0, stg.put()), S_OK);
    EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK);
}

TEST_F(StorageFile, TransactedRootRevertsAndDropsUncommittedChanges) {
    auto stg = create(STGM_TRANSACTED);
    write_stream(stg.get(), u"Kept", {1});
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    stg = nullptr;
    stg = open(rw | STGM_TRANSACTED);
    com_ptr<IStream> open_stream;
    ASSERT_EQ(stg->OpenStream(u"Kept", nullptr, rw, 0, open_stream.put()), S_OK);
    write_stream(stg.get(), u"Dropped", {2});
    ASSERT_EQ(stg->DestroyElement(u"Kept"), S_OK);
    ASSERT_EQ(stg->Revert(), S_OK);
    EXPECT_EQ(names(stg.get()), std::vector<std::u16string>{u"Kept"});
    ULONG n;
    EXPECT_EQ(open_stream->Write("x", 1, &n), STG_E_REVERTED);
    // Released without a commit: the file keeps what was committed.
    write_stream(stg.get(), u"Dropped", {2});
    stg = nullptr;
    EXPECT_EQ(names(open().get()), std::vector<std::u16string>{u"Kept"});
}

TEST_F(StorageFile, DirectRootIsWrittenWhenReleased) {
    {
        auto stg = create();
        write_stream(stg.get(), u"Direct", pattern(5000));
    }
    auto back = open();
    ASSERT_TRUE(back);
    EXPECT_EQ(read_stream(back.get(), u"Direct"), pattern(5000));
}

// A commit that runs out of room (here a file-size limit, as a full disk would) fails with
// STG_E_MEDIUMFULL and leaves the old file as it was, without temporaries.
TEST_F(StorageFile, FailedCommitLeavesThePreviousFile) {
    {
        auto stg = create();
        write_stream(stg.get(), u"Old", pattern(1000));
        ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{200000, 200000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        com_ptr<IStorage> stg;
        if (FAILED(StgOpenStorage(path.c_str(), nullptr, rw | STGM_TRANSACTED, nullptr, 0, stg.put()))) ::_exit(2);
        com_ptr<IStream> s;
        if (FAILED(stg->CreateStream(u"New", rw, 0, 0, s.put()))) ::_exit(3);
        auto big = pattern(1 << 20);
        ULONG n;
        if (FAILED(s->Write(big.data(), static_cast<ULONG>(big.size()), &n))) ::_exit(4);
        ::_exit(stg->Commit(STGC_DEFAULT) == STG_E_MEDIUMFULL ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto back = open();
    ASSERT_TRUE(back);
    EXPECT_EQ(names(back.get()), std::vector<std::u16string>{u"Old"});
    EXPECT_EQ(read_stream(back.get(), u"Old"), pattern(1000));
    EXPECT_EQ(stray_files(), 0u);
}

// A process killed at any moment of a commit leaves either the old file or the new one, whole.
TEST_F(StorageFile, CommitKilledPartWayLeavesAWholeFile) {
    {
        auto stg = create();
        write_stream(stg.get(), u"Old", pattern(1000));
    }
    for (int delay_us : {0, 2000, 10000, 30000}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            com_ptr<IStorage> stg;
            if (FAILED(StgOpenStorage(path.c_str(), nullptr, rw | STGM_TRANSACTED, nullptr, 0, stg.put()))) ::_exit(2);
            auto big = pattern(4 << 20);
            for (int round = 0;; ++round) {
                com_ptr<IStream> s;
                (void)stg->CreateStream(u"New", rw | STGM_CREATE, 0, 0, s.put());
                ULONG n;
                (void)s->Write(big.data(), static_cast<ULONG>(big.size()), &n);
                (void)stg->Commit(STGC_DEFAULT);
            }
        }
        ::usleep(static_cast<useconds_t>(delay_us));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        auto back = open();
        ASSERT_TRUE(back) << "after " << delay_us << " us";
        EXPECT_EQ(read_stream(back.get(), u"Old"), pattern(1000));
        auto kids = names(back.get());
        if (kids.size() == 2) {
            EXPECT_EQ(read_stream(back.get(), u"New"), pattern(4 << 20));
        }
        // A killed writer may leave its temporary behind; it never replaces the file half written.
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "file.stg") fs::remove(e.path());
    }
}

}  // namespace
