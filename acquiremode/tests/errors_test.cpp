// Rich errors: message, source ProgID looked up from the class identifier, GUID, code.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "counting_unknown.h"
#include "module/errors.h"
#include "platform/registry.h"
#include "private_registry.h"

namespace {

using platform::com_ptr;

// Added during static initialization, so gtest sets this environment up before the first test runs
// and tears it down after the last one; the ProgID keys written below are made while it is in
// place.
[[maybe_unused]] ::testing::Environment* const g_registry =
    ::testing::AddGlobalTestEnvironment(new vstest::PrivateRegistry);

// The two class identifiers differ only in their last hex digit, and only the first is ever given
// a ProgID.
constexpr CLSID CLSID_Registered = platform::make_guid("6A1D2C3B-0000-4E5F-8A9B-0C1D2E3F4A5B");
constexpr CLSID CLSID_Unregistered = platform::make_guid("6A1D2C3B-0000-4E5F-8A9B-0C1D2E3F4A5C");

// Writes the ProgID as the default value of CLSID\{clsid}\ProgID. RegCreateKeyEx also opens a key
// that already exists, so a second call overwrites the earlier ProgID, which the first test relies
// on.
void register_progid(const CLSID& clsid, const std::u16string& progid) {
    const std::u16string path = u"CLSID\\" + platform::to_u16string(clsid) + u"\\ProgID";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                             &key, nullptr),
              0);
    // The byte count includes the terminating null: "Vostra.Test.Errors.1" has 20 characters, so
    // (20 + 1) * 2 = 42 bytes.
    ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progid.c_str()),
                            static_cast<DWORD>((progid.size() + 1) * sizeof(char16_t))),
              0);
    RegCloseKey(key);
}

struct error_fields {
    std::u16string description, source, help_file;
    GUID guid{};
    // Starts at 99 rather than 0 so a check for 0 proves GetHelpContext actually wrote the value.
    DWORD help_context = 99;
};
// GetErrorInfo hands over the thread's error object and clears it, so each raised error can be
// read only once.
error_fields take_error() {
    error_fields f;
    com_ptr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, info.put()), S_OK);
    // With no error object set, the defaults come back (empty strings, a zero GUID, help context
    // 99), so the caller's field checks fail.
    if (!info) return f;
    platform::unique_bstr text;
    EXPECT_EQ(info->GetDescription(text.put()), S_OK);
    f.description = text.view();
    EXPECT_EQ(info->GetSource(text.put()), S_OK);
    f.source = text.view();
    EXPECT_EQ(info->GetHelpFile(text.put()), S_OK);
    f.help_file = text.view();
    EXPECT_EQ(info->GetGUID(&f.guid), S_OK);
    EXPECT_EQ(info->GetHelpContext(&f.help_context), S_OK);
    return f;
}

TEST(RaiseError, SetsTheThreadErrorWithMessageProgIdAndClass) {
    vstest::LiveObjectScope live_objects;
    register_progid(CLSID_Registered, u"Vostra.Test.Errors.1");

    // raise_error returns the status it was given, so a caller can return its result directly.
    EXPECT_EQ(acquiremode::raise_error(E_FAIL, acquiremode::msg_item_already_present, CLSID_Registered), E_FAIL);
    auto e = take_error();
    EXPECT_EQ(e.description, u"An item with this name is already present");
    EXPECT_EQ(e.source, u"Vostra.Test.Errors.1");
    EXPECT_EQ(e.guid, CLSID_Registered);
    EXPECT_EQ(e.help_file, u"");
    EXPECT_EQ(e.help_context, 0u);

    // The ProgID is read when the error is raised, not remembered.
    register_progid(CLSID_Registered, u"Vostra.Test.Errors.2");
    EXPECT_EQ(acquiremode::raise_error(E_FAIL, acquiremode::msg_no_such_item, CLSID_Registered), E_FAIL);
    EXPECT_EQ(take_error().source, u"Vostra.Test.Errors.2");
}

TEST(RaiseError, WithoutARegisteredProgIdTheSourceIsEmpty) {
    vstest::LiveObjectScope live_objects;
    // A failure code with the high bit set, used only to show the status passes through unchanged.
    const HRESULT status = static_cast<HRESULT>(0xE0020008u);
    EXPECT_EQ(acquiremode::raise_error(status, acquiremode::msg_no_such_item_lower, CLSID_Unregistered), status);
    auto e = take_error();
    EXPECT_EQ(e.description, u"no such item present");
    EXPECT_EQ(e.source, u"");
    EXPECT_EQ(e.guid, CLSID_Unregistered);
}

}  // namespace
