// The script probe: see script_probe.h.
#include "script_probe.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "active/connection_point.h"
#include "active/connection_point_container.h"
#include "platform/activation.h"
#include "platform/dual.h"
#include "platform/typelib_builder.h"

namespace vstest {

// Declares the dispatch layout of IScriptProbe: each entry binds a method to a dispid, a name and
// parameter names. Value uses dispid 9 for both get and put, so callers see one property they can
// read and write. The opt entries supply defaults when an argument is omitted.
PLATFORM_DUAL(IScriptProbe) {
    using namespace platform::decl;
    d.help(u"A probe for late-bound callers").library(LIBID_ScriptProbe, 1, 0);
    // _NewEnum sits at DISPID_NEWENUM so late-bound for-each loops can find it, and restricted
    // keeps it out of ordinary member lists.
    d.get(&IScriptProbe::get__NewEnum, DISPID_NEWENUM, u"_NewEnum").restricted();
    d.get(&IScriptProbe::get_Item, DISPID_VALUE, u"Item", {in(u"Index"), retval(u"pVal")});
    d.get(&IScriptProbe::get_Count, 1, u"Count");
    d.method(&IScriptProbe::Add, 2, u"Add", {in(u"Item")});
    d.method(&IScriptProbe::Echo, 3, u"Echo", {in(u"Value"), retval(u"pResult")});
    // With the defaults, Sum(5) adds 5 + 10 + 100 and returns 115, and Sum(5, 1) returns 106.
    d.method(&IScriptProbe::Sum, 4, u"Sum", {in(u"A"), opt(u"B", LONG(10)), opt(u"C", LONG(100)), retval(u"pSum")});
    d.method(&IScriptProbe::Swap, 5, u"Swap", {inout(u"A"), inout(u"B")});
    d.method(&IScriptProbe::Divide, 6, u"Divide",
             {in(u"Dividend"), in(u"Divisor"), out(u"Remainder"), retval(u"pQuotient")});
    d.method(&IScriptProbe::Element, 7, u"Element",
             {in(u"Array"), in(u"First"), opt(u"Second", LONG(0)), retval(u"pVal")});
    d.method(&IScriptProbe::Grid, 8, u"Grid", {in(u"Rows"), in(u"Columns"), retval(u"pVal")});
    d.get(&IScriptProbe::get_Value, 9, u"Value", {in(u"Name"), retval(u"pVal")});
    d.put(&IScriptProbe::put_Value, 9, u"Value", {in(u"Name"), in(u"newVal")});
    d.method(&IScriptProbe::Fire, 10, u"Fire", {in(u"Text"), in(u"Number")});
    d.method(&IScriptProbe::Fail, 11, u"Fail", {in(u"Message")});
    d.method(&IScriptProbe::WaitForSignal, 12, u"WaitForSignal", {in(u"Milliseconds"), retval(u"pSignalled")});
    d.method(&IScriptProbe::Signal, 13, u"Signal");
    d.method(&IScriptProbe::AnyDate, 14, u"AnyDate", {in(u"Days"), retval(u"pVal")});
}

namespace {

// Connection point for the outgoing _IScriptProbeEvents dispinterface; sinks connect through
// IDispatch and are called by Fire.
class CProbeEvents final : public acquiremode::typed_connection_point<IDispatch> {
public:
    explicit CProbeEvents(IConnectionPointContainer* container) noexcept
        : typed_connection_point(container, DIID__IScriptProbeEvents) {}
};

// Walks the probe's item list by position. It reads the live deque rather than a snapshot, so
// items added after the enumerator is made are still seen. owner_ holds a reference on the probe
// so that the deque outlives the enumerator.
class CProbeEnum final : public platform::implements<CProbeEnum, IEnumVARIANT> {
public:
    CProbeEnum(std::deque<platform::unique_variant>* items, IUnknown* owner) : items_(items), owner_(owner) {}
    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, rgVar);
        ULONG fetched = 0;
        // Each fetched item is a copy the caller must clear. With 3 items left, Next(5) fills 3
        // slots and returns S_FALSE.
        while (fetched < celt && next_ < items_->size()) {
            VariantInit(&rgVar[fetched]);
            RETURN_IF_FAILED(VariantCopy(&rgVar[fetched], &(*items_)[next_]));
            ++fetched;
            ++next_;
        }
        if (pCeltFetched) *pCeltFetched = fetched;
        return fetched == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) noexcept override {
        // next_ may move past the end; later Next calls then fetch nothing. With 2 items, Skip(3)
        // leaves next_ at 3 and returns S_FALSE.
        next_ += celt;
        return next_ <= items_->size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() noexcept override {
        next_ = 0;
        return S_OK;
    }
    // Cloning is not offered: the out pointer is nulled and E_NOTIMPL returned.
    HRESULT Clone(IEnumVARIANT** ppEnum) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, ppEnum);
        *ppEnum = nullptr;
        return E_NOTIMPL;
    }

