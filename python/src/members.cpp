// Member tables: names to DISPIDs, and kinds from type information.
#include "members.h"

#include <cstring>
#include <functional>

#include "com_error.h"
#include "platform/guard.h"
#include "platform/typeinfo.h"

namespace vsauto {
namespace {

// Hashes a GUID by reading its 16 bytes as two 64-bit halves, and the static_assert keeps both
// memcpy calls inside the struct. The second half is multiplied before the XOR, so a GUID with
// equal halves does not hash to zero.
struct guid_hash {
    std::size_t operator()(const GUID& g) const noexcept {
        std::uint64_t a, b;
        static_assert(sizeof(GUID) == 2 * sizeof(std::uint64_t));
        std::memcpy(&a, &g, sizeof a);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + sizeof a, sizeof b);
        return std::hash<std::uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

// Tables shared by type. Never destroyed: they hold Python strings, which must not be
// released after the interpreter has gone.
auto& shared_tables() {
    // Created on the first call and reached only through this pointer, so no static destructor
    // runs at process exit.
    static auto* tables = new std::unordered_map<GUID, std::shared_ptr<member_table>, guid_hash>();
    return *tables;
}

// The automation type a parameter carries (enumerations as VT_I4, aliases as what they name).
VARTYPE value_type(ITypeInfo* info, const TYPEDESC& t, int depth = 0) {
    // Only a user-defined type needs its referenced type looked up. Depth ends a chain of aliases
    // after nine lookups, so an alias that leads back to itself still ends.
    if (t.vt != VT_USERDEFINED || depth > 8) return t.vt;
    platform::com_ptr<ITypeInfo> ref;
    if (FAILED(info->GetRefTypeInfo(t.hreftype, ref.put())) || !ref) return VT_VARIANT;
    TYPEATTR* attr = nullptr;
    if (FAILED(ref->GetTypeAttr(&attr)) || !attr) return VT_VARIANT;
    VARTYPE vt = VT_VARIANT;
    switch (attr->typekind) {
    case TKIND_ENUM: vt = VT_I4; break;
    // An alias is resolved against the referenced type info: an alias of an enumeration ends as
    // VT_I4 one level down.
    case TKIND_ALIAS: vt = value_type(ref.get(), attr->tdescAlias, depth + 1); break;
    case TKIND_DISPATCH: vt = VT_DISPATCH; break;
    // A dual interface can be called late-bound, so it is carried as VT_DISPATCH; a pure vtable
    // interface is carried only as VT_UNKNOWN.
    case TKIND_INTERFACE: vt = (attr->wTypeFlags & TYPEFLAG_FDUAL) ? VT_DISPATCH : VT_UNKNOWN; break;
    default: break;
    }
    ref->ReleaseTypeAttr(attr);
    return vt;
}

// Every by_name_ key is made here, so two spellings that platform::upper maps to the same text
// share one entry.
std::u16string upper_of(std::u16string_view s) { return platform::upper(s); }

}  // namespace

// Balances the Py_INCREF that find takes for each interned name it stores. A table held in
// shared_tables is never destroyed, so this runs only for unshared tables.
member_table::~member_table() {
    for (auto& [key, info] : by_object_) Py_DECREF(key);
}

// Only the type information at index 0 is asked for. Its GUID picks the shared table, so the first
// object of a type describes the members for every later object of that type.
std::shared_ptr<member_table> member_table::for_object(IDispatch* object) {
    platform::com_ptr<ITypeInfo> info;
    UINT count = 0;
    if (SUCCEEDED(object->GetTypeInfoCount(&count)) && count > 0)
        (void)object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put());
    GUID guid{};
    bool has_guid = false;
    if (info) {
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr)) && attr) {
            guid = attr->guid;
            // GUID_NULL names no type, so such an object gets a table of its own, as one without
            // type information does.
            has_guid = guid != GUID_NULL;
            info->ReleaseTypeAttr(attr);
        }
    }
    if (has_guid) {
        auto& tables = shared_tables();
        if (auto it = tables.find(guid); it != tables.end()) return it->second;
    }
    auto table = std::make_shared<member_table>();
    if (info) table->describe(info.get());
    if (has_guid) shared_tables().emplace(guid, table);
    return table;
}

