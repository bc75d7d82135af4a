// acqmode instrument show | get PATH | set PATH VALUE... | reset: the simulated instrument's state.
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

#include "com_text.h"
#include "commands.h"
#include "failure.h"
#include "platform/guard.h"
#include "recorder/host.h"
#include "values.h"

namespace acqmode {
namespace {

struct instrument_args {
    std::string path;
    std::vector<std::string> values;
};

// The host's reason, or the code's name where the host only gives the number.
std::string host_reason(HRESULT hr, const std::u16string& why) {
    std::string text = utf8(why);
    return text.empty() || text.rfind("error 0x", 0) == 0 ? code_text(hr) : text;
}

// A call into the host under the platform's guard: a member that crashes fails the call, and
// acqmode says what happened instead of ending.
template <class F>
HRESULT guarded(const std::string& path, F&& call) {
    platform::guard_outcome outcome;
    const HRESULT hr = platform::guarded_call(std::forward<F>(call), &outcome);
    if (outcome.kind == platform::guard_outcome::fault)
        throw failure(fmt::format("{}: the instrument crashed answering it (signal {})", path, outcome.signal));
    return hr;
}

// A host that cannot keep what it holds (its state's place) is the environment's failure.
int failure_status(HRESULT hr) { return (static_cast<std::uint32_t>(hr) >> 16) == 0x8003 ? exit_environment : exit_input; }

void show() { std::fputs(utf8(vsrec::instrument_state_text()).c_str(), stdout); }

void get(const instrument_args& a) {
    platform::unique_variant value;
    std::u16string why;
    HRESULT hr = guarded(a.path, [&] { return vsrec::hardware_get(utf16(a.path), &value, &why); });
    if (FAILED(hr)) throw failure(fmt::format("{}: {}", a.path, host_reason(hr, why)), failure_status(hr));
    std::printf("%s\n", value_text(value).c_str());
}

void set(const instrument_args& a) {
    // Typed as the instrument holds the value now, so "5" sets a number and "True" a boolean.
    platform::unique_variant now, value;
    std::u16string why;
    (void)guarded(a.path, [&] { return vsrec::hardware_get(utf16(a.path), &now, &why); });
    value_from_words(a.values, now, &value, a.path);
    why.clear();
    HRESULT hr = guarded(a.path, [&] { return vsrec::hardware_set(utf16(a.path), value, &why); });
    if (FAILED(hr)) throw failure(fmt::format("{}: {}", a.path, host_reason(hr, why)), failure_status(hr));
}

}  // namespace

void add_instrument_command(CLI::App& app) {
    auto* cmd = app.add_subcommand("instrument", "The instrument's state; `set` changes values as the hardware would");
    cmd->require_subcommand(1);
    auto args = std::make_shared<instrument_args>();
    cmd->add_subcommand("show", "Every value of the instrument, one \"path = value\" line each")->callback(show);
    auto* g = cmd->add_subcommand("get", "One value");
    g->add_option("PATH", args->path, "Property path, e.g. Camera.Gain or Lasers(2).Power")->required();
    g->callback([args] { get(*args); });
    auto* s = cmd->add_subcommand("set", "Changes a value from outside any client, as turning a knob would");
    s->add_option("PATH", args->path, "Property path")->required();
    s->add_option("VALUE", args->values, "The new value; several make an array")->required();
    s->callback([args] { set(*args); });
    cmd->add_subcommand("reset", "Back to the start-up values")->callback([] { vsrec::reset_instrument(); });
}

}  // namespace acqmode
