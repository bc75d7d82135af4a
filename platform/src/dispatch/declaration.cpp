// Completing and checking dual declarations, and building their dispatch tables.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "dispatch/dispatch_table.h"
#include "platform/strings.h"

namespace platform {

interface_description::interface_description() = default;
interface_description::~interface_description() = default;

namespace dispatch_detail {
namespace {

std::string narrow(std::u16string_view s) { return utf16_to_utf8(s); }

void problem(interface_description& d, const func_spec& f, const std::string& what) {
    // Only the first problem is kept, so later checks never overwrite the message a caller sees.
    if (d.error.empty()) d.error = "member '" + narrow(f.name) + "' of '" + narrow(d.name) + "': " + what;
}

// A type override may change the VARIANT type an argument is coerced to only where the
// C++ value keeps the same storage.
bool same_storage(VARTYPE declared, VARTYPE wanted) {
    // Groups types by the storage a C++ value needs. VT_R8 and VT_DATE hold doubles, so they get
    // class 9, apart from the 8-byte integers.
    auto cls = [](VARTYPE vt) -> int {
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
        case VT_ERROR: return 4;
        case VT_I8:
        case VT_UI8: return 8;
        case VT_R8:
        case VT_DATE: return 9;
        default: return 0;
        }
    };
    // Unknown types, class 0, never match. For example, declared VT_I4 and wanted VT_UINT pass
    // because both are 4, but VT_I4 to VT_R8 does not.
    return cls(declared) != 0 && cls(declared) == cls(wanted);
}

// DISPIDs from 0 up to this bound go into the table's directly indexed array; larger or negative
// ones are looked up by search.
constexpr DISPID max_small_id = 1024;

// Whether calls that supply every visible parameter positionally, already of its type,
// may skip the general argument placement (see dispatch_entry::direct).
void mark_direct(dispatch_entry& e, const func_spec& f) {
    const member_binding* b = e.binding;
    // Only bindings with a direct invoker and one argument descriptor per parameter qualify. Any
    // later early return still leaves e.direct false.
    if (!b || !b->invoke_direct || b->args.size() != f.params.size()) return;
    e.invoke_direct = b->invoke_direct;
    std::memcpy(e.pmf, b->pmf, sizeof e.pmf);
    std::size_t count = 0;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const param_spec& p = f.params[i];
        const arg_info& a = b->args[i];
        // A [retval] is accepted only as the last parameter, passed by pointer, out and not in.
        // The caller passes no argument for it, so it gets no direct type.
        if (p.flags & PARAMFLAG_FRETVAL) {
            if (i + 1 != f.params.size() || !a.by_pointer || !(p.flags & PARAMFLAG_FOUT) || (p.flags & PARAMFLAG_FIN))
                return;
            continue;
        }
        // Out values need writing back, objects a QueryInterface, and an argument of type
        // VT_ERROR may be the marker of a missing one.
        if ((p.flags & (PARAMFLAG_FOUT | PARAMFLAG_FLCID)) || a.by_pointer || a.kind == arg_kind::object) return;
        if (a.kind == arg_kind::value && a.vt == VT_ERROR) return;
        // More than max_direct (8) supplied parameters sends every call through the general path.
        if (count == dispatch_entry::max_direct) return;
        e.direct_types[count++] = a.kind == arg_kind::variant ? VARTYPE{VT_VARIANT} : a.vt;
    }
    // rgvarg holds arguments last-first. So for parameters (a: VT_I4, b: VT_BSTR), direct_types
    // becomes {VT_BSTR, VT_I4}, which matches rgvarg[0] = b.
    std::reverse(e.direct_types, e.direct_types + count);
    // Recorded so that, when no VT_VARIANT is present, takes_direct can use a plain type
    // comparison.
    e.direct_variants =
        std::find(e.direct_types, e.direct_types + count, VARTYPE{VT_VARIANT}) != e.direct_types + count;
    e.direct_count = static_cast<BYTE>(count);
    e.direct = true;
}

}  // namespace

