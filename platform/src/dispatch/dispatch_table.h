#pragma once
// The dispatch table of a dual declaration: every member reachable through IDispatch
// (the base declarations' first), ordered for lookup by DISPID and by name.
#include <bit>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/dual.h"

namespace platform::dispatch_detail {

struct dispatch_entry {
    DISPID id = 0;
    INVOKEKIND kind = INVOKE_FUNC;
    const func_spec* func = nullptr;
    const member_binding* binding = nullptr;
    std::vector<int> visible;              // parameters a caller supplies, in call order
    std::vector<const VARIANT*> defaults;  // per parameter: its [defaultvalue], or null
    int retval = -1;                       // the [retval] parameter, or -1
    bool has_out = false;                  // [out] parameters other than [retval]
    // A call that supplies every visible parameter positionally, each already of the
    // type in `direct_types` (in the caller's argument order, last parameter first), goes
    // straight from the caller's arguments to the member: nothing to coerce, copy,
    // default or write back. VT_VARIANT there takes any value that is neither by
    // reference nor missing; `direct_variants` says whether there is one.
    static constexpr std::size_t max_direct = 8;
    direct_invoker_fn invoke_direct = nullptr;  // the binding's, kept here to save a load per call
    alignas(void*) unsigned char pmf[sizeof member_binding::pmf] = {};
    bool direct = false;
    bool direct_variants = false;
    BYTE direct_count = 0;
    VARTYPE direct_types[max_direct] = {};
};

// The members of one DISPID by kind (INVOKE_FUNC, _PROPERTYGET, _PROPERTYPUT, _PROPERTYPUTREF).
struct dispatch_group {
    DISPID id = 0;
    const dispatch_entry* of_kind[4] = {};
};

// INVOKE_FUNC 1, _PROPERTYGET 2, _PROPERTYPUT 4, _PROPERTYPUTREF 8 → 0..3.
inline std::size_t kind_index(INVOKEKIND kind) noexcept {
    return static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(kind))) & 3;
}

struct dispatch_table {
    std::vector<dispatch_entry> entries;  // by DISPID
    std::vector<dispatch_group> groups;   // by DISPID
    // Most interfaces number their members from a small DISPID up: those are found by
    // index, [id * 4 + kind_index], with no search.
    std::vector<const dispatch_entry*> small_ids;
    std::uint32_t small_count = 0;                         // DISPIDs 0..small_count-1
    std::vector<std::pair<std::u16string, DISPID>> names;  // upper-cased, sorted
    // `names` by a case-insensitive hash, built once with the table: open addressing over a
    // power-of-two number of slots, at most half of them used.
    struct name_slot {
        std::uint32_t hash = 0;
        std::int32_t index = -1;  // into `names`; -1 for an empty slot
    };
    std::vector<name_slot> name_slots;
    std::uint32_t name_mask = 0;
    std::deque<unique_variant> default_values;

    // Builds `name_slots` from `names`.
    void index_names();
    // The entry of `names` spelled `name` in any case, or nullptr. Allocates nothing.
    const std::pair<std::u16string, DISPID>* find_name(const OLECHAR* name) const noexcept;
};

}  // namespace platform::dispatch_detail
