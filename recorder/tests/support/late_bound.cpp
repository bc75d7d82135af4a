// Late-bound call helpers of the host's tests.
#include "late_bound.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/host_contract.h"
#include "platform/activation.h"
#include "platform/late_bound.h"
#include "recorder/host.h"

namespace vstest {

namespace {

// Every test program of the host keeps the instrument's state in a file of its own, never the
// user's, chosen before the instrument is first used.
class OwnStateFile : public ::testing::Environment {
public:
    OwnStateFile() {
        char dir[] = "/tmp/vs_instrument_XXXXXX";
        // mkdtemp fills in the X's in place. If it fails, dir_ stays empty and the variable names
        // a bare "instrument.xml".
        if (mkdtemp(dir)) dir_ = dir;
        // Set while the environment is constructed during static initialization, before any test
        // uses the instrument.
        setenv("VS_INSTRUMENT", (dir_ / "instrument.xml").c_str(), 1);
    }
    void TearDown() override {
        // Written out first, so that the host's writer has nothing left to put in the folder.
        (void)vsrec::flush_instrument_state();
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::filesystem::path dir_;
};

const auto* const own_state_file = ::testing::AddGlobalTestEnvironment(new OwnStateFile);

}  // namespace

var::var(std::u16string_view s) {
    vt = VT_BSTR;
    // A length-counted copy, so the view needs no terminating null.
    bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}
var::var(IDispatch* d) {
    vt = VT_DISPATCH;
    pdispVal = d;
    // The var keeps its own reference to the object.
    if (d) d->AddRef();
}
// VariantCopy makes a deep copy into the empty base.
var::var(const var& o) : platform::unique_variant() { (void)VariantCopy(this, &o); }
var& var::operator=(const var& o) {
    // VariantCopy clears the destination before copying, so the self-assignment guard keeps it
    // from freeing the source.
    if (this != &o) (void)VariantCopy(this, &o);
    return *this;
}
var var::copy_of(const VARIANT& v) {
    var r;
    (void)VariantCopy(&r, &v);
    return r;
}

DISPID dispid_of(IDispatch* obj, std::u16string_view name) {
    // Copied because GetIDsOfNames needs a mutable, null-terminated name.
    std::u16string n(name);
    LPOLESTR names[] = {n.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(obj->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return DISPID_UNKNOWN;
    return id;
}

HRESULT invoke(IDispatch* obj, std::u16string_view name, WORD flags, std::initializer_list<var> args,
               const VARIANT* value, VARIANT* result, std::u16string* error) {
    // A shallow copy of the arguments' bits; the vars in `args` still own them and stay alive
    // during the call.
    const std::vector<VARIANT> lent(args.begin(), args.end());
    return platform::invoke_late_bound(obj, name, flags, lent.data(), static_cast<UINT>(lent.size()), value, result, error);
}

HRESULT get(IDispatch* obj, std::u16string_view name, VARIANT* result, std::initializer_list<var> args) {
    return invoke(obj, name, DISPATCH_PROPERTYGET, args, nullptr, result);
}
HRESULT put(IDispatch* obj, std::u16string_view name, const var& value, std::initializer_list<var> args) {
    return invoke(obj, name, DISPATCH_PROPERTYPUT, args, &value, nullptr);
}
HRESULT call(IDispatch* obj, std::u16string_view name, std::initializer_list<var> args, VARIANT* result) {
    return invoke(obj, name, DISPATCH_METHOD, args, nullptr, result);
}

platform::com_ptr<IDispatch> object(IDispatch* obj, std::u16string_view name, std::initializer_list<var> args, WORD flags) {
    var r;
    // An empty pointer covers both a failed call and a result that is not an object.
    if (FAILED(invoke(obj, name, flags, args, nullptr, &r)) || r.vt != VT_DISPATCH) return {};
    return platform::com_ptr<IDispatch>(r.pdispVal);
}

platform::com_ptr<IDispatch> new_root() {
    platform::com_ptr<IDispatch> root;
    EXPECT_EQ(CoCreateInstance(host_contract::CLSID_VsHostRoot, nullptr, CLSCTX_ALL, IID_IDispatch, root.put_void()), S_OK);
    return root;
}

std::u16string text_of(const VARIANT& v) {
    // Only string variants give text; every other type gives an empty string.
    return v.vt == VT_BSTR ? std::u16string(platform::bstr_view(v.bstrVal)) : std::u16string();
}

std::u16string as_text(const VARIANT& v) {
    var t;
    // Types that cannot be converted, such as arrays, give "<no text>".
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return u"<no text>";
    return text_of(t);
}

void use_in_process_host() {
    // The static initializer registers the class objects once per process. The cookie is dropped,
    // so they stay registered.
    static const bool registered = [] {
        DWORD cookie = 0;
        return SUCCEEDED(vsrec::register_class_objects(&cookie));
    }();
    ASSERT_TRUE(registered);
}

HRESULT RecordingSink::OnChanged(DISPID id) noexcept {
    changed.push_back(id);
    // The optional callback runs inside the notification, after the id is recorded.
    if (during_change) during_change(id);
    return S_OK;
}
HRESULT RecordingSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept {
    invoked.push_back(id);
    return S_OK;
}
HRESULT RecordingSink::query_extra(REFIID riid, void** ppv) noexcept {
    // Only the events interface this sink was made for is offered, answered by its IDispatch.
    if (riid != events_iid_) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

Advised::Advised(IDispatch* source, const IID& iid, IUnknown* sink) {
    // Sources without a connection point container leave the connection unmade.
    auto container = platform::com_ptr<IDispatch>(source).try_as<IConnectionPointContainer>();
    if (!container) return;
    hr = container->FindConnectionPoint(iid, point.put());
    // The cookie is kept for a later Unadvise.
    if (SUCCEEDED(hr)) hr = point->Advise(sink, &cookie);
}

}  // namespace vstest
