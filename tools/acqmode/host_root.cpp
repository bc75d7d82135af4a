// The host reached through its root object: paths walked late-bound, values read and put, and
// changes made elsewhere delivered through the root's pending-changes pair.
#include "host_root.h"

#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <vector>

#include <fmt/format.h>

#include "com_text.h"
#include "failure.h"
#include "host/host_contract.h"
#include "platform/activation.h"
#include "platform/guard.h"
#include "platform/late_bound.h"
#include "session.h"

namespace acqmode {
namespace {

using platform::com_ptr;
using platform::unique_variant;

// The root object lives in this function-local static: host_root fills it on first use and
// release_host_root empties it, after which the next host_root begins the session again and makes
// a new root.
com_ptr<IDispatch>& held_root() {
    static com_ptr<IDispatch> root;
    return root;
}

// One step of a path: a member name and the arguments written after it.
struct step {
    std::u16string name;
    // Arguments in the order written, each a VARIANT that this step owns and frees in its
    // destructor.
    std::vector<VARIANT> args;

    step() = default;
    // Only moving is declared, so a step cannot be copied; a copy would clear the same VARIANTs
    // twice.
    step(step&&) = default;
    step& operator=(step&&) = default;
    ~step() {
        for (auto& a : args) (void)VariantClear(&a);
    }
};

[[noreturn]] void not_a_path(const std::string& path, const char* why) {
    throw failure(fmt::format("{}: not a property path ({})", path, why));
}

// A quoted argument ('Red' or "Red", the quote doubled inside) or a number.
VARIANT parse_argument(const std::string& path, std::u16string_view text, std::size_t& at) {
    // On entry `at` is the argument's first character, which the caller has checked is there. On
    // return it is just past the argument, for parse_path to check what follows.
    VARIANT v;
    VariantInit(&v);
    const char16_t quote = text[at];
    if (quote == u'\'' || quote == u'"') {
        std::u16string value;
        for (++at;; ++at) {
            if (at >= text.size()) not_a_path(path, "a quote is not closed");
            if (text[at] == quote) {
                // A doubled quote stands for one: 'it''s' gives it's, while "a'b" keeps its single
                // quote since only the opening quote character closes the text.
                if (at + 1 < text.size() && text[at + 1] == quote) {
                    value += quote;
                    ++at;
                    continue;
                }
                ++at;
                break;
            }
            value += text[at];
        }
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        if (!v.bstrVal) throw std::bad_alloc();
        return v;
    }
    const std::size_t start = at;
    while (at < text.size() && text[at] != u',' && text[at] != u')') ++at;
    std::string number = utf8(text.substr(start, at - start));
    while (!number.empty() && number.back() == ' ') number.pop_back();
    char* end = nullptr;
    const long long whole = std::strtoll(number.c_str(), &end, 10);
    // Text that strtoll consumes whole and that fits 32 bits becomes VT_I4: "2" gives 2. "2.5"
    // stops at '.', and "3000000000" is out of range, so both go on to VT_R8.
    if (!number.empty() && *end == 0 && whole >= INT32_MIN && whole <= INT32_MAX) {
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(whole);
        return v;
    }
    const double real = std::strtod(number.c_str(), &end);
    // Empty text ("Lasers(,1)") or trailing characters ("2x") make it not a path.
    if (number.empty() || *end != 0) not_a_path(path, "an index is neither a number nor quoted text");
    v.vt = VT_R8;
    v.dblVal = real;
    return v;
}

// Splits the path at '.' outside arguments: "Devices('sys/tg_test/1').double_scalar" gives Devices
// with one text argument, then double_scalar with none. "()" gives no arguments, and an empty
// path, a trailing '.' or "A..B" fails with a name missing.
std::vector<step> parse_path(const std::string& path) {
    const std::u16string text = utf16(path);
    std::vector<step> steps;
    std::size_t at = 0;
    auto skip_spaces = [&] {
        while (at < text.size() && text[at] == u' ') ++at;
    };
    while (true) {
        step s;
        const std::size_t start = at;
        while (at < text.size() && text[at] != u'.' && text[at] != u'(') ++at;
        s.name = text.substr(start, at - start);
        if (s.name.empty()) not_a_path(path, "a name is missing");
        if (at < text.size() && text[at] == u'(') {
            ++at;
            skip_spaces();
            if (at < text.size() && text[at] == u')') {
                ++at;
            } else {
                while (true) {
                    skip_spaces();
                    if (at >= text.size()) not_a_path(path, "a parenthesis is not closed");
                    s.args.push_back(parse_argument(path, text, at));
                    skip_spaces();
                    if (at < text.size() && text[at] == u',') {
                        ++at;
                        continue;
                    }
                    if (at < text.size() && text[at] == u')') {
                        ++at;
                        break;
                    }
                    not_a_path(path, "a parenthesis is not closed");
                }
            }
        }
        steps.push_back(std::move(s));
        if (at == text.size()) return steps;
        if (text[at] != u'.') not_a_path(path, "a step does not end in '.'");
        ++at;
    }
}

// A late-bound call under the guard; a member that crashes ends acqmode's command with one line.
HRESULT call(const std::string& path, IDispatch* object, DISPID id, std::u16string_view name, WORD flags,
             const std::vector<VARIANT>& args, const VARIANT* put_value, VARIANT* result, std::u16string* why) {
    platform::guard_outcome outcome;
    // An empty name selects the overload by DISPID (DISPID_VALUE for default members). A crash
    // reported by the guard becomes a thrown failure; any other outcome returns the callee's
    // result.
    const HRESULT hr = platform::guarded_call(
        [&] {
            return name.empty() ? platform::invoke_late_bound(object, id, flags, args.data(),
                                                              static_cast<UINT>(args.size()), put_value, result, why)
                                : platform::invoke_late_bound(object, name, flags, args.data(),
                                                              static_cast<UINT>(args.size()), put_value, result, why);
        },
        &outcome);
    if (outcome.kind == platform::guard_outcome::fault)
        throw failure(fmt::format("{}: the host crashed answering it (signal {})", path, outcome.signal));
    return hr;
}

bool no_such_member(HRESULT hr) { return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME; }

// Reads one step from `from`. A step with arguments that its member does not take is read
// as a script reads it: the member's object, then its default member, Item or get_Item with
// the arguments (a collection, a parameter list, a collection reached only through get_Item).
HRESULT read_step(const std::string& path, IDispatch* from, const step& s, VARIANT* result, std::u16string* why) {
    const WORD get = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
    HRESULT hr = call(path, from, DISPID_UNKNOWN, s.name, get, s.args, nullptr, result, why);
    // The first try stands when it succeeds, when the step has no arguments to move elsewhere, or
    // when the name is unknown. Otherwise, for example DISP_E_BADPARAMCOUNT from "Channel('Red')",
    // the member is read bare and its object is given the arguments.
    if (SUCCEEDED(hr) || s.args.empty() || hr == DISP_E_UNKNOWNNAME) return hr;
    unique_variant owner;
    // A separate message for the bare read, so that if it fails or gives no object the first try's
    // result and message are returned unchanged.
    std::u16string owner_why;
    if (FAILED(call(path, from, DISPID_UNKNOWN, s.name, get, {}, nullptr, &owner, &owner_why)) ||
        owner.vt != VT_DISPATCH || !owner.pdispVal)
        return hr;
    why->clear();
    hr = call(path, owner.pdispVal, DISPID_VALUE, {}, get, s.args, nullptr, result, why);
    // Default member first, then Item, then get_Item, each tried only while the previous one
    // reports no such member; the last result reached is returned.
    for (const char16_t* item : {u"Item", u"get_Item"}) {
        if (!no_such_member(hr)) break;
        why->clear();
        hr = call(path, owner.pdispVal, DISPID_UNKNOWN, item, get, s.args, nullptr, result, why);
    }
    return hr;
}

// The host's message, or the code's name where the host only gives the number.
std::string host_reason(HRESULT hr, const std::u16string& why) {
    std::string text = utf8(why);
    // A message beginning "error 0x" carries only the number, so the code's own text is used
    // instead, as for no message at all.
    return text.empty() || text.rfind("error 0x", 0) == 0 ? code_text(hr) : text;
}

// A host that cannot keep or reach what it holds (its storage) is the environment's failure.
int failure_status(HRESULT hr) {
    // The high half 0x8003 is a failed result of the storage facility (the STG_E_ codes, e.g.
    // 0x80030070), which gives exit_environment. Anything else, such as DISP_E_MEMBERNOTFOUND,
    // gives exit_input.
    return (static_cast<std::uint32_t>(hr) >> 16) == 0x8003 ? exit_environment : exit_input;
}

// The object the steps before the last lead to.
com_ptr<IDispatch> walk_to_owner(const std::string& path, const std::vector<step>& steps, std::u16string* why,
                                 HRESULT* hr) {
    // Starts at the root, creating it if needed; a one-step path reads nothing here and returns
    // the root. On failure the pointer is empty and *hr and *why say why.
    com_ptr<IDispatch> object(host_root());
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        unique_variant next;
        *hr = read_step(path, object.get(), steps[i], &next, why);
        if (FAILED(*hr)) return {};
        // An intermediate step must give an object: in "Camera.Gain.Max", a numeric Gain fails as
        // "Gain is not an object".
        if (next.vt != VT_DISPATCH || !next.pdispVal) {
            *hr = DISP_E_TYPEMISMATCH;
            *why = utf16(fmt::format("{} is not an object", utf8(steps[i].name)));
            return {};
        }
        object = com_ptr<IDispatch>(next.pdispVal);
    }
    *hr = S_OK;
    return object;
}

}  // namespace

