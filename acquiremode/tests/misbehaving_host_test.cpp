// A host that answers in ways it should not: values handed out by reference, failed answers
// that still hand out a reference or half a list. The component stores owned values and gives
// back whatever it was handed, whatever the answer said.
#include <cstring>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "host/dispatch_driver.h"
#include "host/host_contract.h"
#include "host/path_binding.h"
#include "module/class_table.h"
#include "platform/activation.h"
#include "platform/typeinfo.h"
#include "settings/predefined_values.h"

namespace {

using platform::com_ptr;

// Handed out with a failed answer; counted so that the test sees whether it came back.
class CStray final : public platform::implements<CStray, IMipArrayProperty> {
public:
    HRESULT GetElementCount(DISPID, LONG*) noexcept override { return E_UNEXPECTED; }
    HRESULT GetLowerBound(DISPID, LONG*) noexcept override { return E_UNEXPECTED; }
};

constexpr DISPID dispid_value = 1;  // "Value": read by reference
constexpr DISPID dispid_items = 2;  // "Items": an array, readable only with an index

class CMisbehavingRoot final : public platform::implements<CMisbehavingRoot, IDispatch, IPerPropertyBrowsing> {
public:
    LONG held = 17;
    bool half_a_list = false;
    ITypeInfo* refused_info = nullptr;  // handed out with a failed GetTypeInfo when set

    HRESULT query_extra(REFIID riid, void** ppv) noexcept {
        if (riid != uuidof<IMipArrayProperty>()) return E_NOINTERFACE;
        *ppv = platform::make<CStray>().detach();  // refuses, yet hands a reference out
        return E_NOINTERFACE;
    }
    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) noexcept override {
        *out = refused_info;
        if (!refused_info) return E_NOTIMPL;
        refused_info->AddRef();
        return E_FAIL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) noexcept override {
        const std::u16string_view name(names[0]);
        if (name == u"Value") *ids = dispid_value;
        else if (name == u"Items") *ids = dispid_items;
        else return DISP_E_UNKNOWNNAME;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) noexcept override {
        if (!(flags & DISPATCH_PROPERTYGET) || !result) return S_OK;
        if (id == dispid_value) {
            result->vt = VT_I4 | VT_BYREF;
            result->plVal = &held;
            return S_OK;
        }
        if (id == dispid_items && params && params->cArgs == 1) {
            result->vt = VT_I4;
            result->lVal = 0;
            return S_OK;
        }
        return DISP_E_BADPARAMCOUNT;
    }
    HRESULT GetDisplayString(DISPID, BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT MapPropertyToPage(DISPID, CLSID*) noexcept override { return E_NOTIMPL; }
    HRESULT GetPredefinedStrings(DISPID, CALPOLESTR* strings, CADWORD* cookies) noexcept override {
        strings->cElems = cookies->cElems = 2;
        strings->pElems = static_cast<LPOLESTR*>(CoTaskMemAlloc(2 * sizeof(LPOLESTR)));
        for (ULONG i = 0; i < 2; ++i) {
            strings->pElems[i] = static_cast<LPOLESTR>(CoTaskMemAlloc(2 * sizeof(OLECHAR)));
            std::memcpy(strings->pElems[i], u"A", 2 * sizeof(OLECHAR));
        }
        // Half a list: the cookies' count without their array. What did come must be freed.
        cookies->pElems = half_a_list ? nullptr : static_cast<DWORD*>(CoTaskMemAlloc(2 * sizeof(DWORD)));
        if (cookies->pElems) cookies->pElems[0] = 0, cookies->pElems[1] = 1;
        return S_OK;
    }
    HRESULT GetPredefinedValue(DISPID, DWORD cookie, VARIANT* out) noexcept override {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(cookie);
        return S_OK;
    }
};

class CRootFactory final : public platform::implements<CRootFactory, IClassFactory> {
public:
    com_ptr<CMisbehavingRoot> root = platform::make<CMisbehavingRoot>();
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return root->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

class MisbehavingHost : public ::testing::Test {
protected:
    vstest::LiveObjectScope live_objects;  // first member: checked after everything else is gone
    com_ptr<CRootFactory> factory = platform::make<CRootFactory>();
    DWORD root_cookie = 0, setting_cookie = 0;

    void SetUp() override {
        ASSERT_EQ(CoRegisterClassObject(host_contract::CLSID_VsHostRoot, factory.get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &root_cookie),
                  S_OK);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireSetting, &setting_cookie), S_OK);
    }
    void TearDown() override {
        EXPECT_EQ(CoRevokeClassObject(setting_cookie), S_OK);
        EXPECT_EQ(CoRevokeClassObject(root_cookie), S_OK);
    }
};

TEST_F(MisbehavingHost, RetrieveStoresWhatAReferenceRefersTo) {
    com_ptr<IAcquireSetting> setting;
    ASSERT_EQ(
        CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), setting.put_void()),
        S_OK);
    platform::unique_bstr path{std::u16string_view(u"Value")};
    ASSERT_EQ(setting->put_Path(path.get()), S_OK);
    ASSERT_EQ(setting->Retrieve(), S_OK);
    factory->root->held = 99;  // the host's memory changes after the read

    platform::unique_variant value;
    ASSERT_EQ(setting->get_Value(&value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 17);
}

TEST_F(MisbehavingHost, AnArrayQuestionRefusedWithAReferenceGivesItBack) {
    setting_binding binding;
    platform::unique_bstr path{std::u16string_view(u"Items")};
    EXPECT_EQ(binding.FindObjectFromPath(path.get(), &binding), E_FAIL);
    EXPECT_EQ(binding.Index, -2) << "bound as an array counted from 0, unconfirmed";
    // The stray's reference came back: the live-object scope sees it gone.
}

TEST_F(MisbehavingHost, TypeInformationHandedOutWithAFailureIsGivenBack) {
    com_ptr<ITypeLib> library;
    ASSERT_EQ(platform::standard_type_library(library.put()), S_OK);
    com_ptr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfo(0, info.put()), S_OK);
    auto references = [&] {
        info->AddRef();
        return info->Release();
    };
    const ULONG before = references();
    factory->root->refused_info = info.get();

    setting_binding binding;
    platform::unique_bstr path{std::u16string_view(u"Value")};
    ASSERT_EQ(binding.FindObjectFromPath(path.get(), &binding), S_OK);
    VARIANT_BOOL hidden = VARIANT_TRUE;
    EXPECT_EQ(binding.get_Hidden(path.get(), &hidden), S_OK);
    EXPECT_EQ(hidden, VARIANT_FALSE);
    EXPECT_EQ(references(), before);
    factory->root->refused_info = nullptr;
}

TEST_F(MisbehavingHost, HalfAListOfAllowedValuesIsRefusedAndFreed) {
    CMipDispatchDriver driver(factory->root.get());
    for (bool half : {false, true}) {
        factory->root->half_a_list = half;
        auto list = platform::make<CPredefinedValues>();
        EXPECT_EQ(list->InitFromObject(driver, dispid_value), half ? E_FAIL : S_OK);
        EXPECT_EQ(list->count(), half ? 0u : 2u);  // what came of half a list is freed (the sanitizer build checks)
    }
}

}  // namespace