private:
    std::deque<platform::unique_variant>* items_;
    platform::com_ptr<IUnknown> owner_;  // keeps the list alive
    std::size_t next_ = 0;
};

// The probe object itself. It keeps a 1-based item list, a map of named values, a flag shared
// between WaitForSignal and Signal, and the event connection point that Fire reports through.
class CScriptProbe final
    : public platform::implements<CScriptProbe, platform::dual<IScriptProbe>,
                                  platform::supports_error_info<IScriptProbe>, IConnectionPointContainer> {
public:
    HRESULT get__NewEnum(IUnknown** pVal) noexcept override try {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        // The enumerator gets a pointer into items_ and a reference on this object through
        // IScriptProbe.
        auto e = platform::make<CProbeEnum>(&items_, static_cast<IScriptProbe*>(this));
        *pVal = static_cast<IEnumVARIANT*>(e.detach());
        return S_OK;
    }
    CATCH_RETURN()
    HRESULT get_Item(VARIANT Index, VARIANT* pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        VariantInit(pVal);
        platform::unique_variant position;
        // The index may arrive as any type VT_I4 can be made from, such as the string "2" or the
        // double 2.0; a conversion failure is returned unchanged.
        RETURN_IF_FAILED(VariantChangeType(&position, &Index, 0, VT_I4));
        // Counted from 1, as the component's collections are.
        if (position.lVal < 1 || static_cast<std::size_t>(position.lVal) > items_.size())
            return platform::raise_error(DISP_E_BADINDEX, u"No such item present", u"VsTest.ScriptProbe",
                                         uuidof<IScriptProbe>());
        // With 3 items, Item(3) reads items_[2], while Item(0) or Item(4) raise DISP_E_BADINDEX
        // with error info.
        return VariantCopy(pVal, &items_[static_cast<std::size_t>(position.lVal) - 1]);
    }
    HRESULT get_Count(LONG* pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        *pVal = static_cast<LONG>(items_.size());
        return S_OK;
    }
    HRESULT Add(VARIANT Item) noexcept override try {
        auto& slot = items_.emplace_back();
        // VariantCopyInd follows a by-reference argument, so the list stores the value itself and
        // not a pointer into the caller's variable.
        return VariantCopyInd(&slot, &Item);
    }
    CATCH_RETURN()
    HRESULT Echo(VARIANT Value, VARIANT* pResult) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pResult);
        VariantInit(pResult);
        return VariantCopyInd(pResult, &Value);
    }
    HRESULT Sum(LONG A, LONG B, LONG C, LONG* pSum) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pSum);
        *pSum = A + B + C;
        return S_OK;
    }
    HRESULT Swap(VARIANT* A, VARIANT* B) noexcept override {
        RETURN_HR_IF(E_POINTER, !A || !B);
        // Exchanges the two caller VARIANT structures whole, type and owned data included, so
        // nothing is copied or freed.
        std::swap(*A, *B);
        return S_OK;
    }
    HRESULT Divide(LONG Dividend, LONG Divisor, LONG* Remainder, LONG* pQuotient) noexcept override {
        RETURN_HR_IF(E_POINTER, !Remainder || !pQuotient);
        // A zero divisor is rejected before dividing. Divide(-7, 2) yields quotient -3 and
        // remainder -1, because C++ division truncates toward zero.
        RETURN_HR_IF(DISP_E_DIVBYZERO, Divisor == 0);
        *pQuotient = Dividend / Divisor;
        *Remainder = Dividend % Divisor;
        return S_OK;
    }
    // The element at (First) or (First, Second) of an array, read by the platform's own indexing.
    HRESULT Element(VARIANT Array, LONG First, LONG Second, VARIANT* pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        VariantInit(pVal);
        // A script passing a variable by reference delivers a VARIANT that points to a VARIANT.
        // One level is unwrapped here, and the array inside may itself be by reference.
        const VARIANT* a = Array.vt == (VT_BYREF | VT_VARIANT) ? Array.pvarVal : &Array;
        RETURN_HR_IF(DISP_E_TYPEMISMATCH, !(a->vt & VT_ARRAY));
        SAFEARRAY* psa = (a->vt & VT_BYREF) ? *a->pparray : a->parray;
        VARTYPE vt = VT_EMPTY;
        RETURN_IF_FAILED(SafeArrayGetVartype(psa, &vt));
        // SafeArrayGetElement reads one index per dimension, so a one-dimensional array uses only
        // First.
        const LONG indices[] = {First, Second};
        // Arrays of VARIANT copy the element straight into pVal. VT_I4 arrays are read into lVal.
        // Any other element type is refused.
        if (vt == VT_VARIANT) return SafeArrayGetElement(psa, indices, pVal);
        RETURN_HR_IF(DISP_E_BADVARTYPE, vt != VT_I4);
        pVal->vt = VT_I4;
        return SafeArrayGetElement(psa, indices, &pVal->lVal);
    }
    // Rows × Columns longs counted from 1: element (r, c) holds r * 10 + c.
    HRESULT Grid(LONG Rows, LONG Columns, VARIANT* pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        VariantInit(pVal);
        RETURN_HR_IF(E_INVALIDARG, Rows < 0 || Columns < 0);
        // Each bound is {element count, lower bound}, so both dimensions start at 1. A zero row or
        // column count makes an empty dimension, and the loops do not run. For Grid(2, 3), element
        // (2, 3) holds 23.
        SAFEARRAYBOUND bounds[] = {{static_cast<ULONG>(Rows), 1}, {static_cast<ULONG>(Columns), 1}};
        SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, psa);
        for (LONG r = 1; r <= Rows; ++r)
            for (LONG c = 1; c <= Columns; ++c) {
                const LONG indices[] = {r, c};
                LONG value = r * 10 + c;
                (void)SafeArrayPutElement(psa, indices, &value);
            }
        pVal->vt = VT_ARRAY | VT_I4;
        pVal->parray = psa;
        return S_OK;
    }
    HRESULT get_Value(BSTR Name, VARIANT* pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        VariantInit(pVal);
        // Names match by exact characters, so lookup is case-sensitive. An unknown name raises
        // E_INVALIDARG with error info.
        auto it = values_.find(std::u16string(platform::bstr_view(Name)));
        if (it == values_.end())
            return platform::raise_error(E_INVALIDARG, u"No value of this name", u"VsTest.ScriptProbe",
                                         uuidof<IScriptProbe>());
        return VariantCopy(pVal, &it->second);
    }
    HRESULT put_Value(BSTR Name, VARIANT newVal) noexcept override try {
        // operator[] makes an empty entry for a new name, and an existing name has its value
        // replaced.
        return VariantCopyInd(&values_[std::u16string(platform::bstr_view(Name))], &newVal);
    }
    CATCH_RETURN()
    HRESULT Fire(BSTR Text, LONG Number) noexcept override {
        // The two VARIANTs borrow Text without copying and are not cleared, so the caller keeps
        // ownership. Each sink gets dispid 1 (Ping) with text then number. A sink's failure is
        // ignored and Fire still returns S_OK.
        VARIANT text, number;
        text.vt = VT_BSTR;
        text.bstrVal = Text;
        number.vt = VT_I4;
        number.lVal = Number;
        events_.for_each_sink([&](IDispatch* sink) { (void)platform::invoke_sink(sink, 1, text, number); });
        return S_OK;
    }
    HRESULT Fail(BSTR Message) noexcept override {
        return platform::raise_error(E_PROBE_FAILED, platform::bstr_view(Message), u"VsTest.ScriptProbe",
                                     uuidof<IScriptProbe>());
    }

    HRESULT WaitForSignal(LONG Milliseconds, VARIANT_BOOL* pSignalled) noexcept override try {
        RETURN_HR_IF_NULL(E_POINTER, pSignalled);
        // The predicate returns at once if Signal ran before the wait began. The flag is cleared
        // on either outcome, so one Signal satisfies one wait; a zero or negative time just
        // reports the current flag.
        std::unique_lock lock(signal_mutex_);
        const bool signalled =
            signal_.wait_for(lock, std::chrono::milliseconds(Milliseconds), [&] { return signalled_; });
        signalled_ = false;
        *pSignalled = signalled ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    CATCH_RETURN()
    HRESULT AnyDate(double Days, VARIANT* pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        // Days is stored unchanged as a DATE: whole days from the platform's epoch day, with the
        // fraction giving the time of day, so 0.5 is noon of that day.
        pVal->vt = VT_DATE;
        pVal->date = Days;
        return S_OK;
    }
    HRESULT Signal() noexcept override try {
        {
            std::lock_guard lock(signal_mutex_);
            // The flag is set under the mutex so a waiter cannot check it and miss the wakeup.
            // Notification comes after the lock is released.
            signalled_ = true;
        }
        signal_.notify_all();
        return S_OK;
    }
    CATCH_RETURN()

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override {
        // The container offers just one connection point, the event point.
        return acquiremode::enum_connection_points({&events_}, ppEnum);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override {
        return acquiremode::find_connection_point({&events_}, riid, ppCP);
    }

private:
    std::deque<platform::unique_variant> items_;
    std::mutex signal_mutex_;
    std::condition_variable signal_;
    bool signalled_ = false;
    std::unordered_map<std::u16string, platform::unique_variant> values_;
    // events_ is given this object as its container.
    CProbeEvents events_{static_cast<IConnectionPointContainer*>(this)};
};

// Class factory: aggregation is refused, each CreateInstance makes a fresh probe, and LockServer
// does nothing.
class CScriptProbeClassObject final : public platform::implements<CScriptProbeClassObject, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override try {
        RETURN_HR_IF_NULL(E_POINTER, ppv);
        *ppv = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
        return platform::make<CScriptProbe>()->QueryInterface(riid, ppv);
    }
    CATCH_RETURN()
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

// Builds the type library in memory from the IScriptProbe description. It adds the event
// dispinterface with Ping(Text, Number), matching the dispid and argument order Fire uses, and a
// coclass naming that dispinterface as its default source. The library is then registered as
// loaded.
HRESULT build_library() {
    using platform::type_spec;
    platform::type_library_builder b(u"ScriptProbeLib", LIBID_ScriptProbe, 1, 0);
    b.add_dual(platform::describe_dual<IScriptProbe>());
    b.add_dispinterface(u"_IScriptProbeEvents", DIID__IScriptProbeEvents)
        .function(platform::func_spec::method(1, u"Ping",
                                              {platform::decl::in(u"Text", type_spec::of(VT_BSTR)),
                                               platform::decl::in(u"Number", type_spec::of(VT_I4))}));
    b.add_coclass(u"ScriptProbe", CLSID_ScriptProbe)
        .implements(type_spec::named(u"IScriptProbe"), IMPLTYPEFLAG_FDEFAULT)
        .implements(type_spec::named(u"_IScriptProbeEvents"), IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    platform::com_ptr<ITypeLib> lib;
    RETURN_IF_FAILED(b.build(lib.put()));
    return platform::register_loaded_type_library(lib.get());
}

}  // namespace

// The type library is built first, so its type information exists before the class can be created.
// cookie receives the value CoRegisterClassObject returns, and REGCLS_MULTIPLEUSE lets the factory
// serve repeated creations.
HRESULT register_script_probe(DWORD* cookie) noexcept try {
    RETURN_IF_FAILED(build_library());
    auto factory = platform::make<CScriptProbeClassObject>();
    return CoRegisterClassObject(CLSID_ScriptProbe, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}
CATCH_RETURN()

}  // namespace vstest