void member_table::describe(ITypeInfo* info) {
    platform::unique_bstr name;
    if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr)))
        type_name_ = std::u16string(name.view());
    for_each_interface(info, [this](ITypeInfo* i, const TYPEATTR& attr) { describe_interface(i, attr); });
}

void for_each_interface(ITypeInfo* info, const std::function<void(ITypeInfo*, const TYPEATTR&)>& visit) {
    platform::com_ptr<ITypeInfo> current(info);
    for (int depth = 0; current && depth < 16; ++depth) {
        TYPEATTR* attr = nullptr;
        if (FAILED(current->GetTypeAttr(&attr)) || !attr) return;
        if (attr->guid == IID_IDispatch || attr->guid == IID_IUnknown) {
            current->ReleaseTypeAttr(attr);
            return;
        }
        visit(current.get(), *attr);
        const UINT bases = attr->cImplTypes;
        current->ReleaseTypeAttr(attr);
        // An interface has one base (for a dispinterface view of a dual: the dual itself).
        HREFTYPE ref = 0;
        platform::com_ptr<ITypeInfo> base;
        // Only implemented type 0 is followed. An interface with none, or whose reference fails to
        // resolve, ends the walk.
        if (bases == 0 || FAILED(current->GetRefTypeOfImplType(0, &ref)) ||
            FAILED(current->GetRefTypeInfo(ref, base.put())))
            return;
        current = std::move(base);
    }
}

void member_table::describe_interface(ITypeInfo* info, const TYPEATTR& attr) {
    for (UINT i = 0; i < attr.cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        if (FAILED(info->GetFuncDesc(i, &f)) || !f) continue;
        // Property get, put and putref arrive as separate function descriptions that share one
        // memid, so their flags accumulate in one entry.
        kinds& k = kinds_[f->memid];
        int inputs_required = 0;
        std::vector<param_info> params;
        for (SHORT p = 0; p < f->cParams; ++p) {
            const ELEMDESC& e = f->lprgelemdescParam[p];
            param_info pi;
            pi.flags = e.paramdesc.wParamFlags;
            const TYPEDESC& t = e.tdesc;
            // An out or by-reference parameter is a VT_PTR; one level is removed so that vt names
            // what it points at.
            pi.vt = t.vt == VT_PTR && t.lptdesc ? value_type(info, *t.lptdesc) : value_type(info, t);
            if (pi.vt == VT_SAFEARRAY) pi.vt = VT_ARRAY | VT_VARIANT;
            // Counts the arguments a caller must supply: those that are not [retval], optional,
            // defaulted or outputs. For example, get Item(long index, [retval] VARIANT* out) gives
            // 1.
            if (!(pi.flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)) && !pi.is_output())
                ++inputs_required;
            params.push_back(pi);
        }
        switch (f->invkind) {
        case INVOKE_PROPERTYGET:
            k.get = true;
            k.get_required = inputs_required;
            break;
        case INVOKE_PROPERTYPUT: k.put = true; break;
        case INVOKE_PROPERTYPUTREF: k.putref = true; break;
        default:
            k.method = true;
            k.params = std::move(params);
            // A dispinterface view declares the result as the return type instead of a [retval].
            k.returns = f->elemdescFunc.tdesc.vt != VT_VOID && f->elemdescFunc.tdesc.vt != VT_HRESULT;
            break;
        }
        info->ReleaseFuncDesc(f);
    }
    for (UINT i = 0; i < attr.cVars; ++i) {
        VARDESC* v = nullptr;
        if (FAILED(info->GetVarDesc(i, &v)) || !v) continue;
        kinds& k = kinds_[v->memid];
        k.get = true;
        k.put = !(v->wVarFlags & VARFLAG_FREADONLY);
        info->ReleaseVarDesc(v);
    }
}

