/*
 * Implements the active-profiles event callbacks by printing one flushed line per event, each line
 * starting with a padded event word, the category and the profile. A map from setting pointer to
 * last printed text lets a value-change line show both before and after. The map is filled when a
 * profile is applied and when a setting is added, updated on each change, and pruned when a
 * setting is removed. Every callback catches exceptions and returns an HRESULT through
 * CATCH_RETURN.
 */
#include "watch_sink.h"

#include <cstdio>

#include <fmt/format.h>

#include "com_text.h"
#include "profiles.h"
#include "values.h"

namespace acqmode {

namespace {

// The setting an event names; an event may name none.
std::string event_setting(IAcquireSetting* setting) { return setting ? setting_label(setting) : "?"; }

std::string head(const char* what, BSTR category, IAcquireProfile* profile) {
    // The event word is left-aligned in 14 columns so that the categories line up.
    std::string line = fmt::format("{:<14} [{}]", what, utf8(category));
    line += profile ? fmt::format(" profile '{}'", profile_name(profile)) : std::string(" no profile");
    return line;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed after every line so each event shows as it happens, even when stdout is piped.
    std::fflush(stdout);
}

std::string current_text(IAcquireSetting* setting) {
    platform::unique_variant now;
    HRESULT hr = setting->get_CurrentValue(&now);
    // A failed read shows its code in place of a value, and that text is remembered as the last
    // value all the same.
    return SUCCEEDED(hr) ? value_text(now) : "(unreadable: " + code_text(hr) + ")";
}

}  // namespace

void CWatchSink::remember_values(IAcquireProfile* profile) {
    for (const auto& s : profile_settings(profile)) {
        last_[s.get()] = current_text(s.get());
        // Element settings are remembered too, so a change to one of them also has a before value.
        for (const auto& e : setting_elements(s.get())) last_[e.get()] = current_text(e.get());
    }
}

HRESULT CWatchSink::OnProfileChange(BSTR category, IAcquireProfile* profile) noexcept try {
    say(head("active", category, profile));
    return S_OK;
}
CATCH_RETURN()

HRESULT CWatchSink::OnProfileValueChange(BSTR category, IAcquireProfile* profile, IAcquireSetting* setting) noexcept
    try {
    std::string now = setting ? current_text(setting) : "?";
    // A setting not seen since the last apply or add shows "?" as its before value.
    std::string before = last_.count(setting) ? last_[setting] : "?";
    // Stored even for a null setting, under the null key.
    last_[setting] = now;
    ++value_changes_;
    say(fmt::format("{} setting {}: {} -> {}", head("value changed", category, profile), event_setting(setting), before,
                    now));
    return S_OK;
}
CATCH_RETURN()

HRESULT CWatchSink::BeforeProfileApply(BSTR category, IAcquireProfile* profile) noexcept try {
    say(head("applying", category, profile));
    return S_OK;
}
CATCH_RETURN()

HRESULT CWatchSink::AfterProfileApply(BSTR category, IAcquireProfile* profile) noexcept try {
    // Values are read after the apply, so the next change is compared with what the apply left.
    if (profile) remember_values(profile);
    say(head("applied", category, profile));
    return S_OK;
}
CATCH_RETURN()

HRESULT CWatchSink::OnRemoveSetting(BSTR category, IAcquireProfile* profile, IAcquireSetting* setting) noexcept try {
    say(fmt::format("{} setting {}", head("removed", category, profile), event_setting(setting)));
    // Dropping the pointer stops a later setting at the same address from showing a stale before
    // value.
    last_.erase(setting);
    return S_OK;
}
CATCH_RETURN()

HRESULT CWatchSink::OnAddSetting(BSTR category, IAcquireProfile* profile, IAcquireSetting* setting) noexcept try {
    if (setting) last_[setting] = current_text(setting);
    say(fmt::format("{} setting {}", head("added", category, profile), event_setting(setting)));
    return S_OK;
}
CATCH_RETURN()

HRESULT CWatchSink::OnClearProfile(BSTR category, IAcquireProfile* profile) noexcept try {
    say(head("cleared", category, profile));
    return S_OK;
}
CATCH_RETURN()

}  // namespace acqmode