HRESULT call_host(const std::string& what, IDispatch* object, std::u16string_view name, WORD flags,
                  const std::vector<VARIANT>& args, VARIANT* result, std::u16string* why) {
    return call(what, object, DISPID_UNKNOWN, name, flags, args, nullptr, result, why);
}

IDispatch* host_root() {
    com_ptr<IDispatch>& root = held_root();
    if (root) return root.get();
    begin_session();
    const HRESULT hr =
        CoCreateInstance(host_contract::CLSID_VsHostRoot, nullptr, CLSCTX_ALL, IID_IDispatch, root.put_void());
    check(hr, "cannot create the host's root object", exit_environment);
    return root.get();
}

void release_host_root() noexcept { held_root() = nullptr; }

HRESULT try_read_path(const std::string& path, VARIANT* value, std::string* why) {
    // Malformed paths, and a host member that crashes, still throw; only the host's reported
    // failures come back as the result.
    const std::vector<step> steps = parse_path(path);
    std::u16string message;
    HRESULT hr = S_OK;
    const com_ptr<IDispatch> owner = walk_to_owner(path, steps, &message, &hr);
    if (SUCCEEDED(hr)) hr = read_step(path, owner.get(), steps.back(), value, &message);
    // An object at the end (a parameter) reads as its default value.
    if (SUCCEEDED(hr) && value->vt == VT_DISPATCH && value->pdispVal) {
        const com_ptr<IDispatch> object(value->pdispVal);
        // Only one level is followed: a default value that is itself an object is returned as it
        // is.
        hr = call(path, object.get(), DISPID_VALUE, {}, DISPATCH_PROPERTYGET, {}, nullptr, value, &message);
    }
    if (FAILED(hr) && why) *why = host_reason(hr, message);
    return hr;
}

