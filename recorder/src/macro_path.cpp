// Late-bound paths of macro text.
#include "macro_path.h"

#include "objects.h"
#include "platform/late_bound.h"
#include "replay.h"

namespace vsrec::macro {
namespace {

using platform::com_ptr;
using platform::unique_variant;

HRESULT lookup(IDispatch* obj, const std::u16string& name, DISPID& id) noexcept {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    // Exactly one name is looked up, in the user's default locale.
    return obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
}

// A late-bound call whose member's own message becomes the thread's error again, so that the
// caller can tell it on.
HRESULT call(IDispatch* obj, DISPID id, WORD flags, const std::vector<platform::unique_variant>& args,
             const VARIANT* value, VARIANT* result) {
    std::u16string message;
    const HRESULT hr = platform::invoke_late_bound(obj, id, flags, args.data(), static_cast<UINT>(args.size()), value,
                                                   result, &message);
    // The member's message is raised again only when there is one. Otherwise the thread's error
    // object is left as the call left it.
    if (FAILED(hr) && !message.empty()) (void)platform::raise_error(hr, message);
    return hr;
}

HRESULT get_object(IDispatch* obj, DISPID id, WORD flags, const std::vector<platform::unique_variant>& args,
                   com_ptr<IDispatch>& out) {
    unique_variant r;
    RETURN_IF_FAILED(call(obj, id, flags, args, nullptr, &r));
    // A result that is not a non-null dispatch pointer cannot serve as a step's object.
    RETURN_HR_IF(DISP_E_TYPEMISMATCH, r.vt != VT_DISPATCH || !r.pdispVal);
    out = com_ptr<IDispatch>(r.pdispVal);
    return S_OK;
}

// One step that must give an object: the member with its arguments, or, when the member
// takes none, its object's items (Item, get_Item, then the default member).
HRESULT step_object(IDispatch* obj, const step& st, com_ptr<IDispatch>& out) {
    DISPID id = DISPID_UNKNOWN;
    RETURN_IF_FAILED(lookup(obj, st.name, id));
    const WORD get = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
    HRESULT hr = get_object(obj, id, get, st.args, out);
    // A plain step, one written without parentheses, has no fallback, so its error is final.
    if (SUCCEEDED(hr) || !st.has_args) return hr;
    com_ptr<IDispatch> collection;
    // The member is fetched again without arguments, as a collection. If even that fails, the
    // caller gets the first error. For example, with Lasers(2): get_Lasers refuses the argument,
    // Lasers() gives the collection, and its Item(2) is returned.
    if (FAILED(get_object(obj, id, get, {}, collection))) return hr;
    DISPID item = DISPID_UNKNOWN;
    if (SUCCEEDED(lookup(collection.get(), u"Item", item)))
        return get_object(collection.get(), item, get, st.args, out);
    if (SUCCEEDED(lookup(collection.get(), u"get_Item", item)))
        return get_object(collection.get(), item, DISPATCH_METHOD, st.args, out);
    return get_object(collection.get(), DISPID_VALUE, get, st.args, out);
}

// What a member answers when the arguments are not its own (or it has no put at all).
bool takes_no_arguments(HRESULT hr) noexcept { return hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_MEMBERNOTFOUND; }

}  // namespace

HRESULT resolve(const path& p, target& t) {
    com_ptr<IDispatch> obj;
    RETURN_IF_FAILED(new_instrument_object(IID_IDispatch, obj.put_void()));
    // Every step but the last is walked, so a one-step path resolves on the root itself. p.steps
    // must not be empty, because back() is used below.
    for (std::size_t i = 0; i + 1 < p.steps.size(); ++i) {
        com_ptr<IDispatch> next;
        RETURN_IF_FAILED(step_object(obj.get(), p.steps[i], next));
        obj = std::move(next);
    }
    t.last = &p.steps.back();
    RETURN_IF_FAILED(lookup(obj.get(), t.last->name, t.id));
    t.owner = std::move(obj);
    // t.args and t.last point into p, so the target must not outlive the path.
    t.args = &t.last->args;
    return S_OK;
}

HRESULT put_target(const target& t, const VARIANT& value) {
    HRESULT hr = call(t.owner.get(), t.id, DISPATCH_PROPERTYPUT, *t.args, &value, nullptr);
    // The item fallback is tried only when the failure means the member does not take these
    // arguments and the step had parentheses. For Parameters("Voltage") = 5, the put on Parameters
    // with an argument fails, and the item's default member receives 5.
    if (!takes_no_arguments(hr) || !t.last->has_args) return hr;
    com_ptr<IDispatch> item;
    // If the item cannot be reached, the caller gets the put's own error rather than the
    // fallback's.
    if (FAILED(step_object(t.owner.get(), *t.last, item))) return hr;
    return call(item.get(), DISPID_VALUE, DISPATCH_PROPERTYPUT, {}, &value, nullptr);
}

HRESULT get_target(const target& t, VARIANT* value) {
    HRESULT hr = call(t.owner.get(), t.id, DISPATCH_PROPERTYGET | DISPATCH_METHOD, *t.args, nullptr, value);
    if (!takes_no_arguments(hr) || !t.last->has_args) return hr;
    com_ptr<IDispatch> item;
    if (FAILED(step_object(t.owner.get(), *t.last, item))) return hr;
    hr = call(item.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}, nullptr, value);
    // Only a missing default member falls back to the item. Any other error from the default
    // member is returned as it is.
    if (hr != DISP_E_MEMBERNOTFOUND) return hr;
    value->vt = VT_DISPATCH;
    // detach hands the item's reference to the caller's VARIANT, and the caller must clear it.
    value->pdispVal = item.detach();
    return S_OK;
}

std::u16string error_text(HRESULT hr) {
    com_ptr<IErrorInfo> info;
    // GetErrorInfo returns S_FALSE when there is no error object, hence the exact S_OK test. An
    // empty description also falls back to the code, for example error 0x80070057.
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        platform::unique_bstr d;
        if (SUCCEEDED(info->GetDescription(d.put())) && d.length()) return std::u16string(d.view());
    }
    return platform::format(u"error 0x%08X", static_cast<unsigned>(hr));
}

}  // namespace vsrec::macro

namespace vsrec {
namespace {

// Reads and resolves `text`, then hands what it names to `use`; `error` receives why it failed.
template <class Use>
HRESULT on_path(std::u16string_view text, std::u16string* error, Use&& use) {
    try {
        macro::path p;
        // Text that does not parse never reaches resolve. The error names the text exactly as it
        // was given.
        if (!macro::parse_path(text, p)) {
            if (error) *error = u"cannot read the path " + std::u16string(text);
            return E_INVALIDARG;
        }
        macro::target t;
        HRESULT hr = macro::resolve(p, t);
        // A failure in resolve or in use gets its description from the thread's error object,
        // which call re-raised.
        if (SUCCEEDED(hr)) hr = use(t);
        if (FAILED(hr) && error) *error = macro::error_text(hr);
        return hr;
    }
    CATCH_RETURN()
}

}  // namespace

HRESULT put_path(std::u16string_view text, const VARIANT& value, std::u16string* error) {
    return on_path(text, error, [&](const macro::target& t) { return macro::put_target(t, value); });
}

HRESULT get_path(std::u16string_view text, VARIANT* value, std::u16string* error) {
    RETURN_HR_IF_NULL(E_POINTER, value);
    // value is emptied first, so a failure before get_target runs still leaves a valid, empty
    // VARIANT.
    VariantInit(value);
    return on_path(text, error, [&](const macro::target& t) { return macro::get_target(t, value); });
}

}  // namespace vsrec
