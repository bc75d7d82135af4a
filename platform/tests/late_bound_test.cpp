// Late-bound calls: arguments in the caller's order, a put's value as the named argument, and a
// member's exception unpacked into its own code and message (a deferred fill-in included).
#include <string>
#include <vector>

#include "counting_unknown.h"
#include "platform/late_bound.h"
#include "variant_builders.h"

namespace {

// Records what Invoke received; DISPID 2 raises an exception, filled at once or deferred.
class CRecordingDispatch final : public platform::implements<CRecordingDispatch, IDispatch> {
public:
    std::vector<LONG> arguments;  // as the member reads them: first declared first
    UINT named = 0;
    DISPID first_named = 0;
    bool defer = false;
    SCODE raised = DISP_E_OVERFLOW;

    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    // Only the first name is looked up: "Sum" maps to DISPID 1 and "Fail" to DISPID 2, and any
    // other name gets DISP_E_UNKNOWNNAME, which invoke_late_bound passes back as its result.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) noexcept override {
        const std::u16string_view name(names[0]);
        if (name == u"Sum") *ids = 1;
        else if (name == u"Fail") *ids = 2;
        else return DISP_E_UNKNOWNNAME;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT*) noexcept override {
        arguments.clear();
        // IDispatch receives arguments last-first in rgvarg, so walking from the top slot down
        // restores the declared order: rgvarg {300, 20, 1} with cArgs 3 gives {1, 20, 300}. Only
        // lVal is read, so every argument is assumed to be VT_I4.
        for (UINT i = params->cArgs; i > 0; --i) arguments.push_back(params->rgvarg[i - 1].lVal);
        named = params->cNamedArgs;
        // rgdispidNamedArgs is read only when a named argument exists; a call with none records 0.
        first_named = named ? params->rgdispidNamedArgs[0] : 0;
        if (id == 1) {
            if (result) {
                result->vt = VT_I4;
                result->lVal = 0;
                // For the arguments {1, 20, 300} the sum left in the result is 321.
                for (LONG a : arguments) result->lVal += a;
            }
            return S_OK;
        }
        // Without an EXCEPINFO there is nowhere to put a code or a message, so the member can only
        // answer plainly.
        if (!excep) return E_FAIL;
        if (defer) {
            // A captureless lambda converts to the plain function pointer the field needs; nothing
            // is filled now, and the caller must call it to get the code and description.
            excep->pfnDeferredFillIn = [](EXCEPINFO* e) -> HRESULT {
                e->bstrDescription = SysAllocString(u"filled later");
                e->scode = E_ACCESSDENIED;
                return S_OK;
            };
        } else {
            // Raised with a zero code, this path lets the test check that a missing code becomes
            // E_FAIL while the description still comes through.
            excep->bstrSource = SysAllocString(u"Recorder");
            excep->bstrDescription = SysAllocString(u"too large");
            excep->scode = raised;
        }
        // DISP_E_EXCEPTION tells the caller that the real code and message are in the EXCEPINFO.
        return DISP_E_EXCEPTION;
    }
};

TEST(LateBound, ArgumentsTravelInTheCallersOrderAndAPutsValueIsNamed) {
    vstest::LiveObjectScope scope;
    auto object = platform::make<CRecordingDispatch>();
    const VARIANT args[] = {vstest::i4(1), vstest::i4(20), vstest::i4(300)};  // no owned values: plain copies
    // The result starts out owning a BSTR, so the test shows that invoke_late_bound releases and
    // replaces it rather than adding to it.
    platform::unique_variant result = vstest::bstr(u"overwritten");
    ASSERT_EQ(platform::invoke_late_bound(object.get(), u"Sum", DISPATCH_METHOD, args, 3, nullptr, &result), S_OK);
    EXPECT_EQ(object->arguments, (std::vector<LONG>{1, 20, 300}));
    EXPECT_EQ(object->named, 0u);
    EXPECT_EQ(result.lVal, 321);

    const platform::unique_variant value = vstest::i4(7);
    // A put with one index (args[0], which is 1) and the value 7: the member sees {1, 7}, and the
    // value goes as the single named argument DISPID_PROPERTYPUT.
    ASSERT_EQ(platform::invoke_late_bound(object.get(), u"Sum", DISPATCH_PROPERTYPUT, args, 1, &value, nullptr), S_OK);
    EXPECT_EQ(object->arguments, (std::vector<LONG>{1, 7})) << "the index first, the value last";
    EXPECT_EQ(object->named, 1u);
    EXPECT_EQ(object->first_named, DISPID_PROPERTYPUT);

    EXPECT_EQ(platform::invoke_late_bound(object.get(), u"Nothing", DISPATCH_METHOD, nullptr, 0, nullptr, nullptr),
              DISP_E_UNKNOWNNAME);
    EXPECT_EQ(platform::invoke_late_bound(nullptr, u"Sum", DISPATCH_METHOD, nullptr, 0, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(platform::dispid_of_name(object.get(), u"Fail"), 2);
    EXPECT_EQ(platform::dispid_of_name(object.get(), u"Nothing"), DISPID_UNKNOWN);
}

TEST(LateBound, AMembersExceptionBecomesItsCodeAndMessage) {
    vstest::LiveObjectScope scope;
    auto object = platform::make<CRecordingDispatch>();
    struct row {
        const char* what;
        bool defer;
        SCODE raised;
        HRESULT expected;
        const char16_t* message;
    } rows[] = {
        {"filled at once", false, DISP_E_OVERFLOW, DISP_E_OVERFLOW, u"too large"},
        {"filled on request", true, 0, E_ACCESSDENIED, u"filled later"},
        {"without a code", false, 0, E_FAIL, u"too large"},
    };
    // The rows share one object, so each row must set both defer and raised before its call.
    for (const auto& r : rows) {
        object->defer = r.defer;
        object->raised = r.raised;
        std::u16string error;
        EXPECT_EQ(platform::invoke_late_bound(object.get(), 2, DISPATCH_METHOD, nullptr, 0, nullptr, nullptr, &error),
                  r.expected)
            << r.what;
        EXPECT_EQ(error, r.message) << r.what;
    }
}

}  // namespace
