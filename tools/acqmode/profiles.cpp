/*
 * Wraps the component's collection and property getters into plain vectors and UTF-8 strings,
 * treating a failed call as an empty result rather than an error. The items template walks any
 * collection that offers get_Count and get_Item with 1-based VT_I4 indices; the profile and
 * setting lists are instances of it, and setting_elements reaches elements only after querying for
 * the indexed interface. check_storable builds on these readers to refuse a profile before a save
 * could write it with a setting missing.
 */
#include "profiles.h"

#include <fmt/format.h>

#include "com_text.h"
#include "failure.h"

namespace acqmode {
namespace {

using platform::com_ptr;
using platform::unique_bstr;

// Indices run from 1 to count. A null collection or a failed count gives an empty vector, and an
// item whose get_Item fails or yields null is skipped, so the result may hold fewer than count
// entries.
template <class Item, class Collection>
std::vector<com_ptr<Item>> items(Collection* c) {
    std::vector<com_ptr<Item>> out;
    LONG count = 0;
    if (!c || FAILED(c->get_Count(&count))) return out;
    out.reserve(static_cast<std::size_t>(count));
    for (LONG i = 1; i <= count; ++i) {
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = i;
        com_ptr<Item> item;
        if (SUCCEEDED(c->get_Item(index, item.put())) && item) out.push_back(std::move(item));
    }
    return out;
}

template <class Getter>
std::string text_of(Getter&& get) {
    unique_bstr b;
    if (FAILED(get(b.put()))) return {};
    return utf8(b.get());
}

}  // namespace

std::vector<com_ptr<IAcquireProfile>> list_profiles(IAcquireProfiles* list) { return items<IAcquireProfile>(list); }
std::vector<com_ptr<IAcquireSetting>> profile_settings(IAcquireProfile* profile) {
    return items<IAcquireSetting>(profile);
}
std::vector<com_ptr<IAcquireProfile>> listed_profiles(IAcquireAllProfiles* all) { return items<IAcquireProfile>(all); }

std::vector<com_ptr<IAcquireSetting>> setting_elements(IAcquireSetting* setting) {
    com_ptr<IIndexedAcquireSetting> indexed;
    if (!setting || FAILED(setting->QueryInterface(uuidof<IIndexedAcquireSetting>(), indexed.put_void()))) return {};
    return items<IAcquireSetting>(indexed.get());
}

bool is_indexed(IAcquireSetting* setting) {
    com_ptr<IIndexedAcquireSetting> indexed;
    return setting && SUCCEEDED(setting->QueryInterface(uuidof<IIndexedAcquireSetting>(), indexed.put_void()));
}

std::string profile_name(IAcquireProfile* p) {
    return text_of([&](BSTR* b) { return p->get_Name(b); });
}
std::string profile_category(IAcquireProfile* p) {
    return text_of([&](BSTR* b) { return p->get_Category(b); });
}
bool profile_is_default(IAcquireProfile* p) {
    VARIANT_BOOL b = VARIANT_FALSE;
    return SUCCEEDED(p->get_IsDefaultProfile(&b)) && b != VARIANT_FALSE;
}

std::string setting_name(IAcquireSetting* s) {
    return text_of([&](BSTR* b) { return s->get_Name(b); });
}
std::string setting_path(IAcquireSetting* s) {
    return text_of([&](BSTR* b) { return s->get_Path(b); });
}
std::string setting_display(IAcquireSetting* s) {
    return text_of([&](BSTR* b) { return s->get_DisplayString(b); });
}

// Example: name "Gain" with path "Amp.Gain" gives "Gain (Amp.Gain)"; name "Gain" with an equal or
// empty path gives "Gain"; an empty name gives the path, which may itself be empty.
std::string setting_label(IAcquireSetting* s) {
    std::string name = setting_name(s), path = setting_path(s);
    if (name.empty()) return path;
    if (path.empty() || path == name) return name;
    return fmt::format("{} ({})", name, path);
}

bool setting_bound(IAcquireSetting* s) {
    // The id starts at a value the getter must overwrite, so a call that succeeds but leaves it
    // unchanged counts as unbound, just like a failed call.
    LONG id = 0x7FFFFFFF;
    return SUCCEEDED(s->get_PropertyID(&id)) && id != 0x7FFFFFFF;
}

void check_storable(IAcquireProfile* profile, const std::string& file) {
    // Indexed settings are skipped, so only plain settings are checked; the first one whose value
    // cannot be read or is VT_EMPTY throws.
    for (const auto& s : profile_settings(profile)) {
        if (is_indexed(s.get())) continue;
        platform::unique_variant value;
        if (FAILED(s->get_Value(&value)) || value.vt == VT_EMPTY)
            throw failure(fmt::format("{}: profile '{}': setting {} has no value; nothing written", file,
                                      profile_name(profile), setting_label(s.get())));
    }
}

}  // namespace acqmode