// Builds f.params with one entry per inferred C++ parameter, taking the given names in order and
// generating the rest. It checks each entry's flags against whether the C++ argument is a pointer.
// Problems go to d.error, and the loop still finishes.
void complete_params(interface_description& d, func_spec& f, member_binding& b, std::initializer_list<param_spec> given,
                     std::vector<type_spec> inferred) {
    const std::size_t n = inferred.size();
    // Naming more parameters than exist is reported and leaves f.params untouched.
    if (given.size() > n) {
        problem(d, f, "names " + std::to_string(given.size()) + " parameters but the member has " + std::to_string(n));
        return;
    }
    const bool is_put = f.invkind == INVOKE_PROPERTYPUT || f.invkind == INVOKE_PROPERTYPUTREF;
    auto it = given.begin();
    for (std::size_t i = 0; i < n; ++i) {
        const bool pointer = b.args[i].by_pointer;
        param_spec p;
        if (i < given.size()) {
            p = *it++;
        } else if (pointer) {
            p = (i + 1 == n && !is_put) ? decl::retval(u"pVal")
                                        : decl::out(u"arg" + utf8_to_utf16(std::to_string(i + 1)));
        } else {
            // An unnamed by-value parameter becomes in argN, except the last one of a put, which
            // becomes newVal.
            p = (i + 1 == n && is_put) ? decl::in(u"newVal") : decl::in(u"arg" + utf8_to_utf16(std::to_string(i + 1)));
        }
        const bool out = p.flags & PARAMFLAG_FOUT;
        if (pointer && !out)
            problem(d, f, "parameter '" + narrow(p.name) + "' is a pointer: declare it out, inout or retval");
        if (!pointer && out) problem(d, f, "parameter '" + narrow(p.name) + "' is passed by value: it cannot be out");
        if ((p.flags & PARAMFLAG_FRETVAL) && i + 1 != n) problem(d, f, "[retval] must be the last parameter");
        if ((p.flags & PARAMFLAG_FOPT) && out) problem(d, f, "an out parameter cannot be optional");
        // Without an explicit type, the inferred one is used, wrapped as a pointer for pointer
        // parameters.
        if (p.type.empty()) {
            p.type = pointer ? type_spec::pointer_to(inferred[i]) : inferred[i];
        } else {
            VARTYPE want = p.type.vt();
            // An explicit type that differs from the binding's is accepted only for a by-value
            // argument of the same storage class. It then changes what the argument is coerced to
            // at call time. User-defined, pointer and safearray types are not compared.
            if (want != VT_USERDEFINED && want != VT_PTR && want != VT_SAFEARRAY && want != b.args[i].vt) {
                if (b.args[i].kind == arg_kind::value && same_storage(b.args[i].vt, want)) b.args[i].vt = want;
                else
                    problem(d, f,
                            "parameter '" + narrow(p.name) + "' cannot be typed as VARTYPE " + std::to_string(want) +
                                " with its C++ type");
            }
            // An override names the value; an out parameter points at it.
            if (pointer) p.type = type_spec::pointer_to(std::move(p.type));
        }
        f.params.push_back(std::move(p));
    }
    // A put must end with an input parameter that receives the new value.
    if (is_put) {
        if (f.params.empty() || (f.params.back().flags & PARAMFLAG_FOUT))
            problem(d, f, "a property put takes the new value as its last, input parameter");
    }
}

