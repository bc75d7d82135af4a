// The script registrar: what register writes and unregister leaves, replacements and
// quoting, malformed scripts, and scripts read from files and library resources.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "counting_unknown.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "testserver/test_server.h"

namespace {

namespace fs = std::filesystem;
using platform::com_ptr;

// Shortens the UTF-16 to UTF-8 conversion that every dump entry and error description goes
// through.
std::string u8(std::u16string_view s) { return platform::utf16_to_utf8(s); }

// Every key below `path` as "Key" and every value as "Key|name=type:data", sorted.
std::set<std::string> dump(HKEY root, const std::u16string& path) {
    std::set<std::string> out;
    // Walks the tree with an explicit stack of paths relative to root; a key that fails to open is
    // skipped, so a missing `path` yields an empty set rather than an error.
    std::vector<std::u16string> pending{path};
    while (!pending.empty()) {
        const std::u16string rel = pending.back();
        pending.pop_back();
        HKEY k = nullptr;
        if (RegOpenKeyEx(root, rel.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
        out.insert(u8(rel));
        // One 512-unit name buffer serves both the value loop and the subkey loop; cch is reset to
        // 512 before each call because the API overwrites it with the length it wrote.
        char16_t name[512];
        for (DWORD i = 0;; ++i) {
            DWORD cch = 512, type = 0, cb = 0;
            // This first call passes no data buffer, so cb receives the value's size in bytes; the
            // loop ends at the first non-success result, normally the end of the list.
            if (RegEnumValue(k, i, name, &cch, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS) break;
            std::vector<BYTE> data(cb);
            cch = 512;
            // This second call reads the bytes into a buffer of exactly that size; cch had to be
            // reset because the first call left the name's length in it.
            EXPECT_EQ(RegEnumValue(k, i, name, &cch, nullptr, &type, data.data(), &cb), ERROR_SUCCESS);
            // Reinterprets the bytes as UTF-16 units and drops an odd trailing byte, so a 5-byte
            // value gives 2 units; memcpy is skipped when there is nothing to copy.
            std::u16string text(data.size() / 2, u'\0');
            if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
            std::string shown;
            if (type == REG_SZ) {
                // Going through c_str() cuts the text at its first NUL, so the stored terminator
                // never shows: 'Default text' plus its NUL prints as sz:Default text.
                shown = "sz:" + u8(std::u16string_view(text.c_str()));
            } else if (type == REG_DWORD && cb == 4) {
                DWORD v;
                std::memcpy(&v, data.data(), 4);
                // A DWORD prints as unsigned decimal, so -1 shows as dword:4294967295 and &HFF00
                // as dword:65280.
                shown = "dword:" + std::to_string(v);
            } else if (type == REG_MULTI_SZ) {
                shown = "multi:";
                // Each NUL in a multi-string prints as '|', so 'one\0two' stored with its two
                // terminators shows as multi:one|two||.
                for (char16_t ch : text) shown += ch ? u8(std::u16string(1, ch)) : "|";
            } else {
                // Any other type prints as its type number and lowercase hex bytes: REG_BINARY
                // bytes 00 A1 FF show as type3:00a1ff, and an empty binary value as type3:.
                shown = "type" + std::to_string(type) + ":";
                for (BYTE b : data) shown += platform::format("%02x", b);
            }
            // An empty name is the key's default value and is written as @, giving entries like
            // Software\T\App|@=sz:Default text.
            out.insert(u8(rel) + "|" + (cch ? u8(std::u16string(name, cch)) : "@") + "=" + shown);
        }
        // Subkeys are pushed after the key's own entries are recorded; the order of visiting does
        // not matter because results go into a sorted set.
        for (DWORD i = 0;; ++i) {
            DWORD cch = 512;
            if (RegEnumKeyEx(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            pending.push_back(rel + u"\\" + std::u16string(name, cch));
        }
        RegCloseKey(k);
    }
    return out;
}

// Set union by value, so an expected state reads as before - removed + added.
std::set<std::string> operator+(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}
// Set difference by value; erasing a string that is not present changes nothing.
std::set<std::string> operator-(std::set<std::string> a, const std::set<std::string>& b) {
    for (auto& s : b) a.erase(s);
    return a;
}

// Returns the description from the thread's error object; anything but S_OK from GetErrorInfo
// yields the placeholder, so a streamed assertion message is never empty.
std::string error_description() {
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK) return "<no error object>";
    BSTR d = nullptr;
    info->GetDescription(&d);
    std::string r = u8(platform::bstr_view(d));
    // The description BSTR belongs to the caller, so it is freed once copied into the UTF-8
    // result.
    SysFreeString(d);
    return r;
}

class Registrar : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/registrar-test-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so tmpl holds the new directory's name afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Points the registry at a fresh file in the temporary directory and reopens it, so the
        // registrar and the helpers below work on a file no other test has touched.
        setenv("VS_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        platform::registry::reopen();
        ASSERT_EQ(platform::create_registrar(registrar_.put()), S_OK);
    }
    void TearDown() override {
        // The registrar is released before the directory holding its registry file is removed.
        registrar_ = nullptr;
        SetErrorInfo(0, nullptr);  // a failing call leaves its error object on the thread
        std::error_code ec;
        // Uses the error_code overload so a failed removal cannot throw during teardown.
        fs::remove_all(dir_, ec);
    }

    // What every case starts from: a key with a value of someone else's and a shared key.
    void seed() {
        // Wipes HKCU\Software so every case starts from the same two seeded keys; a missing key is
        // accepted for the first case.
        const LSTATUS cleared = RegDeleteTree(HKEY_CURRENT_USER, u"Software");
        ASSERT_TRUE(cleared == ERROR_SUCCESS || cleared == ERROR_FILE_NOT_FOUND);
        set(u"Software\\T\\Existing", u"Foreign", u"keep");
        set(u"Software\\T\\Shared", u"Other", u"theirs");
    }
    // Creates the key path as needed and stores text as REG_SZ with its terminator, (size + 1) * 2
    // bytes, so 'keep' takes 10 bytes.
    void set(const std::u16string& path, const char16_t* name, const std::u16string& text) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                DWORD((text.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // Snapshot of everything under HKCU\Software in dump's format, compared before and after each
    // script.
    std::set<std::string> state() { return dump(HKEY_CURRENT_USER, u"Software"); }

    // Declared first, so it is constructed before and destroyed after registrar_, because members
    // are destroyed in reverse order of declaration.
    vstest::LiveObjectScope live_;
    fs::path dir_;
    com_ptr<IRegistrar> registrar_;
};

std::u16string under_t(const std::u16string& body) {
    return u"HKCU\n{\n NoRemove Software\n {\n  NoRemove T\n  {\n" + body + u"\n  }\n }\n}\n";
}

// Each case lists only its differences from the seeded state, so the seeded keys are not repeated
// in every expectation.
struct script_case {
    const char* label;
    std::u16string script;
    std::set<std::string> added;         // after register, beyond the starting state
    std::set<std::string> removed;       // after register, gone from the starting state
    std::set<std::string> left_added;    // after unregister, beyond the starting state
    std::set<std::string> left_removed;  // after unregister, gone from the starting state
};

TEST_F(Registrar, RegisterWritesWhatTheScriptSaysAndUnregisterTakesItBack) {
    // e and s name the two keys seed() creates, each holding one value that belongs to no script.
    const std::string e = "Software\\T\\Existing", s = "Software\\T\\Shared";
    // In the ForceRemove case the foreign value is gone after register and the whole Existing key
    // after unregister; in the Delete case the nested value is never written; the replacement case
    // relies on the AddReplacement calls below.
    const script_case cases[] = {
        {"keys, default values and values of every type",
         under_t(u"   App = s 'Default text'\n   {\n"
                 u"    val Count = d '12'\n    val Mask = d '&HFF00'\n    val Neg = d -1\n"
                 u"    val Bytes = b '00A1ff'\n    val Empty = b ''\n    val List = m 'one\\0two'\n"
                 u"    val 'it''s quoted' = s 'He said ''hi'''\n"
                 u"    'Key with spaces' { val x = s '' }\n   }"),
         {"Software\\T\\App", "Software\\T\\App|@=sz:Default text", "Software\\T\\App|Count=dword:12",
          "Software\\T\\App|Mask=dword:65280", "Software\\T\\App|Neg=dword:4294967295",
          "Software\\T\\App|Bytes=type3:00a1ff", "Software\\T\\App|Empty=type3:",
          "Software\\T\\App|List=multi:one|two||", "Software\\T\\App|it's quoted=sz:He said 'hi'",
          "Software\\T\\App\\Key with spaces", "Software\\T\\App\\Key with spaces|x=sz:"},
         {},
         {},
         {}},
        {"ForceRemove wipes the key before writing and removes it whole",
         under_t(u"   ForceRemove Existing { val New = s 'n' Sub }"),
         {e + "|New=sz:n", e + "\\Sub"},
         {e + "|Foreign=sz:keep"},
         {},
         {e, e + "|Foreign=sz:keep"}},
        {"a plain key keeps what the script did not write",
         under_t(u"   Existing = s 'def' { val Added = s 'a' }"),
         {e + "|@=sz:def", e + "|Added=sz:a"},
         {},
         {},
         {}},
        {"NoRemove keys stay, the script's values in them go",
         under_t(u"   NoRemove Shared { val Mine = d 1 }\n   NoRemove Fresh"),
         {s + "|Mine=dword:1", "Software\\T\\Fresh"},
         {},
         {"Software\\T\\Fresh"},
         {}},
        {"Delete removes a key when registering and nothing when unregistering",
         under_t(u"   Delete Existing { val Ignored = s 'x' }"),
         {},
         {e, e + "|Foreign=sz:keep"},
         {},
         {e, e + "|Foreign=sz:keep"}},
        {"replacements, %% and long root names",
         u"HKEY_CURRENT_USER { NoRemove Software { NoRemove T { '%NAME%' = s '%module%' { val Pct = s '100%%' } } } }",
         {"Software\\T\\Replaced", "Software\\T\\Replaced|@=sz:libX.so", "Software\\T\\Replaced|Pct=sz:100%"},
         {},
         {},
         {}},
        {"keywords are names when quoted, and keys nest deeply",
         under_t(u"   'val' { 'NoRemove' { 'Delete' = s 'd' } }"),
         {"Software\\T\\val", "Software\\T\\val\\NoRemove", "Software\\T\\val\\NoRemove\\Delete",
          "Software\\T\\val\\NoRemove\\Delete|@=sz:d"},
         {},
         {},
         {}},
    };
    // Replacements are added once and serve every case; %module% in a script finds Module, so
    // names match without regard to case.
    ASSERT_EQ(registrar_->AddReplacement(u"NAME", u"Replaced"), S_OK);
    ASSERT_EQ(registrar_->AddReplacement(u"Module", u"libX.so"), S_OK);
    // Each case reseeds, registers, checks the difference, then unregisters and checks what stays;
    // an ASSERT failure stops the loop so later cases do not run on a broken state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        seed();
        const auto before = state();
        ASSERT_EQ(registrar_->StringRegister(c.script.c_str()), S_OK) << error_description();
        EXPECT_EQ(state(), before - c.removed + c.added);
        ASSERT_EQ(registrar_->StringUnregister(c.script.c_str()), S_OK) << error_description();
        EXPECT_EQ(state(), before - c.left_removed + c.left_added);
    }
}

TEST_F(Registrar, ReplacementsCanBeChangedAndCleared) {
    seed();
    const std::u16string script = under_t(u"   R = s '%V%'");
    ASSERT_EQ(registrar_->AddReplacement(u"V", u"one"), S_OK);
    ASSERT_EQ(registrar_->AddReplacement(u"v", u"two"), S_OK);  // same name, new item
    ASSERT_EQ(registrar_->StringRegister(script.c_str()), S_OK);
    EXPECT_TRUE(state().contains("Software\\T\\R|@=sz:two"));
    ASSERT_EQ(registrar_->ClearReplacements(), S_OK);
    // With the table empty, %V% no longer resolves, and the failure comes back as DISP_E_EXCEPTION
    // like the malformed scripts in the next test.
    EXPECT_EQ(registrar_->StringRegister(script.c_str()), DISP_E_EXCEPTION);
    EXPECT_EQ(registrar_->AddReplacement(nullptr, u"x"), E_INVALIDARG);
    EXPECT_EQ(registrar_->StringRegister(nullptr), E_INVALIDARG);
}

TEST_F(Registrar, MalformedOrFailingScriptsChangeNothingAndSayWhere) {
    struct bad {
        std::u16string script;
        const char* description;
        // Parse errors come back as DISP_E_EXCEPTION; only the last case, where the registry
        // itself refuses a key, expects a Win32 code instead.
        HRESULT hr = DISP_E_EXCEPTION;
    };
    // Descriptions are matched as prefixes, so the last case need not spell out its 300-character
    // name; '&HFFFFFFFFF' has nine hex digits and 4294967296 is one past the largest DWORD.
    const bad cases[] = {
        {u"HKXX\n{\n}\n", "registry script line 1: unknown root key 'HKXX'"},
        {under_t(u"   A = s 'never closed\n"), "registry script line 7: unterminated quoted string"},
        {u"HKCU\n{\n NoRemove Software\n {\n  A\n",
         "registry script line 6: unbalanced braces: '{' opened on line 4 is not closed"},
        {under_t(u"   A") + u"}\n", "registry script line 11: unbalanced braces: '}' without a matching '{'"},
        {under_t(u"   A = d 'twelve'"), "registry script line 7: bad number 'twelve'"},
        {under_t(u"   A = d '&HFFFFFFFFF'"), "registry script line 7: bad number '&HFFFFFFFFF'"},
        {under_t(u"   A = d 4294967296"), "registry script line 7: bad number '4294967296'"},
        {under_t(u"   A = b 'abc'"), "registry script line 7: bad binary value 'abc' (hex digits come in pairs)"},
        {under_t(u"   A = x 'y'"), "registry script line 7: unknown value type 'x'"},
        {under_t(u"   A = s '%NOPE%'"), "registry script line 7: unknown replacement %NOPE%"},
        {under_t(u"   A = s '50%'"), "registry script line 7: unterminated replacement"},
        {u"HKCU\n{\n val X = s 'y'\n}\n", "registry script line 3: a value needs a key"},
        {under_t(u"   A { val X s 'y' }"), "registry script line 7: expected '=' after value name 'X'"},
        {u"HKCU\n", "registry script line 2: expected '{' after root key 'HKCU'"},
        // Well formed, but the registry refuses the last key: the keys before it are undone.
        {under_t(u"   First = s 'f'\n   " + std::u16string(300, u'k')),
         "registry script line 8: cannot create key 'kkk", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        seed();
        const auto before = state();
        // Every bad script must leave the registry as seeded, including the last case, where First
        // had already been created before the long key failed.
        EXPECT_EQ(registrar_->StringRegister(c.script.c_str()), c.hr);
        const std::string description = error_description();
        // rfind(prefix, 0) returns 0 only when the description starts with the expected text.
        EXPECT_EQ(description.rfind(c.description, 0), 0u) << description;
        EXPECT_EQ(state(), before);
    }
}

TEST_F(Registrar, ScriptsComeFromFilesInEitherEncoding) {
    seed();
    const std::u16string script = under_t(u"   FromFile = s 'caf\u00e9'");
    const fs::path utf16 = dir_ / "script16.rgs", utf8 = dir_ / "script8.rgs";
    {
        // The enclosing block closes this stream and so flushes the file before the registrar
        // reads it.
        std::ofstream out(utf16, std::ios::binary);
        // The UTF-16 file starts with the FF FE byte order mark, then each char16_t as its low
        // byte followed by its high byte.
        out.write("\xFF\xFE", 2);
        for (char16_t ch : script) out.put(static_cast<char>(ch & 0xFF)).put(static_cast<char>(ch >> 8));
        // The UTF-8 copy is written without a byte order mark, through a temporary stream closed
        // at the end of the statement.
        std::ofstream(utf8, std::ios::binary) << u8(script);
    }
    for (const fs::path& file : {utf16, utf8}) {
        SCOPED_TRACE(file.string());
        const std::u16string name = platform::utf8_to_utf16(file.string());
        ASSERT_EQ(registrar_->FileRegister(name.c_str()), S_OK) << error_description();
        // U+00E9 in UTF-8 is the two bytes C3 A9, which is what dump produces for the stored
        // value.
        EXPECT_TRUE(state().contains("Software\\T\\FromFile|@=sz:caf\xC3\xA9"));
        ASSERT_EQ(registrar_->FileUnregister(name.c_str()), S_OK);
        // FromFile has no NoRemove, so unregistering removes the key itself, and even the bare key
        // entry is gone.
        EXPECT_FALSE(state().contains("Software\\T\\FromFile"));
    }
    // A missing file reports the Win32 not-found code wrapped as an HRESULT.
    EXPECT_EQ(registrar_->FileRegister(platform::utf8_to_utf16((dir_ / "missing.rgs").string()).c_str()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(Registrar, ALibraryRegistersFromItsOwnScriptResource) {
    // The server library is built as a separate target; without it the test stops here with that
    // hint.
    ASSERT_TRUE(fs::exists(fs::path(VS_BIN_DIR) / vstest::k_test_server_file)) << "build the VsTestServer target first";
    // Activation later in the test needs COM initialized on this thread; CoUninitialize at the end
    // balances it.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const std::u16string server = platform::utf8_to_utf16(vstest::k_test_server_file);
    // Snapshot of the machine's Classes tree, compared with the state after unregistering.
    const auto before = dump(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes");
    ASSERT_EQ(registrar_->AddReplacement(u"MODULE", server.c_str()), S_OK);
    // Loads the script from resource 101 of type REGISTRY in the library and registers it; the
    // checks below read its effects under HKLM\SOFTWARE\Classes.
    ASSERT_EQ(registrar_->ResourceRegister(server.c_str(), 101, u"REGISTRY"), S_OK) << error_description();

    const std::string clsid = "SOFTWARE\\Classes\\CLSID\\{7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B10}";
    const auto registered = dump(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes");
    EXPECT_TRUE(registered.contains(clsid + "\\InprocServer32|@=sz:libVsTestServer.so"));
    EXPECT_TRUE(registered.contains(clsid + "\\InprocServer32|ThreadingModel=sz:Apartment"));
    EXPECT_TRUE(registered.contains("SOFTWARE\\Classes\\VsTest.Calc\\CurVer|@=sz:VsTest.Calc.1"));
    // What the script wrote is what activation reads.
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(u"VsTest.Calc", &found), S_OK);
    EXPECT_EQ(found, vstest::CLSID_TestCalc);
    {
        // The inner block releases calc before unregistering, so no object from the library
        // remains when CoFreeUnusedLibraries runs.
        com_ptr<vstest::ITestCalc> calc;
        ASSERT_EQ(CoCreateInstance(vstest::CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, vstest::IID_ITestCalc,
                                   calc.put_void()),
                  S_OK);
        LONG sum = 0;
        EXPECT_EQ(calc->Add(2, 3, &sum), S_OK);
        EXPECT_EQ(sum, 5);
    }

    // The same script by its "#id" name removes all of it but the shared CLSID key.
    ASSERT_EQ(registrar_->ResourceUnregisterSz(server.c_str(), u"#101", nullptr), S_OK) << error_description();
    // CLSID did not exist before registering and stays behind as an empty key, so the expected
    // state is the earlier one plus that single key entry.
    EXPECT_EQ(dump(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"),
              before + std::set<std::string>{"SOFTWARE\\Classes\\CLSID"});

    // A missing resource id or a missing library need only fail; a non-numeric '#x1' name is
    // rejected as an invalid argument.
    EXPECT_TRUE(FAILED(registrar_->ResourceRegister(server.c_str(), 999, u"REGISTRY")));
    EXPECT_TRUE(FAILED(registrar_->ResourceRegisterSz(u"libVsNoSuchLibrary.so", u"#101", u"REGISTRY")));
    EXPECT_EQ(registrar_->ResourceRegisterSz(server.c_str(), u"#x1", u"REGISTRY"), E_INVALIDARG);
    // Lets the runtime unload the test server, now that no object from it is alive, before COM is
    // torn down.
    CoFreeUnusedLibraries();
    CoUninitialize();
}

}  // namespace
