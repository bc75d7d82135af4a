// Late-bound calls through a dual declaration: member lookup, argument placement and
// coercion, the call through the member's binding, results and rich errors.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dispatch/dispatch_table.h"
#include "platform/errors.h"

namespace platform::dispatch_detail {
namespace {

constexpr UINT inline_slots = 16;

bool is_missing(const VARIANT& v) noexcept { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

std::size_t byref_size(VARTYPE vt) noexcept {
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN: return 8;
    default: return 0;
    }
}

// A by-value view of an argument (not owning anything): by-reference arguments are read through.
HRESULT read_through(const VARIANT& arg, VARIANT& view) noexcept {
    const VARIANT* a = &arg;
    if (a->vt == (VT_BYREF | VT_VARIANT)) {
        if (!a->pvarVal) return E_INVALIDARG;
        a = a->pvarVal;
    }
    if (!(a->vt & VT_BYREF)) {
        view = *a;
        return S_OK;
    }
    VARTYPE base = a->vt & ~VT_BYREF;
    if (!a->byref) return E_INVALIDARG;
    std::memset(&view, 0, sizeof view);
    if (base & VT_ARRAY) {
        view.vt = base;
        view.parray = *a->pparray;
        return S_OK;
    }
    if (base == VT_DECIMAL) {
        view.decVal = *a->pdecVal;
        view.vt = VT_DECIMAL;
        return S_OK;
    }
    std::size_t n = byref_size(base);
    if (n == 0) return DISP_E_BADVARTYPE;
    std::memcpy(&view.llVal, a->byref, n);
    view.vt = base;
    return S_OK;
}

// Writes an out value back into a by-reference argument of the same type (or a VARIANT).
void write_back(VARIANT& arg, VARIANT& value, bool& value_owned) noexcept {
    if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal) {
        (void)VariantClear(arg.pvarVal);
        if (value_owned) {
            *arg.pvarVal = value;
            value_owned = false;
        } else {
            (void)VariantCopy(arg.pvarVal, &value);
        }
        return;
    }
    if (!(arg.vt & VT_BYREF) || !arg.byref) return;
    VARTYPE base = arg.vt & ~VT_BYREF;
    unique_variant converted;
    VARIANT* src = &value;
    if (base != value.vt) {
        if (FAILED(VariantChangeType(&converted, &value, 0, base))) return;
        src = &converted;
    }
    std::size_t n = byref_size(base);
    if (n == 0) return;
    VARIANT old;
    std::memset(&old, 0, sizeof old);
    std::memcpy(&old.llVal, arg.byref, n);
    old.vt = base;
    (void)VariantClear(&old);
    std::memcpy(arg.byref, &src->llVal, n);
    // The pointee now owns the value.
    if (src == &value) {
        if (value_owned) value_owned = false;
        else std::memset(&value, 0, sizeof value);
    } else {
        converted.vt = VT_EMPTY;
    }
}

// Out of line, as are the other rare cases below, so that the common call saves no registers for them.
[[gnu::noinline]] const dispatch_group* find_group_sorted(const dispatch_table& t, DISPID id) noexcept {
    auto it = std::lower_bound(t.groups.begin(), t.groups.end(), id,
                               [](const dispatch_group& g, DISPID v) { return g.id < v; });
    return it != t.groups.end() && it->id == id ? &*it : nullptr;
}

// The members of one DISPID, by kind_index; null when there are none.
const dispatch_entry* const* find_kinds(const dispatch_table& t, DISPID id) noexcept {
    if (static_cast<std::uint32_t>(id) < t.small_count) return t.small_ids.data() + std::size_t(id) * 4;
    const dispatch_group* g = find_group_sorted(t, id);
    return g ? g->of_kind : nullptr;
}

// Both put and put-by-reference allowed: an object value goes by reference where the member can take it so.
[[gnu::noinline]] const dispatch_entry* find_put_or_putref(const dispatch_entry* const* kinds,
                                                           const DISPPARAMS& dp) noexcept {
    bool object = false;
    if (dp.cArgs > 0) {
        VARIANT v;
        if (SUCCEEDED(read_through(dp.rgvarg[0], v))) object = v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN;
    }
    const dispatch_entry* first = kinds[kind_index(object ? INVOKE_PROPERTYPUTREF : INVOKE_PROPERTYPUT)];
    return first ? first : kinds[kind_index(object ? INVOKE_PROPERTYPUT : INVOKE_PROPERTYPUTREF)];
}

const dispatch_entry* find_entry(const dispatch_table& t, DISPID id, WORD flags, const DISPPARAMS& dp) noexcept {
    const dispatch_entry* const* kinds = find_kinds(t, id);
    if (!kinds) return nullptr;
    auto of_kind = [kinds](INVOKEKIND k) { return kinds[kind_index(k)]; };
    const bool put = flags & DISPATCH_PROPERTYPUT, putref = flags & DISPATCH_PROPERTYPUTREF;
    if (put || putref) {
        if (put && putref) return find_put_or_putref(kinds, dp);
        return of_kind(putref ? INVOKE_PROPERTYPUTREF : INVOKE_PROPERTYPUT);
    }
    if (flags & DISPATCH_METHOD)
        if (auto* e = of_kind(INVOKE_FUNC)) return e;
    if (flags & DISPATCH_PROPERTYGET)
        if (auto* e = of_kind(INVOKE_PROPERTYGET)) return e;
    return nullptr;
}

// Whether the call can go straight from the caller's arguments to the member.
bool takes_direct(const dispatch_entry& e, const DISPPARAMS& dp) noexcept {
    if (!e.direct || dp.cArgs != e.direct_count) return false;
    if (dp.cNamedArgs != 0) {
        // The new value of a put, named as such, is the last argument either way.
        const bool is_put = e.kind == INVOKE_PROPERTYPUT || e.kind == INVOKE_PROPERTYPUTREF;
        if (!is_put || dp.cNamedArgs != 1 || dp.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return false;
    }
    if (!e.direct_variants) {
        for (UINT j = 0; j < dp.cArgs; ++j)
            if (dp.rgvarg[j].vt != e.direct_types[j]) return false;
        return true;
    }
    for (UINT j = 0; j < dp.cArgs; ++j) {
        const VARIANT& v = dp.rgvarg[j];
        const VARTYPE want = e.direct_types[j];
        if (want == VT_VARIANT ? (v.vt & VT_BYREF) || is_missing(v) : v.vt != want) return false;
    }
    return true;
}

HRESULT fill_exception(const interface_description& d, void* self, HRESULT hr, EXCEPINFO* excep) noexcept {
    auto* unk = static_cast<IUnknown*>(self);
    com_ptr<ISupportErrorInfo> support;
    if (FAILED(unk->QueryInterface(IID_ISupportErrorInfo, support.put_void())) || !support) return hr;
    bool supported = false;
    for (const interface_description* c = &d; c && !supported; c = c->base)
        supported = support->InterfaceSupportsErrorInfo(c->iid) == S_OK;
    if (!supported) return hr;
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return hr;
    std::memset(excep, 0, sizeof *excep);
    (void)info->GetSource(&excep->bstrSource);
    (void)info->GetDescription(&excep->bstrDescription);
    (void)info->GetHelpFile(&excep->bstrHelpFile);
    (void)info->GetHelpContext(&excep->dwHelpContext);
    excep->scode = hr;
    return DISP_E_EXCEPTION;
}

// The argument frame of one call: a slot per C++ parameter, and whether the frame owns its value.
struct frame {
    VARIANT inline_slots_[inline_slots];
    bool inline_owned_[inline_slots];
    std::vector<VARIANT> heap_slots;
    std::unique_ptr<bool[]> heap_owned;
    VARIANT* slots;
    bool* owned;
    UINT count;

    explicit frame(UINT n) : count(n) {
        if (n <= inline_slots) {
            slots = inline_slots_;
            owned = inline_owned_;
        } else {
            heap_slots.resize(n);
            heap_owned = std::make_unique<bool[]>(n);
            slots = heap_slots.data();
            owned = heap_owned.get();
        }
        for (UINT i = 0; i < n; ++i) {
            slots[i].vt = VT_EMPTY;
            slots[i].llVal = 0;
            owned[i] = false;
        }
    }
    ~frame() {
        for (UINT i = 0; i < count; ++i)
            if (owned[i]) (void)VariantClear(&slots[i]);
    }
};

// A call that takes_direct: the same outcome as the general path, without its work.
HRESULT invoke_direct(const interface_description& d, const dispatch_entry& e, void* self, const DISPPARAMS& dp,
                      VARIANT* result, EXCEPINFO* excep) noexcept {
    const bool is_put = e.kind == INVOKE_PROPERTYPUT || e.kind == INVOKE_PROPERTYPUTREF;
    VARIANT discarded;
    VARIANT* retval = &discarded;
    if (result && !is_put) retval = result;
    retval->vt = VT_EMPTY;
    retval->llVal = 0;
    // A stale error object must not be taken for this call's.
    (void)SetErrorInfo(0, nullptr);
    HRESULT hr = e.invoke_direct(e.pmf, self, dp.rgvarg, dp.cArgs, retval);
    const bool kept = e.retval >= 0 && retval == result;
    if (!kept && e.retval >= 0) (void)VariantClear(&discarded);
    if (FAILED(hr)) {
        if (kept) (void)VariantClear(result);
        if (excep) return fill_exception(d, self, hr, excep);
    }
    return hr;
}

[[nodiscard]] HRESULT invoke_general(const interface_description& d, const dispatch_entry* e, void* self,
                                     DISPPARAMS* dp, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept;

}  // namespace

HRESULT invoke_as_called(void* self, DISPID id, REFIID riid, const interface_description* desc, WORD flags,
                         DISPPARAMS* dp, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept {
    const interface_description& d = *desc;
    RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, riid != IID_NULL);
    RETURN_HR_IF(E_UNEXPECTED, !d.table);
    RETURN_HR_IF_NULL(E_INVALIDARG, dp);
    RETURN_HR_IF(E_INVALIDARG, (dp->cArgs && !dp->rgvarg) || dp->cNamedArgs > dp->cArgs ||
                                   (dp->cNamedArgs && !dp->rgdispidNamedArgs));
    const dispatch_entry* e = find_entry(*d.table, id, flags, *dp);
    RETURN_HR_IF_NULL(DISP_E_MEMBERNOTFOUND, e);
    if (takes_direct(*e, *dp)) return invoke_direct(d, *e, self, *dp, result, excep);
    return invoke_general(d, e, self, dp, result, excep, arg_err);
}

namespace {

// Which argument (an index into rgvarg) feeds each parameter, -1 for none. `named_params` tells
// whether named arguments other than a put's new value were given.
[[nodiscard]] HRESULT place_arguments(const dispatch_entry& e, const DISPPARAMS& dp, int* source, bool& named_params,
                                      UINT* arg_err) noexcept {
    const bool is_put = e.kind == INVOKE_PROPERTYPUT || e.kind == INVOKE_PROPERTYPUTREF;
    const UINT nvisible = static_cast<UINT>(e.visible.size());
    const UINT named = dp.cNamedArgs;
    UINT positional = dp.cArgs - dp.cNamedArgs;
    UINT open_visible = nvisible;  // visible parameters positional arguments may fill
    named_params = named > 0;
    if (is_put) {
        // The new value: the argument named DISPID_PROPERTYPUT, else the last positional one.
        int value = -1;
        for (UINT j = 0; j < named; ++j)
            if (dp.rgdispidNamedArgs[j] == DISPID_PROPERTYPUT) value = static_cast<int>(j);
        if (value < 0 && named == 0 && positional > 0) {
            value = 0;
            --positional;
        }
        if (value < 0) return DISP_E_PARAMNOTOPTIONAL;
        if (named == 1 && dp.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT) named_params = false;
        source[e.visible.back()] = value;
        --open_visible;
    }
    if (positional > open_visible) return DISP_E_BADPARAMCOUNT;
    for (UINT k = 0; k < positional; ++k) source[e.visible[k]] = static_cast<int>(dp.cArgs - 1 - k);
    for (UINT j = 0; j < named; ++j) {
        const DISPID pid = dp.rgdispidNamedArgs[j];
        if (pid == DISPID_PROPERTYPUT && is_put) continue;
        bool placed = false;
        for (UINT k = 0; k < open_visible; ++k) {
            const int p = e.visible[k];
            if (p == pid) {
                if (source[p] >= 0) break;
                source[p] = static_cast<int>(j);
                placed = true;
                break;
            }
        }
        if (!placed) {
            if (arg_err) *arg_err = j;
            return DISP_E_PARAMNOTFOUND;
        }
    }
    return S_OK;
}

// Puts `view` itself in the slot, or a copy of it (`copy`) that the slot then owns.
[[nodiscard]] HRESULT place_as_is(const VARIANT& view, bool copy, VARIANT& slot, bool& owned) noexcept {
    if (!copy) {
        slot = view;
        return S_OK;
    }
    const HRESULT hr = VariantCopy(&slot, &view);
    owned = SUCCEEDED(hr);
    return hr;
}

// Fills one parameter's slot from the argument `view` as the parameter's kind needs: the value
// itself, a copy (`copy`: what the member may replace), a coercion, or the asked interface.
[[nodiscard]] HRESULT fill_slot(const arg_info& a, const VARIANT& view, bool copy, VARIANT& slot,
                                bool& owned) noexcept {
    switch (a.kind) {
    case arg_kind::variant: return place_as_is(view, copy, slot, owned);
    case arg_kind::value:
        if (view.vt == a.vt || (a.vt == (VT_ARRAY | VT_VARIANT) && (view.vt & VT_ARRAY) != 0))
            return place_as_is(view, copy, slot, owned);
        if (a.vt == (VT_ARRAY | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
        {
            const HRESULT hr = VariantChangeType(&slot, &view, 0, a.vt);
            owned = SUCCEEDED(hr);
            return hr;
        }
    case arg_kind::object: {
        slot.vt = a.vt;
        if (view.vt != VT_DISPATCH && view.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        if (!view.punkVal) return S_OK;
        void* q = nullptr;
        if (FAILED(view.punkVal->QueryInterface(a.iid, &q)) || !q) return DISP_E_TYPEMISMATCH;
        slot.punkVal = static_cast<IUnknown*>(q);
        owned = true;
        return S_OK;
    }
    }
    return E_UNEXPECTED;
}

// Fills every parameter's slot: out-only slots empty, missing optional ones from their default
// (or as missing), the others from their argument.
[[nodiscard]] HRESULT fill_parameters(const dispatch_entry& e, const DISPPARAMS& dp, const int* source,
                                      bool named_params, frame& fr, UINT* arg_err) noexcept {
    const func_spec& f = *e.func;
    const member_binding& b = *e.binding;
    for (UINT i = 0; i < fr.count; ++i) {
        const param_spec& p = f.params[i];
        const arg_info& a = b.args[i];
        VARIANT& slot = fr.slots[i];
        const bool in = !(p.flags & PARAMFLAG_FOUT) || (p.flags & PARAMFLAG_FIN);
        if (!in) {
            slot.vt = a.kind == arg_kind::variant ? VARTYPE{VT_EMPTY} : a.vt;
            fr.owned[i] = true;
            continue;
        }
        VARIANT view;
        bool missing = source[i] < 0;
        if (!missing) {
            const HRESULT hr = read_through(dp.rgvarg[source[i]], view);
            if (FAILED(hr)) {
                if (arg_err) *arg_err = static_cast<UINT>(source[i]);
                return hr;
            }
            missing = is_missing(view);
        }
        if (missing) {
            if (!(p.flags & PARAMFLAG_FOPT)) {
                // A gap left by positional arguments is a wrong count; an explicit gap is a missing value.
                return source[i] < 0 && !named_params ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
            }
            if (e.defaults[i]) {
                view = *e.defaults[i];
            } else if (a.kind == arg_kind::variant) {
                slot.vt = VT_ERROR;
                slot.scode = DISP_E_PARAMNOTFOUND;
                continue;
            } else {
                slot.vt = a.vt;  // the type's zero value
                continue;
            }
        }
        const bool copy = (p.flags & PARAMFLAG_FOUT) || missing;  // in/out values are the callee's to replace
        const HRESULT hr = fill_slot(a, view, copy, slot, fr.owned[i]);
        if (FAILED(hr)) {
            if (arg_err) *arg_err = missing ? 0 : static_cast<UINT>(source[i]);
            return hr;
        }
    }
    return S_OK;
}

// Calls the member over the filled slots and writes out values back into their arguments.
[[nodiscard]] HRESULT call_member_and_write_back(const interface_description& d, const dispatch_entry& e, void* self,
                                                 const DISPPARAMS& dp, const int* source, frame& fr, VARIANT* result,
                                                 EXCEPINFO* excep) noexcept {
    const bool is_put = e.kind == INVOKE_PROPERTYPUT || e.kind == INVOKE_PROPERTYPUTREF;
    if (result && !is_put) {
        result->vt = VT_EMPTY;
        result->llVal = 0;
    }
    // The member writes its [retval] straight into the caller's result: copying a value
    // just written in smaller pieces would stall the processor's store forwarding.
    VARIANT* retval_slot = nullptr;
    if (e.retval >= 0 && result && !is_put) {
        retval_slot = &fr.slots[e.retval];
        result->vt = retval_slot->vt;
        fr.owned[e.retval] = false;
    }
    // A stale error object must not be taken for this call's.
    (void)SetErrorInfo(0, nullptr);
    const member_binding& b = *e.binding;
    const HRESULT hr = b.invoke(b, self, fr.slots, retval_slot ? static_cast<UINT>(e.retval) : fr.count, result);
    if (FAILED(hr)) {
        if (retval_slot) (void)VariantClear(result);
        if (excep) return fill_exception(d, self, hr, excep);
        return hr;
    }
    if (e.has_out) {
        const func_spec& f = *e.func;
        for (UINT i = 0; i < fr.count; ++i) {
            if (!(f.params[i].flags & PARAMFLAG_FOUT) || static_cast<int>(i) == e.retval || source[i] < 0) continue;
            write_back(dp.rgvarg[source[i]], fr.slots[i], fr.owned[i]);
        }
    }
    return hr;
}

// Places, defaults, coerces and copies arguments as each parameter needs, calls the member and
// writes out values back.
[[gnu::noinline]] HRESULT invoke_general(const interface_description& d, const dispatch_entry* e, void* self,
                                         DISPPARAMS* dp, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept {
    const UINT nparams = static_cast<UINT>(e->func->params.size());
    int source_inline[inline_slots];
    std::vector<int> source_heap;
    int* source = source_inline;
    if (nparams > inline_slots) {
        try {
            source_heap.resize(nparams);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        source = source_heap.data();
    }
    std::fill(source, source + nparams, -1);

    bool named_params = false;
    if (const HRESULT hr = place_arguments(*e, *dp, source, named_params, arg_err); FAILED(hr)) return hr;
    frame fr(nparams);
    if (const HRESULT hr = fill_parameters(*e, *dp, source, named_params, fr, arg_err); FAILED(hr)) return hr;
    return call_member_and_write_back(d, *e, self, *dp, source, fr, result, excep);
}

}  // namespace
}  // namespace platform::dispatch_detail
