#pragma once
// What a late-bound caller knows about the members of one type: each name's DISPID (from the
// object's GetIDsOfNames, asked once per name and type) and, where the object has type
// information, the member's kinds (property get/put/putref, method), how many index arguments
// its property get needs and which of its method's parameters are by-reference outputs.
//
// Tables are shared by every object whose type information names the same type, and live for
// the process; an object without type information has a table of its own.
#include <Python.h>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com.h"
#include "platform/typeinfo.h"

namespace vsauto {

// Calls `visit` for an interface's type information and each of its bases' in turn, stopping
// at IDispatch and IUnknown (whose members no script calls by name).
void for_each_interface(ITypeInfo* info, const std::function<void(ITypeInfo*, const TYPEATTR&)>& visit);

struct param_info {
    VARTYPE vt = VT_VARIANT;  // the value's type (for an out parameter, what it points at)
    USHORT flags = 0;         // PARAMFLAG_*
    bool is_output() const noexcept { return (flags & PARAMFLAG_FOUT) && !(flags & PARAMFLAG_FRETVAL); }
};

struct member_info {
    std::u16string name;  // as the caller spelled it the first time
    DISPID id = DISPID_UNKNOWN;
    bool described = false;  // kinds below come from type information
    bool get = false, put = false, putref = false, method = false;
    int get_required = 0;            // index arguments the property get cannot do without
    std::vector<param_info> params;  // the method's parameters ([retval] included)
    bool has_output = false;         // the method has by-reference outputs
    bool method_returns = false;     // the method has a result (a [retval], or a declared return type)
};

class member_table {
public:
    member_table() = default;
    member_table(const member_table&) = delete;
    member_table& operator=(const member_table&) = delete;
    ~member_table();

    // The member named `name` (a str) on `object`; null with AttributeError set when the object
    // does not know the name, null with ComError set when asking failed otherwise.
    const member_info* find(IDispatch* object, PyObject* name);
    // The same by a name given as text (no error set when absent).
    const member_info* find(IDispatch* object, std::u16string_view name);

    // The type's name from its type information ("IVsCamera"), empty when there is none.
    const std::u16string& type_name() const noexcept { return type_name_; }

    // The table for an object: shared by type where it has type information.
    static std::shared_ptr<member_table> for_object(IDispatch* object);

private:
    struct kinds {
        bool get = false, put = false, putref = false, method = false;
        int get_required = 0;
        std::vector<param_info> params;
        bool returns = false;
    };
    void describe(ITypeInfo* info);
    void describe_interface(ITypeInfo* info, const TYPEATTR& attr);
    // Looks the name up with GetIDsOfNames; null (and `hr`) when the object does not know it.
    member_info* resolve(IDispatch* object, std::u16string_view name, HRESULT& hr);

    std::u16string type_name_;
    std::unordered_map<DISPID, kinds> kinds_;
    // By the upper-cased name; null for a name the object does not know.
    std::unordered_map<std::u16string, std::unique_ptr<member_info>> by_name_;
    // By the name object itself (interned attribute names make this one hash of a pointer);
    // the table keeps a reference to each key.
    std::unordered_map<PyObject*, member_info*> by_object_;
    // The name asked last: a loop reading one property finds it without hashing.
    PyObject* last_name_ = nullptr;
    member_info* last_member_ = nullptr;
};

}  // namespace vsauto