std::string path_read_failure(const std::string& path) {
    unique_variant value;
    std::string why;
    const HRESULT hr = try_read_path(path, &value, &why);
    return FAILED(hr) && hr != DISP_E_UNKNOWNNAME && hr != DISP_E_MEMBERNOTFOUND ? why : std::string();
}

platform::unique_variant read_path(const std::string& path) {
    unique_variant value;
    std::string why;
    const HRESULT hr = try_read_path(path, &value, &why);
    if (FAILED(hr)) throw failure(fmt::format("{}: {}", path, why), failure_status(hr));
    return value;
}

void write_path(const std::string& path, const VARIANT& value) {
    const std::vector<step> steps = parse_path(path);
    std::u16string why;
    HRESULT hr = S_OK;
    const com_ptr<IDispatch> owner = walk_to_owner(path, steps, &why, &hr);
    if (SUCCEEDED(hr)) {
        const step& last = steps.back();
        // The put goes to the last step's member with that step's arguments, so "Lasers(2).Power"
        // puts Power on the object that Lasers(2) reads as.
        hr = call(path, owner.get(), DISPID_UNKNOWN, last.name, DISPATCH_PROPERTYPUT, last.args, &value, nullptr, &why);
        // A step that names an object (a parameter) takes the value as its default member.
        if (no_such_member(hr) || hr == DISP_E_BADPARAMCOUNT) {
            unique_variant object;
            std::u16string object_why;
            if (SUCCEEDED(read_step(path, owner.get(), last, &object, &object_why)) && object.vt == VT_DISPATCH &&
                object.pdispVal) {
                why.clear();
                hr = call(path, object.pdispVal, DISPID_VALUE, {}, DISPATCH_PROPERTYPUT, {}, &value, nullptr, &why);
            }
        }
    }
    if (FAILED(hr)) throw failure(fmt::format("{}: {}", path, host_reason(hr, why)), failure_status(hr));
}

int host_change_handle() {
    // The host owns the descriptor and keeps it for the process: asked for once.
    static const int handle = [] {
        IDispatch* root = host_root();
        unique_variant value;
        std::u16string why;
        if (FAILED(call("ChangeHandle", root, DISPID_UNKNOWN, u"ChangeHandle", DISPATCH_PROPERTYGET, {}, nullptr,
                        &value, &why)) ||
            FAILED(VariantChangeType(&value, &value, 0, VT_I4)))
            return -1;
        return static_cast<int>(value.lVal);
    }();
    return handle;
}

bool apply_host_changes() {
    unique_variant changed;
    std::u16string why;
    const HRESULT hr = call("ApplyPendingChanges", host_root(), DISPID_UNKNOWN, u"ApplyPendingChanges", DISPATCH_METHOD,
                            {}, nullptr, &changed, &why);
    if (FAILED(hr)) throw failure("the host's pending changes: " + host_reason(hr, why), exit_environment);
    // Only a VT_BOOL that is not VARIANT_FALSE counts as a change; a result of any other type
    // reads as nothing changed.
    return changed.vt == VT_BOOL && changed.boolVal != VARIANT_FALSE;
}

bool wait_for_host_changes(int milliseconds) {
    const int handle = host_change_handle();
    if (handle < 0) {  // a host with no pending changes: nothing arrives but what this process does
        (void)::poll(nullptr, 0, milliseconds);
        return false;
    }
    pollfd readable{handle, POLLIN, 0};
    // Zero means the timeout passed and a negative result is a poll error; both report no change
    // without calling the host.
    if (::poll(&readable, 1, milliseconds) <= 0) return false;
    return apply_host_changes();
}

}  // namespace acqmode