// Validates d against its base and, only if valid, builds a dispatch table holding the whole base
// chain's members. On any failure, including allocation, d.table is not assigned and d.error holds
// the first message.
void finish_description(interface_description& d) noexcept {
    try {
        // With no base, the first slot is 7, after IUnknown's three and IDispatch's four methods.
        // A base starting at 7 with 3 members puts this declaration's first member at slot 10.
        d.first_slot = d.base ? d.base->first_slot + static_cast<int>(d.base->funcs.size()) : 7;
        // A base's error is inherited, so a declaration built on an invalid base is itself
        // invalid.
        if (d.base && !d.base->error.empty() && d.error.empty()) d.error = d.base->error;
        // Member k must sit in slot first_slot + k; the loop stops at the first problem.
        for (std::size_t k = 0; k < d.funcs.size() && d.error.empty(); ++k) {
            const func_spec& f = d.funcs[k];
            int want = d.first_slot + static_cast<int>(k);
            if (f.slot < 0) problem(d, f, "is not a virtual member");
            else if (f.slot != want)
                problem(d, f,
                        "is in vtable slot " + std::to_string(f.slot) + " but declared for slot " +
                            std::to_string(want) + ": declare every member in vtable order");
        }
        if (!d.error.empty()) return;

        auto table = std::make_unique<dispatch_table>();
        std::vector<const interface_description*> chain;
        // Ordered base first, so inherited members get their entries before this declaration's
        // own.
        for (const interface_description* c = &d; c; c = c->base) chain.insert(chain.begin(), c);
        for (const interface_description* c : chain) {
            for (const func_spec& f : c->funcs) {
                dispatch_entry& e = table->entries.emplace_back();
                e.id = f.memid;
                e.kind = f.invkind;
                e.func = &f;
                e.binding = f.binding.get();
                // Default values live in the table's deque, whose elements keep their addresses as
                // more are appended. This lets e.defaults point into it.
                e.defaults.assign(f.params.size(), nullptr);
                for (std::size_t i = 0; i < f.params.size(); ++i) {
                    const param_spec& p = f.params[i];
                    if (p.flags & PARAMFLAG_FRETVAL) e.retval = static_cast<int>(i);
                    else if (!(p.flags & PARAMFLAG_FLCID)) e.visible.push_back(static_cast<int>(i));
                    if ((p.flags & PARAMFLAG_FOUT) && !(p.flags & PARAMFLAG_FRETVAL)) e.has_out = true;
                    if (p.flags & PARAMFLAG_FHASDEFAULT) {
                        unique_variant& v = table->default_values.emplace_back();
                        default_value_to_variant(p.def, v);
                        e.defaults[i] = v.get();
                    }
                }
                mark_direct(e, f);
                // Names are compared upper-cased. One name may cover several entries, such as a
                // property get and put, only if they share a DISPID.
                std::u16string key = upper(f.name);
                auto same =
                    std::find_if(table->names.begin(), table->names.end(), [&](auto& n) { return n.first == key; });
                if (same == table->names.end()) {
                    table->names.emplace_back(key, f.memid);
                } else if (same->second != f.memid) {
                    problem(d, f, "shares its name with a member of another DISPID");
                    return;
                }
            }
        }
        // The stable sort keeps chain order within a DISPID, so the duplicate check below names
        // the later of two clashing members.
        std::stable_sort(table->entries.begin(), table->entries.end(),
                         [](const dispatch_entry& a, const dispatch_entry& b) { return a.id < b.id; });
        // Two entries with the same DISPID and kind would make a call ambiguous.
        for (std::size_t i = 1; i < table->entries.size(); ++i)
            if (table->entries[i].id == table->entries[i - 1].id &&
                table->entries[i].kind == table->entries[i - 1].kind) {
                problem(d, *table->entries[i].func,
                        "repeats the DISPID and kind of '" + narrow(table->entries[i - 1].func->name) + "'");
                return;
            }
        // Sorted before hashing, because index_names stores positions in the final order.
        std::sort(table->names.begin(), table->names.end());
        table->index_names();
        // Entries are sorted by DISPID, so each new DISPID opens a group. The pointers stay valid
        // because entries no longer grows.
        for (const dispatch_entry& e : table->entries) {
            if (table->groups.empty() || table->groups.back().id != e.id) table->groups.push_back({e.id, {}});
            table->groups.back().of_kind[kind_index(e.kind)] = &e;
        }
        // top ends as the largest DISPID in 0..1023. For DISPIDs {0, 1, 5, 2000}, small_count is 6
        // and small_ids has 24 slots, with 2..4 left null and 2000 found by search.
        DISPID top = -1;
        for (const dispatch_group& g : table->groups)
            if (g.id >= 0 && g.id < max_small_id) top = g.id;
        table->small_count = static_cast<std::uint32_t>(top + 1);
        table->small_ids.assign(std::size_t{table->small_count} * 4, nullptr);
        for (const dispatch_group& g : table->groups)
            if (g.id >= 0 && g.id <= top)
                std::copy(std::begin(g.of_kind), std::end(g.of_kind), table->small_ids.begin() + std::size_t(g.id) * 4);
        // Published only after every check has passed.
        d.table = std::move(table);
    } catch (...) {
        // Allocation failures anywhere above end here, and an earlier message is kept.
        if (d.error.empty()) d.error = "out of memory while completing the declaration";
    }
}

}  // namespace dispatch_detail
}  // namespace platform
