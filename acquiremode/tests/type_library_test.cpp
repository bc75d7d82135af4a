// The component's type library: the whole library as text against the reviewed golden copy,
// the arrangement of its two identifiers, and dispatch by name through the type information.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "host/host_contract.h"
#include "module/dual_declarations.h"
#include "module/type_library.h"
#include "platform/resources.h"
#include "platform/typelib_text.h"

namespace {

using platform::com_ptr;

// The host's library is what the recorder parameters refer to; the component finds it among
// the loaded libraries, as it would in the host's process.
class TypeLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        com_ptr<ITypeLib> host;
        ASSERT_EQ(platform::load_type_library_resource("libVsRecorder.so", 1, host.put()), S_OK)
            << "the simulated host (target VsRecorder) must be built next to the tests";
        ASSERT_EQ(platform::register_loaded_type_library(host.get()), S_OK);
    }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(TypeLibraryTest, WholeLibraryMatchesTheReviewedText) {
    com_ptr<ITypeLib> lib;
    ASSERT_EQ(acquiremode::make_type_library(lib.put()), S_OK);
    const std::string text = platform::type_library_text(lib.get());
    const std::string golden_path = std::string(VS_SOURCE_DIR) + "/acquiremode/tests/data/type_library.txt";
    const std::string golden = read_file(golden_path);
    if (text != golden) {
        // Left for review: diff it against the golden copy and update that once it is right.
        const std::string actual_path = std::string(VS_BIN_DIR) + "/acquiremode_type_library.actual.txt";
        std::ofstream(actual_path, std::ios::binary) << text;
        ADD_FAILURE() << "the library differs from " << golden_path << "; it is written to " << actual_path;
    }
}

TEST_F(TypeLibraryTest, TheLibraryTheComponentCarriesIsTheSame) {
    com_ptr<ITypeLib> carried, built;
    ASSERT_EQ(platform::load_type_library_resource("libVsAcquireMode.so", 1, carried.put()), S_OK);
    ASSERT_EQ(acquiremode::make_type_library(built.put()), S_OK);
    EXPECT_EQ(platform::type_library_text(carried.get()), platform::type_library_text(built.get()));
}

TEST_F(TypeLibraryTest, RecorderParametersReferToTheHostsRecorder) {
    com_ptr<ITypeLib> lib;
    ASSERT_EQ(acquiremode::make_type_library(lib.put()), S_OK);
    com_ptr<ITypeInfo> setting;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(uuidof<IAcquireSetting1>(), setting.put()), S_OK);
    TYPEATTR* sa = nullptr;
    ASSERT_EQ(setting->GetTypeAttr(&sa), S_OK);
    const UINT count = sa->cFuncs;
    setting->ReleaseTypeAttr(sa);
    FUNCDESC* f = nullptr;
    for (UINT i = 0; i < count && !f; ++i) {
        ASSERT_EQ(setting->GetFuncDesc(i, &f), S_OK);
        if (f->memid != vsAcquireSettingRecord) {
            setting->ReleaseFuncDesc(f);
            f = nullptr;
        }
    }
    ASSERT_NE(f, nullptr) << "Record";
    const TYPEDESC& param = f->lprgelemdescParam[0].tdesc;
    ASSERT_EQ(param.vt, VT_PTR);
    ASSERT_EQ(param.lptdesc->vt, VT_USERDEFINED);
    com_ptr<ITypeInfo> recorder;
    ASSERT_EQ(setting->GetRefTypeInfo(param.lptdesc->hreftype, recorder.put()), S_OK);
    setting->ReleaseFuncDesc(f);
    TYPEATTR* a = nullptr;
    ASSERT_EQ(recorder->GetTypeAttr(&a), S_OK);
    EXPECT_EQ(a->guid, uuidof<IMipRecorder>());
    recorder->ReleaseTypeAttr(a);
    com_ptr<ITypeLib> home;
    UINT index = 0;
    ASSERT_EQ(recorder->GetContainingTypeLib(home.put(), &index), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(home->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->guid, host_contract::LIBID_VsRecorder);
    home->ReleaseTLibAttr(la);
}

// The component looks its dispatch interfaces up under one identifier and the library
// carries another: both find the same type information, and names resolve through it.
TEST_F(TypeLibraryTest, BothIdentifiersFindTheTypeInformation) {
    ASSERT_EQ(acquiremode::ensure_type_information(), S_OK);
    for (const GUID* libid : {&LIBID_VostraAcquireMode, &LIBID_VsAcquireModeTypeInfo}) {
        com_ptr<ITypeLib> lib;
        ASSERT_EQ(LoadRegTypeLib(*libid, 1, 0, 0, lib.put()), S_OK) << platform::to_string(*libid);
        com_ptr<ITypeInfo> info;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(uuidof<IAcquireSetting>(), info.put()), S_OK);

        struct Case {
            const char16_t* name;
            MEMBERID expected;
        };
        for (const Case& c :
             {Case{u"Hidden", 19}, Case{u"Enable", 20}, Case{u"hIDDEN", 19}, Case{u"Value", 0}, Case{u"Rebind", 18}}) {
            LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
            MEMBERID id = -1;
            EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
            EXPECT_EQ(id, c.expected) << platform::utf16_to_utf8(c.name);
        }
        LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"NoSuchMember")};
        MEMBERID id = 0;
        EXPECT_EQ(info->GetIDsOfNames(unknown, 1, &id), DISP_E_UNKNOWNNAME);
    }
    // What a class implementing the setting's dual interface answers from GetTypeInfo.
    com_ptr<ITypeInfo> served;
    ASSERT_EQ(platform::dispatch_detail::get_type_info(platform::describe_dual<IAcquireSetting>(), 0, served.put()),
              S_OK);
    com_ptr<ITypeLib> home;
    UINT index = 0;
    ASSERT_EQ(served->GetContainingTypeLib(home.put(), &index), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(home->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->guid, LIBID_VsAcquireModeTypeInfo);
    home->ReleaseTLibAttr(la);
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Hidden"), const_cast<LPOLESTR>(u"Enable")};
    MEMBERID ids[2] = {};
    EXPECT_EQ(served->GetIDsOfNames(&names[0], 1, &ids[0]), S_OK);
    EXPECT_EQ(served->GetIDsOfNames(&names[1], 1, &ids[1]), S_OK);
    EXPECT_EQ(ids[0], 19);
    EXPECT_EQ(ids[1], 20);
}

}  // namespace
