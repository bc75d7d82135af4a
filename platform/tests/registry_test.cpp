// The registry: typed values, case-insensitive names, trees, enumeration, transactions,
// several threads and processes on one file, and damaged or locked files.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/strings.h"

// Declared by hand because spawn_child copies the parent's environment from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Shared by add_one, read_count and the worker processes, so every counter test reads and writes
// the same value.
const char16_t* const counter_key = u"Software\\Stress";

// Builds a four-byte REG_DWORD in host byte order.
reg::value dword_value(DWORD v) {
    reg::value r{REG_DWORD, std::vector<BYTE>(4)};
    std::memcpy(r.data.data(), &v, 4);
    return r;
}

// Increments Count through update_value, whose lambda receives the current value or none and
// returns what to store; a missing value or one not exactly four bytes counts as 0, so the first
// call stores 1. The concurrency tests expect no increment to be lost.
LSTATUS add_one(HKEY root) {
    return reg::update_value(root, counter_key, u"Count",
                             [](const std::optional<reg::value>& v) -> std::optional<reg::value> {
                                 DWORD n = 0;
                                 if (v && v->data.size() == 4) std::memcpy(&n, v->data.data(), 4);
                                 return dword_value(n + 1);
                             });
}

// The test program doubles as the worker of the multi-process tests: started again with
// VS_REGISTRY_CHILD set, it does that job before any test runs and exits with its result.
int child_main(const char* job) {
    // Job 'add:N' runs add_one N times and exits 10 on the first failure; atoi gives 0 for a
    // malformed count, so nothing is added.
    if (std::strncmp(job, "add:", 4) == 0) {
        const int times = std::atoi(job + 4);
        for (int i = 0; i < times; ++i)
            if (add_one(HKEY_CURRENT_USER) != ERROR_SUCCESS) return 10;
        return 0;
    }
    // Job 'read' checks the string the parent stored in Software\Persist; exit codes 11, 12 and 13
    // separate a missing key, a failed read or wrong type, and different text.
    if (std::strcmp(job, "read") == 0) {
        char16_t buf[64];
        // cb starts at the buffer's size in bytes, 128, which bounds what the query may write.
        DWORD cb = sizeof buf, type = 0;
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Persist", 0, KEY_READ, &k) != ERROR_SUCCESS) return 11;
        const LSTATUS r = RegQueryValueEx(k, u"Text", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
        RegCloseKey(k);
        if (r != ERROR_SUCCESS || type != REG_SZ) return 12;
        return std::u16string_view(buf) == u"written by the parent" ? 0 : 13;
    }
    // 99 marks an unknown job, so a misspelled job name never passes.
    return 99;
}

// Runs during static initialization, before the test runner starts, so a worker process exits with
// its job's result without running any test; _Exit skips static destructors and atexit handlers.
[[maybe_unused]] const int child_result = [] {
    if (const char* job = std::getenv("VS_REGISTRY_CHILD")) std::_Exit(child_main(job));
    return 0;
}();

// Starts this same executable, found through /proc/self/exe, with the parent's environment minus
// every VS_REGISTRY* variable plus the job and the file, so the child sees exactly one of each;
// returns -1 if posix_spawn fails.
pid_t spawn_child(const std::string& job, const std::string& db) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VS_REGISTRY", 11) != 0) env_strings.emplace_back(*e);
    env_strings.push_back("VS_REGISTRY_CHILD=" + job);
    env_strings.push_back("VS_REGISTRY=" + db);
    std::vector<char*> envp;
    // envp points into env_strings, which must stay alive until posix_spawn returns.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// Returns the exit status for a normal exit, 128 plus the signal number for a killed child and -1
// if waitpid fails; tests expect 0.
int wait_child(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every test gets a registry file of its own.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/registry-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Every test starts on registry.db in a directory of its own; use_file can switch files in
        // the middle of a test.
        use_file(dir_ / "registry.db");
    }
    void TearDown() override {
        // Restores the 10-second lock timeout that several tests shorten, so the next test starts
        // from the same setting.
        reg::set_lock_timeout(std::chrono::seconds(10));
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void use_file(const fs::path& p) {
        db_ = p.string();
        setenv("VS_REGISTRY", db_.c_str(), 1);
        // reopen is needed after changing the variable; the damaged-file test relies on it closing
        // the previous file's connections.
        reg::reopen();
    }
    // A failure is recorded with EXPECT, not ASSERT, so the caller gets a null handle and carries
    // on; many callers pass the result straight to RegCloseKey.
    HKEY create(HKEY root, const char16_t* path) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        return k;
    }
    static std::u16string enum_key(HKEY k, DWORD i) {
        char16_t name[256];
        DWORD cch = 256;
        if (RegEnumKeyEx(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return u"<none>";
        return std::u16string(name, cch);
    }

    fs::path dir_;
    std::string db_;
};

// "\\k\\k..." of `levels` levels.
std::u16string deep_path(int levels) {
    std::u16string p;
    for (int i = 0; i < levels; ++i) p += u"\\k";
    return p;
}

struct typed_case {
    const char* label;
    DWORD type;
    std::vector<BYTE> data;
};

std::vector<BYTE> wide_bytes(std::u16string_view s) {  // includes the terminating NUL(s) in `s`
    std::vector<BYTE> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

TEST_F(Registry, EveryValueTypeRoundTripsWithItsSize) {
    // String cases count their terminators in the data, so the round trip also checks that stored
    // sizes are neither trimmed nor padded; the multi case ends with two NULs.
    const std::vector<typed_case> cases = {
        {"sz", REG_SZ, wide_bytes(std::u16string_view(u"Gr\u00fc\u00dfe\0", 6))},
        {"empty sz", REG_SZ, wide_bytes(std::u16string_view(u"\0", 1))},
        {"expand", REG_EXPAND_SZ, wide_bytes(std::u16string_view(u"%HOME%/x\0", 9))},
        {"multi", REG_MULTI_SZ, wide_bytes(std::u16string_view(u"one\0two\0\0", 9))},
        {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
        {"binary", REG_BINARY, {0, 0xFF, 0x10, 0}},
        {"empty binary", REG_BINARY, {}},
    };
    HKEY k = create(HKEY_CURRENT_USER, u"Software\\Types");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::u16string name = platform::utf8_to_utf16(c.label);
        ASSERT_EQ(RegSetValueEx(k, name.c_str(), 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);

        DWORD type = 0, cb = 0;
        // Size only, then the bytes into a buffer just large enough.
        ASSERT_EQ(RegQueryValueEx(k, name.c_str(), nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(cb, c.data.size());
        // Four spare bytes filled with 0xCC reveal any write beyond cb.
        std::vector<BYTE> out(cb + 4, 0xCC);
        ASSERT_EQ(RegQueryValueEx(k, name.c_str(), nullptr, &type, out.data(), &cb), ERROR_SUCCESS);
        EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + cb), c.data);
        EXPECT_EQ(out[cb], 0xCC) << "wrote past the value";
        // An empty value has no shorter buffer to try; for the rest, a buffer one byte short must
        // fail with ERROR_MORE_DATA and report the full size back in cb.
        if (!c.data.empty()) {
            cb = static_cast<DWORD>(c.data.size() - 1);
            EXPECT_EQ(RegQueryValueEx(k, name.c_str(), nullptr, &type, out.data(), &cb), ERROR_MORE_DATA);
            EXPECT_EQ(cb, c.data.size()) << "a short buffer learns the size it needs";
        }
    }
    EXPECT_EQ(RegQueryValueEx(k, u"missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // The default value is the empty (or null) name.
    const BYTE d[] = {'a', 0, 0, 0};
    // A null name sets the default value that the empty name then reads; d is 'a' and a NUL in
    // UTF-16, four bytes.
    ASSERT_EQ(RegSetValueEx(k, nullptr, 0, REG_SZ, d, 4), ERROR_SUCCESS);
    DWORD cb = 0;
    EXPECT_EQ(RegQueryValueEx(k, u"", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 4u);
    RegCloseKey(k);
}

TEST_F(Registry, NamesMatchWithoutCaseAndKeepTheirSpelling) {
    // The stored name starts with Ä and the lookup below uses ä, so case folding is tested beyond
    // ASCII.
    HKEY k = create(HKEY_LOCAL_MACHINE, u"Software\\MixedCase\\\u00c4rger");
    RegCloseKey(k);
    HKEY again = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\mixedcase\\\u00e4RGER", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &again, &disposition),
              ERROR_SUCCESS);
    // REG_OPENED_EXISTING_KEY shows that the differently cased path found the same key instead of
    // creating a sibling.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    const BYTE one[] = {1, 0, 0, 0}, two[] = {2, 0, 0, 0};
    ASSERT_EQ(RegSetValueEx(again, u"Value", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    // The second write, under other casing, overwrites the first: one value remains, holding 2,
    // under the first spelling.
    ASSERT_EQ(RegSetValueEx(again, u"vALUE", 0, REG_DWORD, two, 4), ERROR_SUCCESS);
    // values starts at 9 so a call that left it unchanged would fail the count check.
    DWORD got = 0, cb = 4, values = 9;
    ASSERT_EQ(RegQueryValueEx(again, u"VALUE", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &cb), ERROR_SUCCESS);
    EXPECT_EQ(got, 2u);
    ASSERT_EQ(RegQueryInfoKey(again, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 1u);
    char16_t name[32];
    DWORD cch = 32;
    ASSERT_EQ(RegEnumValue(again, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, cch), u"Value") << "the first spelling stays";
    RegCloseKey(again);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"software\\MIXEDCASE", 0, KEY_READ, &parent), ERROR_SUCCESS);
    EXPECT_EQ(enum_key(parent, 0), u"\u00c4rger");
    RegCloseKey(parent);
}

TEST_F(Registry, ClassesRootIsTheClassesKeyOfTheMachine) {
    HKEY k = create(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32");
    const std::u16string file = u"libThing.so";
    // 24 bytes are the 11 characters of libThing.so plus the terminator, two bytes each.
    ASSERT_EQ(RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()), 24), ERROR_SUCCESS);
    RegCloseKey(k);
    HKEY m = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                           u"SOFTWARE\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", 0,
                           KEY_READ, &m),
              ERROR_SUCCESS);
    char16_t buf[32];
    DWORD cb = sizeof buf;
    ASSERT_EQ(RegQueryValueEx(m, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buf), file);
    RegCloseKey(m);

    // Removing the machine's Classes key empties the view; writing through it brings the key back.
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    // With SOFTWARE\Classes gone, CLSID cannot be found through HKEY_CLASSES_ROOT either.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    RegCloseKey(create(HKEY_CLASSES_ROOT, u".ext"));
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.ext", 0, KEY_READ, &gone), ERROR_SUCCESS);
    RegCloseKey(gone);
}

TEST_F(Registry, TreesEnumerateCountAndDelete) {
    HKEY root = create(HKEY_CURRENT_USER, u"Software\\Tree");
    // b\deep\deeper creates b with two levels under it, while A and c are leaves; they are created
    // out of order to test the sorted enumeration below.
    for (const char16_t* p : {u"b\\deep\\deeper", u"A", u"c"}) RegCloseKey(create(root, p));
    const BYTE v[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(RegSetValueEx(root, u"LongestValueName", 0, REG_BINARY, v, 5), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(root, u"x", 0, REG_BINARY, v, 2), ERROR_SUCCESS);

    DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_value = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKey(root, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values, &max_name,
                              &max_value, nullptr, &written),
              ERROR_SUCCESS);
    // Three direct subkeys; max_subkey is 1 because every subkey name is one character, max_name
    // 16 is the length of LongestValueName and max_value 5 its data size.
    EXPECT_EQ(subkeys, 3u);
    EXPECT_EQ(max_subkey, 1u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(max_name, 16u);
    EXPECT_EQ(max_value, 5u);
    EXPECT_GT(written.dwHighDateTime, 0x01D00000u) << "a last-write time after 2014";

    // Subkeys come sorted without regard to case; then the end.
    EXPECT_EQ(enum_key(root, 0), u"A");
    EXPECT_EQ(enum_key(root, 1), u"b");
    EXPECT_EQ(enum_key(root, 2), u"c");
    char16_t name[4];
    DWORD cch = 4;
    // Index 3 is one past the three subkeys.
    EXPECT_EQ(RegEnumKeyEx(root, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // cch counts room for the NUL, so a buffer of 1 cannot hold even the one-character name A.
    cch = 1;
    EXPECT_EQ(RegEnumKeyEx(root, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA)
        << "no room for the NUL";
    // Values come in the order they were written.
    cch = 4;
    DWORD cb = 0;
    // Index 1 is x, the second value written; cb reports its 2-byte size even without a data
    // buffer.
    EXPECT_EQ(RegEnumValue(root, 1, name, &cch, nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, cch), u"x");
    EXPECT_EQ(cb, 2u);
    cch = 4;
    // A 4-unit buffer cannot hold LongestValueName at index 0; index 2 is past both values.
    EXPECT_EQ(RegEnumValue(root, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumValue(root, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // A key with subkeys needs RegDeleteTree; a handle to a deleted key says so.
    HKEY deep = nullptr;
    ASSERT_EQ(RegOpenKeyEx(root, u"b\\deep", 0, KEY_ALL_ACCESS, &deep), ERROR_SUCCESS);
    // b has the subkey deep, so RegDeleteKey refuses it; c has none and goes, and a second delete
    // finds nothing.
    EXPECT_EQ(RegDeleteKey(root, u"b"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(root, u"c"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(root, u"c"), ERROR_FILE_NOT_FOUND);
    // The name B matches b without case; deep, still open, now refers to a deleted key, so writes,
    // reads and creates through it fail.
    EXPECT_EQ(RegDeleteTree(root, u"B"), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(deep, u"v", 0, REG_BINARY, v, 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueEx(deep, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    HKEY none = nullptr;
    EXPECT_EQ(RegCreateKeyEx(deep, u"child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &none, nullptr),
              ERROR_KEY_DELETED);
    // A failed create leaves the out handle null.
    EXPECT_EQ(none, nullptr);
    RegCloseKey(deep);

    // A null subkey empties the key and keeps it.
    ASSERT_EQ(RegDeleteTree(root, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryInfoKey(root, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys + values, 0u);
    EXPECT_EQ(RegDeleteValue(root, u"x"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(root);
}

TEST_F(Registry, BadArgumentsGiveThePlatformsErrors) {
    HKEY k = nullptr;
    // 255 characters is the longest key name accepted here; 256 is refused further down.
    const std::u16string longest(255, u'k'), too_long(256, u'k');
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, (u"Software\\" + longest).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const BYTE b[] = {1};
    // Value names are accepted up to 16383 characters; one more is invalid.
    EXPECT_EQ(RegSetValueEx(k, std::u16string(16383, u'v').c_str(), 0, REG_BINARY, b, 1), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(k, std::u16string(16384, u'v').c_str(), 0, REG_BINARY, b, 1), ERROR_INVALID_PARAMETER);
    // A non-zero size with null data is invalid.
    EXPECT_EQ(RegSetValueEx(k, u"x", 0, REG_BINARY, nullptr, 1), ERROR_INVALID_PARAMETER);
    DWORD cb = 1;
    // A data buffer without a size pointer is invalid.
    EXPECT_EQ(RegQueryValueEx(k, u"x", nullptr, nullptr, reinterpret_cast<BYTE*>(&cb), nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(k);

    // Starts non-null so the check after the failed call shows it was cleared.
    HKEY out = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, (u"Software\\" + too_long).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &out, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr) << "the out-parameter is cleared";
    // An empty component between two backslashes is a bad path name, not a missing key.
    EXPECT_EQ(
        RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\\\Twice", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
        ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

    // Handles: never opened, closed, or opened without the right.
    HKEY bogus = reinterpret_cast<HKEY>(0x1234);
    EXPECT_EQ(RegQueryValueEx(bogus, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    HKEY read_only = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &read_only), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(read_only, u"x", 0, REG_BINARY, b, 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyEx(read_only, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED) << "a root stays";
    ASSERT_EQ(RegCloseKey(read_only), ERROR_SUCCESS);
    // A closed handle is invalid for a second close and for any later use.
    EXPECT_EQ(RegCloseKey(read_only), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueEx(read_only, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, TransactionCommitsTogetherOrNotAtAll) {
    const BYTE b[] = {7};
    // A failing body undoes every write it made, including those of update_value.
    const LSTATUS r = reg::transaction([&] {
        HKEY k = create(HKEY_CURRENT_USER, u"Software\\Tx\\Inner");
        EXPECT_EQ(RegSetValueEx(k, u"a", 0, REG_BINARY, b, 1), ERROR_SUCCESS);
        RegCloseKey(k);
        EXPECT_EQ(add_one(HKEY_CURRENT_USER), ERROR_SUCCESS);
        return ERROR_CANTWRITE;
    });
    EXPECT_EQ(r, ERROR_CANTWRITE);
    HKEY k = nullptr;
    // Not even the parent Tx key remains, as it was created inside the body; the counter key
    // add_one created is gone too.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Tx", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, counter_key, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);

    // A failed call inside a body that goes on leaves the body's other writes in place.
    EXPECT_EQ(reg::transaction([&] {
                  HKEY k2 = create(HKEY_CURRENT_USER, u"Software\\Tx");
                  EXPECT_EQ(RegDeleteValue(k2, u"absent"), ERROR_FILE_NOT_FOUND);
                  // Deleting Software fails because it has subkeys, and that failed call alone
                  // does not roll the transaction back.
                  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"Software"), ERROR_ACCESS_DENIED);
                  EXPECT_EQ(RegSetValueEx(k2, u"kept", 0, REG_BINARY, b, 1), ERROR_SUCCESS);
                  RegCloseKey(k2);
                  return ERROR_SUCCESS;
              }),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Tx", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(k, u"kept", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);

    // An exception out of the body is a failure too.
    EXPECT_NE(reg::transaction([&]() -> LSTATUS {
                  RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Thrown"));
                  throw std::runtime_error("body failed");
              }),
              ERROR_SUCCESS);
    // The key created before the throw is undone like any other failed body's writes.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Thrown", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

// Returns 0 when the counter key does not exist yet, the state before the first add_one.
DWORD read_count(HKEY root) {
    DWORD n = 0, cb = 4;
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, counter_key, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
    EXPECT_EQ(RegQueryValueEx(k, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&n), &cb), ERROR_SUCCESS);
    RegCloseKey(k);
    return n;
}

TEST_F(Registry, UpdatesFromManyThreadsAreNotLost) {
    constexpr int threads = 4, times = 100;
    std::vector<std::thread> pool;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < times; ++i) {
                if (add_one(HKEY_CURRENT_USER) != ERROR_SUCCESS) ++failures;
                // Plain writes and reads interleave with the counter.
                HKEY k = nullptr;
                // Each thread writes its own value name, T0 to T3, storing its loop index as four
                // bytes.
                const std::u16string name = u"T" + platform::utf8_to_utf16(std::to_string(t));
                if (RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\Threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                   nullptr) != ERROR_SUCCESS ||
                    RegSetValueEx(k, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(&i), 4) !=
                        ERROR_SUCCESS)
                    ++failures;
                RegCloseKey(k);
            }
        });
    for (auto& t : pool) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads times 100 increments must give exactly 400.
    EXPECT_EQ(read_count(HKEY_CURRENT_USER), static_cast<DWORD>(threads * times));
}

TEST_F(Registry, EightProcessesAddingTwoHundredTimesEachEndAtSixteenHundred) {
    // The file exists before the workers start, as it does for installers.
    ASSERT_EQ(reg::update_value(HKEY_CURRENT_USER, counter_key, u"Count", [](auto&) { return dword_value(0); }),
              ERROR_SUCCESS);
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        // Each child runs the add:200 job on this test's file; 8 × 200 added to the initial 0
        // gives 1600.
        const pid_t pid = spawn_child("add:200", db_);
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    // Every child must exit 0; exit code 10 would mean one of its add_one calls failed.
    for (pid_t pid : children) EXPECT_EQ(wait_child(pid), 0);
    EXPECT_EQ(read_count(HKEY_CURRENT_USER), 1600u);
}

TEST_F(Registry, ValuesPersistForOtherProcesses) {
    HKEY k = create(HKEY_LOCAL_MACHINE, u"Software\\Persist");
    const std::u16string text = u"written by the parent";
    ASSERT_EQ(RegSetValueEx(k, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // The child reads the file from its own process, so the value must have reached the file, not
    // just this process's view.
    EXPECT_EQ(wait_child(spawn_child("read", db_)), 0);
}

TEST_F(Registry, WithoutTheVariableTheFileIsPerUser) {
    // XDG_DATA_HOME is saved here and restored at the end so later tests see the environment as
    // before.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string saved_value = saved ? saved : "";
    unsetenv("VS_REGISTRY");
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    reg::reopen();
    // Without VS_REGISTRY the file is vsacquiremode/registry.db under XDG_DATA_HOME.
    EXPECT_EQ(reg::database_path(), (dir_ / "data/vsacquiremode/registry.db").string());
    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Default"));  // creates the folder too
    EXPECT_TRUE(fs::exists(dir_ / "data/vsacquiremode/registry.db"));
    if (saved) setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

TEST_F(Registry, AForkedChildUsesAConnectionOfItsOwn) {
    // Forked inside the parent's transaction, the child must not believe it shares that
    // transaction: its write waits for the parent's lock and fails rather than vanish.
    reg::set_lock_timeout(std::chrono::milliseconds(200));
    ASSERT_EQ(reg::transaction([&] {
                  RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\BeforeFork"));
                  const pid_t pid = fork();
                  // Only ERROR_LOCK_VIOLATION counts as success for the child; any other result,
                  // including a successful write, exits 1. _Exit keeps the child from running the
                  // parent's test machinery.
                  if (pid == 0) std::_Exit(add_one(HKEY_CURRENT_USER) == ERROR_LOCK_VIOLATION ? 0 : 1);
                  // The parent waits here still inside its transaction and still holding the lock,
                  // so the child's wait can only time out.
                  EXPECT_EQ(wait_child(pid), 0);
                  return ERROR_SUCCESS;
              }),
              ERROR_SUCCESS);
    // Forked outside a transaction, the child reads and writes the same file.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HKEY k = nullptr;
        const bool ok = add_one(HKEY_CURRENT_USER) == ERROR_SUCCESS &&
                        RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\BeforeFork", 0, KEY_READ, &k) == ERROR_SUCCESS;
        std::_Exit(ok ? 0 : 1);
    }
    EXPECT_EQ(wait_child(pid), 0);
    EXPECT_EQ(read_count(HKEY_CURRENT_USER), 1u);
}

TEST_F(Registry, DamagedMissingOrLockedFilesGiveErrors) {
    // Not a database at all.
    { std::ofstream(dir_ / "garbage.db") << std::string(8192, 'x'); }
    use_file(dir_ / "garbage.db");
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_BADDB);

    // A registry whose pages were overwritten after it was written.
    use_file(dir_ / "damaged.db");
    HKEY w = create(HKEY_CURRENT_USER, u"Software\\Damaged");
    std::vector<BYTE> big(20000, 0x5A);
    ASSERT_EQ(RegSetValueEx(w, u"big", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size())), ERROR_SUCCESS);
    RegCloseKey(w);
    use_file(dir_ / "other.db");  // closes the damaged file's connections
    RegCloseKey(create(HKEY_CURRENT_USER, u"x"));
    {
        std::fstream f(dir_ / "damaged.db", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);  // keep the header, wreck every page after it
        // junk runs from byte 100 to the end of the file, so its length is the file size minus
        // 100.
        const std::string junk(fs::file_size(dir_ / "damaged.db") - 100, '\xA7');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    std::error_code ec;
    // Removing the -wal and -shm files, if present, leaves only the damaged main file to be read.
    fs::remove(dir_ / "damaged.db-wal", ec);
    fs::remove(dir_ / "damaged.db-shm", ec);
    use_file(dir_ / "damaged.db");
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Damaged", 0, KEY_READ, &k), ERROR_BADDB);

    // A folder where the file should be, and a folder that cannot exist.
    use_file(dir_);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_CANTOPEN);
    // /proc/version is a file, so no directory can be created under it.
    use_file("/proc/version/registry.db");
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_CANTOPEN);

    // A writer that holds the lock past the timeout; readers are not held up, the writer's change shows after.
    use_file(dir_ / "locked.db");
    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Locked"));
    reg::set_lock_timeout(std::chrono::milliseconds(200));
    // holding tells the main thread the holder is inside its transaction; release lets the holder
    // commit.
    std::latch holding(1), release(1);
    std::thread holder([&] {
        EXPECT_EQ(reg::transaction([&] {
                      EXPECT_EQ(add_one(HKEY_CURRENT_USER), ERROR_SUCCESS);
                      holding.count_down();
                      release.wait();
                      return ERROR_SUCCESS;
                  }),
                  ERROR_SUCCESS);
    });
    holding.wait();
    // The main thread's write waits 200 ms for the held lock and fails, while the read just after
    // succeeds even though the lock is still held.
    EXPECT_EQ(add_one(HKEY_CURRENT_USER), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Locked", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
    release.count_down();
    holder.join();
    EXPECT_EQ(add_one(HKEY_CURRENT_USER), ERROR_SUCCESS);
    // One increment from the holder's committed transaction and one from the retry after it.
    EXPECT_EQ(read_count(HKEY_CURRENT_USER), 2u);
}

TEST_F(Registry, EditorTextRoundTripsEveryValue) {
    HKEY k = create(HKEY_CURRENT_USER, u"Software\\Export\\Sub key");
    // An ASSERT inside the lambda returns only from the lambda, so a failed write does not end the
    // test.
    auto set = [&](const char16_t* name, DWORD type, std::vector<BYTE> data) {
        ASSERT_EQ(RegSetValueEx(k, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    };
    set(nullptr, REG_SZ, wide_bytes(std::u16string_view(u"default\0", 8)));
    set(u"Quote \"and\" back\\slash", REG_SZ, wide_bytes(std::u16string_view(u"C:\\dir \"x\"\0", 11)));
    set(u"NoTerminator", REG_SZ, wide_bytes(u"ab"));
    set(u"Lines", REG_SZ, wide_bytes(std::u16string_view(u"a\r\nb\0", 5)));
    set(u"Expand", REG_EXPAND_SZ, wide_bytes(std::u16string_view(u"%HOME%\0", 7)));
    set(u"Multi", REG_MULTI_SZ, wide_bytes(std::u16string_view(u"a\0b\0\0", 5)));
    set(u"Dword", REG_DWORD, {0x0C, 0, 0, 0});
    set(u"Qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    set(u"Long", REG_BINARY, std::vector<BYTE>(100, 0xAB));
    set(u"Empty", REG_BINARY, {});
    set(u"Odd type", 0x1234, {9});
    RegCloseKey(k);
    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Export\\Another\\Deeper"));

    std::u16string text;
    ASSERT_EQ(reg::export_text(u"HKCU\\Software\\Export", text), ERROR_SUCCESS);
    const std::string utf8 = platform::utf16_to_utf8(text);
    // Each fragment must appear somewhere in the export: strings with a terminator print as quoted
    // text, while NoTerminator, REG_EXPAND_SZ and REG_MULTI_SZ print as hex(type) bytes, odd types
    // print their number in hex, and Long's 100 bytes wrap with a backslash and a two-space
    // indent.
    for (const char* expected :
         {"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Export]\r\n",
          "[HKEY_CURRENT_USER\\Software\\Export\\Another\\Deeper]", "@=\"default\"\r\n",
          R"("Quote \"and\" back\\slash"="C:\\dir \"x\"")", "\"Dword\"=dword:0000000c",
          "\"Qword\"=hex(b):01,00,00,00,00,00,00,00", "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00",
          "\"Expand\"=hex(2):25,00", "\"NoTerminator\"=hex(1):61,00,62,00", "\"Empty\"=hex:\r\n",
          "\"Odd type\"=hex(1234):09", "ab,ab,\\\r\n  ab,ab"})
        EXPECT_NE(utf8.find(expected), std::string::npos) << expected << "\nin\n" << utf8;
    // Sections come depth first with subkeys in order.
    EXPECT_LT(utf8.find("Export\\Another]"), utf8.find("Export\\Another\\Deeper]"));
    EXPECT_LT(utf8.find("Export\\Another\\Deeper]"), utf8.find("Export\\Sub key]"));

    // The tree is deleted, rebuilt from the exported text and exported again under the long root
    // name; the second text must match the first exactly.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, u"Software\\Export"), ERROR_SUCCESS);
    std::string error;
    ASSERT_EQ(reg::import_text(text, &error), ERROR_SUCCESS) << error;
    std::u16string again;
    ASSERT_EQ(reg::export_text(u"HKEY_CURRENT_USER\\Software\\Export", again), ERROR_SUCCESS);
    EXPECT_EQ(platform::utf16_to_utf8(again), utf8);
}

TEST_F(Registry, EditorTextImportsDeletionsAndRejectsMalformedTextWhole) {
    RegCloseKey(create(HKEY_LOCAL_MACHINE, u"Software\\Old\\Child"));
    HKEY k = create(HKEY_LOCAL_MACHINE, u"Software\\Keep");
    const BYTE b[] = {1};
    ASSERT_EQ(RegSetValueEx(k, u"gone", 0, REG_BINARY, b, 1), ERROR_SUCCESS);
    RegCloseKey(k);
    std::string error;
    // Import accepts a leading byte order mark, LF line ends and comment lines; [-key] deletes a
    // whole tree and is accepted when the key is missing, "gone"=- deletes one value, and a
    // trailing backslash continues hex data on the next line.
    ASSERT_EQ(reg::import_text(u"\uFEFFWindows Registry Editor Version 5.00\n\n"
                               u"; a comment\n"
                               u"[-HKEY_LOCAL_MACHINE\\Software\\Old]\n"
                               u"[-HKEY_LOCAL_MACHINE\\Software\\NeverThere]\n"
                               u"[HKLM\\Software\\Keep]\n"
                               u"\"gone\"=-\n"
                               u"\"bytes\"=hex:01,02,\\\n   03\n",
                               &error),
              ERROR_SUCCESS)
        << error;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Old", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Keep", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(k, u"gone", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    BYTE got[4] = {};
    DWORD cb = 4;
    ASSERT_EQ(RegQueryValueEx(k, u"bytes", nullptr, nullptr, got, &cb), ERROR_SUCCESS);
    // The continued hex line yields three bytes, 01 02 03.
    EXPECT_EQ(cb, 3u);
    EXPECT_EQ(got[2], 3);
    RegCloseKey(k);

    // Whole-HKLM export taken once, the reference every bad import below is compared with.
    const std::u16string before = [&] {
        std::u16string t;
        EXPECT_EQ(reg::export_text(u"HKLM", t), ERROR_SUCCESS);
        return t;
    }();
    const std::u16string head =
        u"Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\Software\\New]\r\n\"a\"=dword:1\r\n";
    struct bad_case {
        std::u16string text;
        const char* message;
    };
    // Messages are prefixes; dword:123456789 has nine hex digits, and 512 levels under Software
    // make the key 513 levels deep.
    const bad_case cases[] = {
        {u"REGEDIT9\n[HKLM\\X]\n", "line 1: not a registry file"},
        {head + u"[HKXX\\Software]\r\n", "line 5: unknown root key"},
        {head + u"\"b\"=\"unterminated\r\n", "line 5: unterminated quoted string"},
        {head + u"\"b\"=hex:0g\r\n", "line 5: expected a pair of hex digits"},
        {head + u"\"b\"=dword:123456789\r\n", "line 5: a dword has 1 to 8 hex digits"},
        {head + u"[HKLM\\Software\\Other\r\n", "line 5: a key line must end with ']'"},
        {u"Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n", "line 2: a value outside any key"},
        {head + u"[HKLM\\" + std::u16string(300, u'k') + u"]\r\n", "line 5: cannot create the key"},
        {head + u"[HKLM\\Software" + deep_path(512) + u"]\r\n",
         "line 5: cannot create the key: a name longer than 255 characters, or more than 512 levels deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        error.clear();
        EXPECT_NE(reg::import_text(c.text, &error), ERROR_SUCCESS);
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        std::u16string after;
        ASSERT_EQ(reg::export_text(u"HKLM", after), ERROR_SUCCESS);
        // Even cases failing after head's key and value must leave the HKLM export unchanged.
        EXPECT_EQ(after == before, true) << "a failed import changed the registry";
    }
}

// Walking a key by index reads it once; a change made between two calls, by this thread or
// another connection, shows at the next call as if each call had read the key afresh.
TEST_F(Registry, EnumerationSeesChangesMadeBetweenCalls) {
    HKEY k = create(HKEY_CURRENT_USER, u"Software\\Walk");
    const BYTE one = 1;
    for (const char16_t* name : {u"A", u"B", u"C", u"D"})
        ASSERT_EQ(RegSetValueEx(k, name, 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    for (const char16_t* name : {u"k1", u"k2", u"k3"}) RegCloseKey(create(k, name));
    // Returns the i-th value name, or the failure code as decimal in angle brackets so a mismatch
    // shows which code came back.
    auto value_at = [&](DWORD i) {
        char16_t name[64];
        DWORD cch = 64;
        const LSTATUS r = RegEnumValue(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        return r == ERROR_SUCCESS ? std::u16string(name, cch)
                                  : u"<" + platform::utf8_to_utf16(std::to_string(r)) + u">";
    };
    // Runs f on a new thread and waits for it, so its writes go through another connection while k
    // stays open here.
    auto in_other_thread = [](auto f) { std::thread(f).join(); };

    EXPECT_EQ(value_at(0), u"A");
    EXPECT_EQ(value_at(1), u"B");
    ASSERT_EQ(RegDeleteValue(k, u"B"), ERROR_SUCCESS);
    // After B is deleted the values are A, C, D, so index 1 now gives C.
    EXPECT_EQ(value_at(1), u"C") << "this thread's deletion";
    in_other_thread([&] {
        HKEY mine = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Walk", 0, KEY_ALL_ACCESS, &mine), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueEx(mine, u"E", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
        RegCloseKey(mine);
    });
    // E, written last, follows A, C and D at index 3; index 4 is past the end.
    EXPECT_EQ(value_at(3), u"E") << "another connection's value, in the order written";
    EXPECT_EQ(value_at(4), u"<259>");

    EXPECT_EQ(enum_key(k, 0), u"k1");
    EXPECT_EQ(enum_key(k, 1), u"k2");
    in_other_thread([&] { RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Walk\\k0")); });
    // k0 sorts before k1, shifting k1 to index 1.
    EXPECT_EQ(enum_key(k, 1), u"k1") << "another connection's key, in name order";
    ASSERT_EQ(RegDeleteTree(k, u"k2"), ERROR_SUCCESS);
    // With k2 gone the keys are k0, k1, k3, so index 2 is k3 and index 3 is past the end.
    EXPECT_EQ(enum_key(k, 2), u"k3");
    EXPECT_EQ(enum_key(k, 3), u"<none>");
    RegCloseKey(k);
}

TEST_F(Registry, KeysGoNoDeeperThanFiveHundredAndTwelveLevels) {
    // HKEY_CURRENT_USER\Software is one level; 511 more reach the limit.
    HKEY deepest = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, (u"Software" + deep_path(511)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &deepest, nullptr),
              ERROR_SUCCESS);
    HKEY k = nullptr;
    // One more level under the 512th is refused.
    EXPECT_EQ(RegCreateKeyEx(deepest, u"one", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(deepest);
    // A path refused as a whole leaves none of its keys behind.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, (u"Other" + deep_path(512)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
    // Not even the first component, Other, was created.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Other", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);

    // The deepest tree exports whole and imports back.
    std::u16string text;
    ASSERT_EQ(reg::export_text(u"HKEY_CURRENT_USER\\Software", text), ERROR_SUCCESS);
    const std::u16string last = u"[HKEY_CURRENT_USER\\Software" + deep_path(511) + u"]";
    // The deepest key's section must be present in the export.
    EXPECT_NE(text.find(last), std::u16string::npos);
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, u"Software"), ERROR_SUCCESS);
    std::string error;
    ASSERT_EQ(reg::import_text(text, &error), ERROR_SUCCESS) << error;
    std::u16string again;
    ASSERT_EQ(reg::export_text(u"HKEY_CURRENT_USER\\Software", again), ERROR_SUCCESS);
    // The export after re-importing must be identical, so nothing deep is lost or reordered.
    EXPECT_EQ(again == text, true);
}

TEST_F(Registry, ALoneContinuationMarkBeforeABlankLineIsNoValue) {
    std::string error;
    // A backslash alone on its line, followed by a blank line, must neither become a value nor
    // swallow the next one; "a" after the blank line is still read as dword 2.
    EXPECT_EQ(reg::import_text(u"Windows Registry Editor Version 5.00\n[HKCU\\Software\\Cont]\n\\\n\n\"a\"=dword:2\n",
                               &error),
              ERROR_SUCCESS)
        << error;
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Cont", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD v = 0, cb = 4;
    EXPECT_EQ(RegQueryValueEx(k, u"a", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    RegCloseKey(k);
}

// A busy registry makes a writer wait longer, never fail: the lock timeout runs only while the
// holder makes no progress. Here other writers keep the lock busy far longer than the timeout
// in many short transactions, and the waiting writer's update still lands.
TEST_F(Registry, AWriterWaitsThroughABusyRegistry) {
    // The 300 ms timeout is far shorter than the busy threads' total lock time: 4 × 200 commits,
    // each holding the lock at least 1 ms.
    reg::set_lock_timeout(std::chrono::milliseconds(300));
    constexpr int k_busy = 4, k_commits = 200;
    std::atomic<int> failures{0};
    // started counts the four busy threads and this one, so all begin at once.
    std::latch started(k_busy + 1);
    std::vector<std::thread> busy;
    for (int t = 0; t < k_busy; ++t)
        busy.emplace_back([&] {
            started.arrive_and_wait();
            for (int i = 0; i < k_commits; ++i)
                if (reg::transaction([&] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the lock held a while
                        return add_one(HKEY_CURRENT_USER);
                    }) != ERROR_SUCCESS)
                    ++failures;
        });
    started.arrive_and_wait();
    // This thread's 20 plain updates compete with the busy transactions, and each must succeed.
    for (int i = 0; i < 20; ++i)
        if (add_one(HKEY_CURRENT_USER) != ERROR_SUCCESS) ++failures;
    for (auto& t : busy) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 × 200 + 20 = 820 increments are expected.
    EXPECT_EQ(read_count(HKEY_CURRENT_USER), static_cast<DWORD>(k_busy * k_commits + 20));
}

}  // namespace
