// GetIDsOfNames and GetTypeInfo over a dual declaration.
#include <algorithm>
#include <map>
#include <mutex>

#include "dispatch/dispatch_table.h"
#include "platform/errors.h"
#include "platform/strings.h"

namespace platform::dispatch_detail {
namespace {

// Upper-cases a name into a small buffer, so a lookup allocates nothing for usual names.
class upper_name {
public:
    explicit upper_name(const OLECHAR* s) {
        std::size_t n = wide_length(s);
        if (n <= sizeof small_ / sizeof small_[0]) {
            for (std::size_t i = 0; i < n; ++i) small_[i] = to_upper(s[i]);
            view_ = std::u16string_view(small_, n);
        } else {
            big_ = upper(std::u16string_view(s, n));
            view_ = big_;
        }
    }
    std::u16string_view view() const noexcept { return view_; }

private:
    char16_t small_[64];
    std::u16string big_;
    std::u16string_view view_;
};

}  // namespace

HRESULT get_ids_of_names(const interface_description& d, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
    RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, riid != IID_NULL);
    RETURN_HR_IF(E_INVALIDARG, !names || !ids || count == 0);
    RETURN_HR_IF(E_UNEXPECTED, !d.table);
    try {
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        if (!names[0]) return DISP_E_UNKNOWNNAME;
        const dispatch_table& t = *d.table;
        upper_name key(names[0]);
        auto it = std::lower_bound(t.names.begin(), t.names.end(), key.view(),
                                   [](const auto& n, std::u16string_view k) { return std::u16string_view(n.first) < k; });
        if (it == t.names.end() || it->first != key.view()) return DISP_E_UNKNOWNNAME;
        const DISPID member = it->second;
        ids[0] = member;
        HRESULT hr = S_OK;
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

HRESULT standalone_library(const interface_description& d, ITypeLib** out) {
    auto& c = cache();
    std::lock_guard lock(c.m);
    auto& lib = c.libs[&d];
    if (!lib) {
        type_library_builder b(d.name + u"Types", GUID_NULL, 0, 0);
        b.allow_unresolved();
        std::vector<const interface_description*> chain;
        for (const interface_description* x = &d; x; x = x->base) chain.insert(chain.begin(), x);
        for (auto* x : chain) b.add_dual(*x);
        RETURN_IF_FAILED(b.build(lib.put()));
    }
    lib.copy_to(out);
    return S_OK;
}
}  // namespace

HRESULT get_type_info(const interface_description& d, UINT index, ITypeInfo** out) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, out);
    *out = nullptr;
    RETURN_HR_IF(DISP_E_BADINDEX, index != 0);
    RETURN_HR_IF(E_UNEXPECTED, !d.error.empty());
    try {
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
