// Library resources: typed, named blobs and type libraries found through a library's file
// name, the extension-module list's search across its members, and module paths.
#include <dlfcn.h>
#include <string>

#include <gtest/gtest.h>

#include "platform/extension_module.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "platform/typeinfo.h"
#include "testserver/test_server.h"

namespace {

// The test server's bare file name; the tests look it up both by this name and by a full path
// built from VS_BIN_DIR.
const std::string k_server = vstest::k_test_server_file;

// RTLD_NOLOAD returns a handle only when the library is already in the process and never loads it.
// The dlclose balances the reference that a successful dlopen adds, so this check leaves the load
// count as it found it.
bool server_loaded() {
    void* h = dlopen(vstest::k_test_server_file, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}
// Copies one char per byte, so no terminator is needed and any zero bytes stay in the string.
std::string text(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(LibraryResources, FoundByTypeAndIdOrNameWithoutRegardToCase) {
    std::vector<BYTE> bytes;
    ASSERT_EQ(platform::load_resource(k_server, u"REGISTRY", 101, bytes), S_OK);
    EXPECT_TRUE(text(bytes).starts_with("HKCR\n{")) << text(bytes);
    EXPECT_NE(text(bytes).find("InprocServer32 = s '%MODULE%'"), std::string::npos);

    std::vector<BYTE> again;
    // The same resource reached through a full path and a lower-case type must come back byte for
    // byte equal.
    ASSERT_EQ(platform::load_resource(std::string(VS_BIN_DIR) + "/" + k_server, u"registry", 101, again), S_OK);
    EXPECT_EQ(again, bytes) << "by path and with another case of the type";

    // The string-name overload: type and name are both strings, and the type is given in a third
    // spelling of case.
    ASSERT_EQ(platform::load_resource(k_server, u"Text", u"GREETING", bytes), S_OK);
    EXPECT_EQ(text(bytes), "hello");
    // A library loaded only for the look-up does not stay loaded.
    EXPECT_FALSE(server_loaded());
}

TEST(LibraryResources, MissingLibrariesTypesAndNames) {
    // Each code marks where the look-up stopped: the file, its resource table, the type, or the
    // name within the type.
    const HRESULT no_file = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const HRESULT no_table = HRESULT_FROM_WIN32(platform::ERROR_RESOURCE_DATA_NOT_FOUND);
    const HRESULT no_type = HRESULT_FROM_WIN32(platform::ERROR_RESOURCE_TYPE_NOT_FOUND);
    const HRESULT no_name = HRESULT_FROM_WIN32(platform::ERROR_RESOURCE_NAME_NOT_FOUND);
    struct Case {
        const char* what;
        std::string library;
        std::u16string type;
        int id;
        const char16_t* name;
        HRESULT expected;
    };
    // A null name selects the numeric-id overload. An id of 0 therefore asks for id 0, which no
    // resource here has, while a string "101" does not match a resource stored under the number
    // 101.
    const Case cases[] = {
        {"no such library", "libVsNoSuchLibrary.so", u"REGISTRY", 101, nullptr, no_file},
        {"library without resources", "libplatform.so", u"REGISTRY", 101, nullptr, no_table},
        {"unknown type", k_server, u"BITMAP", 101, nullptr, no_type},
        {"unknown id", k_server, u"REGISTRY", 102, nullptr, no_name},
        {"id of a resource that has a string name", k_server, u"TEXT", 0, nullptr, no_name},
        {"unknown name", k_server, u"TEXT", 0, u"Farewell", no_name},
        {"name where the resource has an id", k_server, u"REGISTRY", 0, u"101", no_name},
    };
    for (const auto& c : cases) {
        // The bytes start out non-empty, so the empty check shows that a failure clears the output
        // rather than leaving it as it was.
        std::vector<BYTE> bytes{1, 2, 3};
        HRESULT hr = c.name ? platform::load_resource(c.library, c.type, c.name, bytes)
                            : platform::load_resource(c.library, c.type, c.id, bytes);
        EXPECT_EQ(hr, c.expected) << c.what;
        EXPECT_TRUE(bytes.empty()) << c.what;
    }
}

TEST(LibraryResources, ExtensionModulesAreSearchedWhileTheyAreMembers) {
    std::vector<BYTE> bytes;
    // Before the server is opened, no member holds the resource, so the search fails.
    EXPECT_TRUE(FAILED(platform::extension_module::find_resource(u"REGISTRY", 101, bytes)));
    // The library is opened through platform::open_library; the members list is then expected to
    // hold it, recorded as a full path ending in the file name.
    void* h = platform::open_library(k_server, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    auto members = platform::extension_module::members();
    ASSERT_FALSE(members.empty());
    EXPECT_TRUE(members.front().ends_with("/" + k_server)) << members.front();
    EXPECT_EQ(platform::extension_module::find_resource(u"REGISTRY", 101, bytes), S_OK);
    EXPECT_TRUE(text(bytes).starts_with("HKCR"));
    // Once the only handle is closed the library unloads, and the search fails again and clears
    // bytes, so membership lasts only while the library is loaded.
    dlclose(h);
    EXPECT_FALSE(server_loaded());
    EXPECT_TRUE(FAILED(platform::extension_module::find_resource(u"REGISTRY", 101, bytes)));
    EXPECT_TRUE(bytes.empty());

    // A default-constructed module refuses join with E_UNEXPECTED and rejects a null argument to
    // initialize with E_INVALIDARG.
    platform::extension_module unset;
    EXPECT_EQ(unset.join(), E_UNEXPECTED);
    EXPECT_EQ(unset.initialize(nullptr), E_INVALIDARG);
}

TEST(LibraryResources, ModulePathNamesTheLibraryHoldingAnAddress) {
    // module_path maps an address to the file of the module that contains it. A function of this
    // test lies in the test program, platform::module_path lies in libplatform.so, and a null
    // address gives an empty string.
    std::string program = platform::module_path(reinterpret_cast<const void*>(&server_loaded));
    EXPECT_TRUE(program.ends_with("platform_resources_test")) << program;
    std::string platform_library = platform::module_path(reinterpret_cast<const void*>(&platform::module_path));
    EXPECT_TRUE(platform_library.ends_with("/libplatform.so")) << platform_library;
    EXPECT_EQ(platform::module_path(nullptr), "");
}

// Last: a type library keeps its library loaded for the rest of the process.
TEST(LibraryResources, TypeLibrariesAreBuiltByTheLibrary) {
    // A non-null sentinel shows that the failing call writes null to the output.
    ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
    // Four failures, one each: index 2 cannot be built, index 3 has an entry with no maker, index
    // 9 has no entry, and a null output gives E_POINTER. None of them leaves the library loaded.
    EXPECT_EQ(platform::load_type_library_resource(k_server, 2, &lib), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(platform::load_type_library_resource(k_server, 3, &lib),
              HRESULT_FROM_WIN32(platform::ERROR_RESOURCE_DATA_NOT_FOUND))
        << "an entry without a maker";
    EXPECT_EQ(platform::load_type_library_resource(k_server, 9, &lib),
              HRESULT_FROM_WIN32(platform::ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(platform::load_type_library_resource(k_server, 1, nullptr), E_POINTER);
    EXPECT_FALSE(server_loaded());

    ASSERT_EQ(platform::load_type_library_resource(k_server, 1, &lib), S_OK);
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(server_loaded());
    // The library built by the server describes its own interface and class.
    platform::com_ptr<ITypeLib> typelib;
    // attach takes over the reference the load returned without adding another.
    typelib.attach(lib);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(typelib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, vstest::LIBID_TestServer);
    typelib->ReleaseTLibAttr(attr);
    platform::com_ptr<ITypeInfo> calc_info;
    ASSERT_EQ(typelib->GetTypeInfoOfGuid(vstest::IID_ITestCalc, calc_info.put()), S_OK);
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(calc_info->GetFuncDesc(0, &fd), S_OK);
    EXPECT_EQ(fd->cParams, 3);
    // An oVft of three pointer widths puts the first function right after the three IUnknown
    // slots.
    EXPECT_EQ(fd->oVft, 3 * static_cast<SHORT>(sizeof(void*)));
    calc_info->ReleaseFuncDesc(fd);
    calc_info = nullptr;
    typelib = nullptr;
    // The library stays loaded after both pointers are released, which is why this test runs last.
    EXPECT_TRUE(server_loaded());
}

}  // namespace
