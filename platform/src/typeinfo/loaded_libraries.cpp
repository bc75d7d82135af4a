// The process-wide table of loaded type libraries, keyed by LIBID and version.
#include <algorithm>
#include <mutex>
#include <tuple>

#include "platform/errors.h"
#include "platform/typeinfo.h"
#include "typeinfo/registered_libraries.h"
#include "typeinfo/type_library.h"

namespace platform {
namespace {

// One table entry: the library's LIBID and version, copied out of its TLIBATTR, plus a reference
// to the library itself.
struct loaded {
    GUID libid;
    WORD major, minor;
    com_ptr<ITypeLib> lib;
};

// Shared by every function here; m guards libs and standard_added, and add_locked keeps libs
// sorted by before().
struct table {
    std::mutex m;
    std::vector<loaded> libs;  // LIBID, then newest version first
    bool standard_added = false;
};

table& the_table() {
    static table t;
    return t;
}

bool before(const loaded& a, const loaded& b) {
    int c = std::memcmp(&a.libid, &b.libid, sizeof(GUID));
    if (c != 0) return c < 0;
    return std::tie(b.major, b.minor) < std::tie(a.major, a.minor);
}

// Caller must hold t.m. The attributes are released before the table is touched. A library whose
// LIBID and version are already present replaces that entry's library instead of adding a
// duplicate.
HRESULT add_locked(table& t, ITypeLib* lib) {
    TLIBATTR* a = nullptr;
    RETURN_IF_FAILED(lib->GetLibAttr(&a));
    loaded e{a->guid, a->wMajorVerNum, a->wMinorVerNum, com_ptr<ITypeLib>(lib)};
    lib->ReleaseTLibAttr(a);
    typeinfo_detail::keep_for_process(lib);
    for (auto& x : t.libs)
        if (x.libid == e.libid && x.major == e.major && x.minor == e.minor) {
            x.lib = e.lib;
            return S_OK;
        }
    // upper_bound keeps the order, placing the new entry after any that compare equal.
    t.libs.insert(std::upper_bound(t.libs.begin(), t.libs.end(), e, before), e);
    return S_OK;
}

// The standard library is always present; it is added on first use of the table.
HRESULT ensure_standard(table& t) {
    if (t.standard_added) return S_OK;
    com_ptr<ITypeLib> std_lib;
    RETURN_IF_FAILED(standard_type_library(std_lib.put()));
    RETURN_IF_FAILED(add_locked(t, std_lib.get()));
    // The flag is set only after the add succeeds, so a failed attempt is retried on the next use
    // of the table.
    t.standard_added = true;
    return S_OK;
}

}  // namespace

HRESULT register_loaded_type_library(ITypeLib* lib) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, lib);
    try {
        auto& t = the_table();
        // Built outside the lock: building imports the standard library, which does not take it.
        com_ptr<ITypeLib> std_lib;
        RETURN_IF_FAILED(standard_type_library(std_lib.put()));
        std::lock_guard lock(t.m);
        // The standard entry is ensured before lib joins, so a successful registration never
        // leaves the table without it.
        RETURN_IF_FAILED(ensure_standard(t));
        return add_locked(t, lib);
    }
    CATCH_RETURN()
}

HRESULT built_type_library::load() noexcept {
    try {
        // The build and registration run once per object; the resulting HRESULT, success or
        // failure, is cached in outcome_ and every later call returns it without retrying.
        std::call_once(once_, [this] {
            com_ptr<ITypeLib> lib;
            outcome_ = build_(lib.put());
            // Registration is attempted only after a successful build.
            if (SUCCEEDED(outcome_)) outcome_ = register_loaded_type_library(lib.get());
        });
        return outcome_;
    }
    CATCH_RETURN()
}

HRESULT revoke_loaded_type_library(REFGUID libid, WORD major, WORD minor) noexcept {
    try {
        auto& t = the_table();
        std::lock_guard lock(t.m);
        auto it = std::find_if(t.libs.begin(), t.libs.end(), [&](const loaded& x) {
            return x.libid == libid && x.major == major && x.minor == minor;
        });
        // An unknown LIBID and version is reported before the stdole check; a matching stdole
        // entry is refused with E_ACCESSDENIED and left in place.
        RETURN_HR_IF(TYPE_E_LIBNOTREGISTERED, it == t.libs.end());
        if (libid == LIBID_stdole) return E_ACCESSDENIED;
        t.libs.erase(it);
        return S_OK;
    }
    CATCH_RETURN()
}

std::vector<com_ptr<ITypeLib>> loaded_type_libraries() {
    auto& t = the_table();
    std::lock_guard lock(t.m);
    throw_if_failed(ensure_standard(t));
    std::vector<com_ptr<ITypeLib>> r;
    // References are copied out so callers can use the libraries after the lock is released.
    for (auto& x : t.libs) r.push_back(x.lib);
    return r;
}

HRESULT find_loaded_type_info(REFGUID guid, ITypeInfo** out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = nullptr;
    try {
        std::vector<com_ptr<ITypeLib>> libs = loaded_type_libraries();
        // Libraries are searched in table order and the first that knows the GUID wins; any
        // failure from a library counts as a miss.
        for (auto& l : libs)
            if (SUCCEEDED(l->GetTypeInfoOfGuid(guid, out))) return S_OK;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    CATCH_RETURN()
}

}  // namespace platform

// The LCID is ignored. A loaded entry matches when the major version is equal and the minor is at
// least the one requested, e.g. with 1.3 and 1.1 loaded a request for 1.2 returns 1.3.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID, ITypeLib** pptlib) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, pptlib);
    *pptlib = nullptr;
    try {
        {
            // The lock is scoped to this inner block, so it is released before falling back to the
            // registry.
            auto& t = platform::the_table();
            std::lock_guard lock(t.m);
            RETURN_IF_FAILED(platform::ensure_standard(t));
            // Newest first within a LIBID, so the first match has the highest acceptable minor version.
            for (auto& x : t.libs)
                if (x.libid == rguid && x.major == wVerMajor && x.minor >= wVerMinor) {
                    x.lib.copy_to(pptlib);
                    return S_OK;
                }
        }
        // Not loaded yet: the registry names the library file that carries it, which joins the table.
        return platform::typeinfo_detail::load_registered_type_library(rguid, wVerMajor, wVerMinor, pptlib);
    }
    CATCH_RETURN()
}