member_info* member_table::resolve(IDispatch* object, std::u16string_view name, HRESULT& hr) {
    std::u16string text(name);
    LPOLESTR names[] = {text.data()};
    DISPID id = DISPID_UNKNOWN;
    hr = platform::guarded_call([&] { return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); });
    const std::u16string key = upper_of(name);
    if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) {
        by_name_[key] = nullptr;  // remembered as absent
        return nullptr;
    }
    if (FAILED(hr)) return nullptr;
    auto info = std::make_unique<member_info>();
    info->name = text;
    info->id = id;
    // A DISPID that is absent from kinds_ (a dynamic member, or no type information) leaves every
    // kind false and described false.
    if (auto it = kinds_.find(id); it != kinds_.end()) {
        const kinds& k = it->second;
        info->described = true;
        info->get = k.get;
        info->put = k.put;
        info->putref = k.putref;
        info->method = k.method;
        info->get_required = k.get_required;
        info->params = k.params;
        info->method_returns = k.returns;
        // A [retval] parameter also sets method_returns, as on a dual interface's function
        // declared to return HRESULT.
        for (const param_info& p : k.params) {
            info->has_output |= p.is_output();
            info->method_returns |= (p.flags & PARAMFLAG_FRETVAL) != 0;
        }
    }
    member_info* result = info.get();
    // resolve is reached only for keys not yet in by_name_, so this inserts. The member_info lives
    // on the heap, so the returned pointer stays valid however the map grows.
    by_name_[key] = std::move(info);
    return result;
}

const member_info* member_table::find(IDispatch* object, std::u16string_view name) {
    if (auto it = by_name_.find(upper_of(name)); it != by_name_.end()) return it->second.get();
    HRESULT hr = S_OK;
    return resolve(object, name, hr);
}

const member_info* member_table::find(IDispatch* object, PyObject* name) {
    // Comparing pointers is enough here. last_name_ is set only to a key that by_object_ holds a
    // reference to, so no other object can occupy that address.
    if (name == last_name_) return last_member_;
    // A null entry is an interned name the object does not know. It falls through to the
    // AttributeError without asking the object again.
    if (auto it = by_object_.find(name); it != by_object_.end()) {
        if (it->second) {
            last_name_ = name;  // a key of by_object_, so it stays alive
            last_member_ = it->second;
            return it->second;
        }
    } else {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
        if (!utf8) return nullptr;
        const std::u16string text = platform::utf8_to_utf16(std::string_view(utf8, static_cast<std::size_t>(size)));
        member_info* found = nullptr;
        HRESULT hr = S_OK;
        if (auto known = by_name_.find(upper_of(text)); known != by_name_.end()) {
            found = known->second.get();
        } else {
            found = resolve(object, text, hr);
            // Only the two not-found codes lead to AttributeError. Any other failure becomes a
            // ComError, and nothing is stored for the name, so the next lookup asks again.
            if (!found && hr != DISP_E_UNKNOWNNAME && hr != DISP_E_MEMBERNOTFOUND) {
                raise_com_error(hr);
                return nullptr;
            }
        }
        // Interned names (every attribute name written in code) are remembered by identity.
        if (PyUnicode_CHECK_INTERNED(name)) {
            Py_INCREF(name);
            // Stored even when null, so later uses of an unknown interned name skip the UTF-8
            // conversion and the by_name_ lookup.
            by_object_.emplace(name, found);
        }
        if (found) return found;
    }
    PyErr_Format(PyExc_AttributeError, "'%s' object has no member '%U'",
                 type_name_.empty() ? "automation" : platform::utf16_to_utf8(type_name_).c_str(), name);
    return nullptr;
}

}  // namespace vsauto
