// The component in a process where the host comes late or not at all: no recorder is found
// while no host library is loaded, the recorder parameters keep the recorder's interface type
// in the component's type information although the host's library was not there when it was
// built, and once the host library is loaded (privately, as the platform loads servers) its
// recorder is found through the library's own exported application object.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "host/host_contract.h"
#include "module/type_library.h"
#include "platform/resources.h"
#include "private_registry.h"
#include "settings/recording.h"

namespace {

using platform::com_ptr;

// A registry of the program's own with nothing registered: the host's library is not known.
[[maybe_unused]] ::testing::Environment* const g_registry =
    ::testing::AddGlobalTestEnvironment(new vstest::PrivateRegistry);

// The identifier of the type that the first parameter of `memid` refers to, and the library
// that describes it.
void record_parameter_type(ITypeLib* lib, const IID& iid, MEMBERID memid, GUID& type, GUID& home) {
    com_ptr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(iid, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    const UINT count = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < count; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
        if (f->memid != memid) {
            info->ReleaseFuncDesc(f);
            continue;
        }
        const TYPEDESC param = f->lprgelemdescParam[0].tdesc;
        const TYPEDESC pointee = param.vt == VT_PTR ? *param.lptdesc : TYPEDESC{};
        info->ReleaseFuncDesc(f);
        ASSERT_EQ(param.vt, VT_PTR);
        ASSERT_EQ(pointee.vt, VT_USERDEFINED);
        com_ptr<ITypeInfo> referred;
        ASSERT_EQ(info->GetRefTypeInfo(pointee.hreftype, referred.put()), S_OK);
        ASSERT_EQ(referred->GetTypeAttr(&attr), S_OK);
        type = attr->guid;
        referred->ReleaseTypeAttr(attr);
        com_ptr<ITypeLib> container;
        UINT index = 0;
        ASSERT_EQ(referred->GetContainingTypeLib(container.put(), &index), S_OK);
        TLIBATTR* la = nullptr;
        ASSERT_EQ(container->GetLibAttr(&la), S_OK);
        home = la->guid;
        container->ReleaseTLibAttr(la);
        return;
    }
    FAIL() << "no member " << memid;
}

TEST(WithoutHost, RecorderTypeAndRecorderWhenTheHostComesAfterTheComponent) {
    ASSERT_EQ(dlopen(host_contract::k_host_library, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the host is loaded already";
    com_ptr<IMipRecorder> recorder;
    EXPECT_EQ(acquiremode::FindHostRecorder(recorder.put()), E_FAIL);
    EXPECT_FALSE(recorder);

    // The component's type information, made first.
    ASSERT_EQ(acquiremode::ensure_type_information(), S_OK);
    com_ptr<ITypeLib> lib;
    ASSERT_EQ(LoadRegTypeLib(LIBID_VsAcquireModeTypeInfo, 1, 0, 0, lib.put()), S_OK);
    struct Case {
        IID iid;
        MEMBERID memid;
    };
    const Case records[] = {{uuidof<IAcquireSetting1>(), vsAcquireSettingRecord},
                            {uuidof<IAcquireProfile1>(), vsAcquireProfileRecord}};
    for (const Case& c : records) {
        GUID type{}, home{};
        record_parameter_type(lib.get(), c.iid, c.memid, type, home);
        EXPECT_EQ(type, uuidof<IMipRecorder>());
        EXPECT_EQ(home, LIBID_VsAcquireModeTypeInfo) << "described by the component itself";
    }

    // Then the host, loaded privately as the platform loads a server, with its type library.
    std::string error;
    void* host = platform::open_library(host_contract::k_host_library, RTLD_NOW | RTLD_LOCAL, &error);
    ASSERT_NE(host, nullptr) << error;
    ASSERT_EQ(dlsym(RTLD_DEFAULT, host_contract::k_application_symbol), nullptr) << "the host is private to its handle";
    com_ptr<ITypeLib> host_types;
    ASSERT_EQ(platform::load_type_library_resource(host_contract::k_host_library, 1, host_types.put()), S_OK);
    ASSERT_EQ(platform::register_loaded_type_library(host_types.get()), S_OK);

    for (const Case& c : records) {
        GUID type{}, home{};
        record_parameter_type(lib.get(), c.iid, c.memid, type, home);
        EXPECT_EQ(type, uuidof<IMipRecorder>());
    }
    ASSERT_EQ(acquiremode::FindHostRecorder(recorder.put()), S_OK);
    ASSERT_TRUE(recorder);
    LONG state = -5;
    EXPECT_EQ(recorder->get_State(&state), S_OK);
    EXPECT_EQ(state, 0);
    recorder = nullptr;
    dlclose(host);
}

}  // namespace
