// GetIDsOfNames and GetTypeInfo over a dual declaration.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "dispatch/dispatch_table.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "typeinfo/type_library.h"

namespace platform::dispatch_detail {
namespace {

// A name's code unit as the table stores it (upper case); the common ASCII case inline.
inline char16_t fold(char16_t c) noexcept {
    // Only a..z are shifted. The unsigned subtraction wraps for characters below 'a', so one
    // comparison bounds both ends; for example, 'q' (0x71) becomes 'Q' (0x51).
    if (c < 0x80) return static_cast<char16_t>(c - ((static_cast<unsigned>(c) - u'a' < 26u) ? 32 : 0));
    return to_upper(c);
}

// A hash of the name as the table stores it (upper case); `length` receives its length and
// `folded` (room for `room` code units) the stored form of as much of it as fits.
inline std::uint32_t folded_hash(const OLECHAR* s, std::size_t& length, char16_t* folded, std::size_t room) noexcept {
    // Multiply-by-33 hash seeded with 5381 over folded units, so names that differ only in case
    // hash alike.
    std::uint32_t h = 5381;
    std::size_t n = 0;
    for (; s[n]; ++n) {
        const char16_t f = fold(s[n]);
        // Units beyond room are only hashed; find_name compares those by folding again.
        if (n < room) folded[n] = f;
        h = h * 33 + f;
    }
    length = n;
    return h;
}

}  // namespace

void dispatch_table::index_names() {
    // Uses the smallest power of two, at least 4, that is no less than twice the name count, so
    // the table stays at most half full and every probe meets an empty slot. For example, 5 names
    // give 16 slots.
    std::uint32_t slots = 4;
    while (slots < names.size() * 2) slots *= 2;
    name_slots.assign(slots, {});
    name_mask = slots - 1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::size_t length = 0;
        const std::uint32_t h = folded_hash(names[i].first.c_str(), length, nullptr, 0);
        std::uint32_t at = h & name_mask;
        while (name_slots[at].index >= 0) at = (at + 1) & name_mask;
        name_slots[at] = {h, static_cast<std::int32_t>(i)};
    }
}

const std::pair<std::u16string, DISPID>* dispatch_table::find_name(const OLECHAR* name) const noexcept {
    if (name_slots.empty()) return nullptr;
    std::size_t length = 0;
    // Names of up to 64 units are compared from this buffer and longer ones are refolded unit by
    // unit, so lookup allocates nothing.
    char16_t folded[64];
    const std::uint32_t h = folded_hash(name, length, folded, std::size(folded));
    for (std::uint32_t at = h & name_mask;; at = (at + 1) & name_mask) {
        const name_slot& slot = name_slots[at];
        // An empty slot ends the probe, so the name is absent.
        if (slot.index < 0) return nullptr;
        if (slot.hash != h) continue;
        const auto& entry = names[static_cast<std::size_t>(slot.index)];
        if (entry.first.size() != length) continue;
        const char16_t* stored = entry.first.data();
        if (length <= std::size(folded)) {
            if (std::memcmp(folded, stored, length * sizeof(char16_t)) == 0) return &entry;
            continue;
        }
        std::size_t k = 0;
        while (k < length && fold(name[k]) == stored[k]) ++k;
        if (k == length) return &entry;
    }
}

HRESULT get_ids_of_names(const interface_description& d, REFIID riid, LPOLESTR* names, UINT count,
                         DISPID* ids) noexcept {
    // Only IID_NULL is accepted for riid.
    RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, riid != IID_NULL);
    RETURN_HR_IF(E_INVALIDARG, !names || !ids || count == 0);
    RETURN_HR_IF(E_UNEXPECTED, !d.table);
    try {
        // Every id starts as unknown, so an early return leaves no stale values.
        ids[0] = DISPID_UNKNOWN;
        for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        if (!names[0]) return DISP_E_UNKNOWNNAME;
        const dispatch_table& t = *d.table;
        const auto* found = t.find_name(names[0]);
        if (!found) return DISP_E_UNKNOWNNAME;
        const DISPID member = found->second;
        ids[0] = member;
        HRESULT hr = S_OK;
        // The remaining names are parameter names of the member. Each resolves to its parameter
        // index, searched over every entry sharing the DISPID, such as both get and put. An
        // unmatched name stays DISPID_UNKNOWN and makes the result DISP_E_UNKNOWNNAME, while the
        // other names are still resolved.
        for (UINT i = 1; i < count; ++i) {
            std::u16string_view want = names[i] ? std::u16string_view(names[i]) : std::u16string_view();
            for (const dispatch_entry& e : t.entries) {
                if (e.id != member) continue;
                for (std::size_t p = 0; p < e.func->params.size(); ++p)
                    if (!(e.func->params[p].flags & PARAMFLAG_FRETVAL) && equals_nocase(e.func->params[p].name, want)) {
                        ids[i] = static_cast<DISPID>(p);
                        break;
                    }
                if (ids[i] != DISPID_UNKNOWN) break;
            }
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    CATCH_RETURN()
}

namespace {
// Libraries made from a declaration alone, for interfaces no loaded library describes.
struct standalone_cache {
    std::mutex m;
    std::map<const interface_description*, com_ptr<ITypeLib>> libs;
};
standalone_cache& cache() {
    static standalone_cache c;
    return c;
}

// Built once per declaration under the mutex and kept in the cache, so later calls hand out the
// same library.
HRESULT standalone_library(const interface_description& d, ITypeLib** out) {
    auto& c = cache();
    std::lock_guard lock(c.m);
    auto& lib = c.libs[&d];
    if (!lib) {
        type_library_builder b(d.name + u"Types", GUID_NULL, 0, 0);
        b.allow_unresolved();
        std::vector<const interface_description*> chain;
        // Base declarations are added first, so the library holds the chain in order.
        for (const interface_description* x = &d; x; x = x->base) chain.insert(chain.begin(), x);
        for (auto* x : chain) b.add_dual(*x);
        RETURN_IF_FAILED(b.build(lib.put()));
        typeinfo_detail::keep_for_process(lib.get());
    }
    lib.copy_to(out);
    return S_OK;
}
}  // namespace

HRESULT get_type_info(const interface_description& d, UINT index, ITypeInfo** out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = nullptr;
    // Only type info index 0 exists.
    RETURN_HR_IF(DISP_E_BADINDEX, index != 0);
    RETURN_HR_IF(E_UNEXPECTED, !d.error.empty());
    try {
        // Tries the registered library named by the declaration first, then type info already
        // loaded for the IID, and only then a library built from the declaration. A failed
        // registry lookup falls through instead of failing the call.
        if (d.has_library) {
            com_ptr<ITypeLib> lib;
            if (SUCCEEDED(LoadRegTypeLib(d.libid, d.lib_major, d.lib_minor, 0, lib.put())) &&
                SUCCEEDED(lib->GetTypeInfoOfGuid(d.iid, out)))
                return S_OK;
        }
        if (SUCCEEDED(find_loaded_type_info(d.iid, out))) return S_OK;
        com_ptr<ITypeLib> lib;
        RETURN_IF_FAILED(standalone_library(d, lib.put()));
        return lib->GetTypeInfoOfGuid(d.iid, out);
    }
    CATCH_RETURN()
}

}  // namespace platform::dispatch_detail
