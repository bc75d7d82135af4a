// vsauto.Object, its callable members and its enumerator.
#include "dispatch_object.h"

#include <cstdio>
#include <memory>
#include <new>
#include <structmember.h>
#include <vector>

#include <pybind11/pybind11.h>

#include "com_error.h"
#include "members.h"
#include "platform/guard.h"
#include "values.h"

namespace vsauto {
namespace {

namespace py = pybind11;

// Created by init_objects; until then is_object answers false for everything.
PyTypeObject* g_object_type = nullptr;
PyTypeObject* g_member_type = nullptr;
PyTypeObject* g_enumerator_type = nullptr;

// Allocated by tp_alloc, so the shared_ptr member is built by placement new in wrap and destroyed
// by hand in object_dealloc.
struct object_data {
    // The IUnknown from QueryInterface, used for equality and hashing because one object always
    // gives the same one.
    PyObject_HEAD IUnknown* identity;  // owned
    IDispatch* dispatch;               // owned; null for an object without IDispatch
    std::shared_ptr<member_table> table;
    // Exposed through __weaklistoffset__ so the type accepts weak references.
    PyObject* weakrefs;
};

// get is a property that needs arguments, method a callable member, put the set_Name form.
enum class member_kind { get, method, put };

struct member_data {
    // A strong reference, released in member_dealloc and visited by the garbage collector.
    PyObject_HEAD PyObject* owner;  // the object_data
    const member_info* member;
    member_kind kind;
};

struct enumerator_data {
    PyObject_HEAD IEnumVARIANT* items;  // owned
};

object_data* as_data(PyObject* o) { return reinterpret_cast<object_data*>(o); }

// Names longer than four characters that start with two underscores go to Python's own attribute
// lookup, never to the object.
bool is_dunder(PyObject* name) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    return n > 4 && PyUnicode_READ_CHAR(name, 0) == '_' && PyUnicode_READ_CHAR(name, 1) == '_';
}

// --- the call ---------------------------------------------------------------------------

// Runs a call into the object under the platform's guard, so that a member that faults ends
// the call and not the interpreter. A fault is described in `excep` as the member's exception.
template <class F>
HRESULT guarded(F&& call, platform::unique_excepinfo* excep) noexcept {
    // A fault becomes DISP_E_EXCEPTION with a description in excep; without excep, or without a
    // fault, the call's own result passes through.
    platform::guard_outcome outcome;
    const HRESULT hr = platform::guarded_call(std::forward<F>(call), &outcome);
    if (outcome.kind != platform::guard_outcome::fault || !excep) return hr;
    // snprintf truncates to the 160-byte buffer, so the text can never overrun it.
    char text[160];
    std::snprintf(text, sizeof text, "the object's member crashed (signal %d at address %p); the call was abandoned",
                  outcome.signal, outcome.address);
    excep->reset();
    excep->scode = hr;
    excep->bstrDescription = SysAllocString(platform::utf8_to_utf16(text).c_str());
    return DISP_E_EXCEPTION;
}

// VARIANTs that are cleared on the way out; a few live inline.
class argument_list {
public:
    // Up to four VARIANTs live inline and more go on the heap; every one is initialised so the
    // destructor can clear them all unconditionally.
    explicit argument_list(std::size_t n) : count_(n) {
        if (n > std::size(inline_)) heap_.resize(n);
        for (std::size_t i = 0; i < n; ++i) VariantInit(&data()[i]);
    }
    ~argument_list() {
        for (std::size_t i = 0; i < count_; ++i) (void)VariantClear(&data()[i]);
    }
    // Copying is deleted because data() can point into this object's own inline array.
    argument_list(const argument_list&) = delete;
    argument_list& operator=(const argument_list&) = delete;
    VARIANT* data() { return heap_.empty() ? inline_ : heap_.data(); }
    VARIANT& operator[](std::size_t i) { return data()[i]; }

private:
    std::size_t count_;
    VARIANT inline_[4];
    std::vector<VARIANT> heap_;
};

// The defaults call the default member with both method and get flags, which object_call relies
// on.
struct call {
    DISPID id = DISPID_VALUE;
    WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    const member_info* member = nullptr;  // for keyword arguments and outputs
    PyObject* const* positional = nullptr;
    Py_ssize_t positional_count = 0;
    PyObject* keywords = nullptr;   // dict or null
    PyObject* put_value = nullptr;  // for DISPATCH_PROPERTYPUT(REF)
};

// How a call's arguments lie in DISPPARAMS: the named ones (the value of a put, then the
// keywords) first, the positional ones after them, the last one first.
struct argument_layout {
    // Only methods with an output parameter called without keywords collect outputs.
    bool outputs = false;        // output parameters passed by reference and handed back
    std::size_t positional = 0;  // with the slots of outputs the caller left out
    std::size_t named = 0;
    std::size_t count() const noexcept { return positional + named; }
};

// Whether the call can be made at all; false with the Python error set.
bool can_call(const object_data* self, const call& c, Py_ssize_t keyword_count) {
    if (!self->dispatch) {
        PyErr_SetString(PyExc_TypeError, "the object has no IDispatch: it cannot be used by name");
        return false;
    }
    // Keywords need the member's name to look up their DISPIDs, and are refused alongside a put
    // value.
    if (keyword_count && (c.put_value || !c.member)) {
        PyErr_SetString(PyExc_TypeError, "keyword arguments are taken by named members only, and not in an assignment");
        return false;
    }
    return true;
}

argument_layout lay_out(const call& c, Py_ssize_t keyword_count) {
    argument_layout layout;
    // With a member whose parameters are (in, out, out), one positional argument is widened to
    // three slots so both outputs can be passed back.
    layout.outputs = c.member && c.member->has_output && (c.flags & DISPATCH_METHOD) && keyword_count == 0;
    layout.positional = static_cast<std::size_t>(c.positional_count);
    if (layout.outputs) {
        // Every output gets its slot, given by the caller or not.
        for (std::size_t i = 0; i < c.member->params.size(); ++i)
            if (c.member->params[i].is_output() && i + 1 > layout.positional) layout.positional = i + 1;
    }
    // A put adds one named slot for its value.
    layout.named = static_cast<std::size_t>(keyword_count) + (c.put_value ? 1 : 0);
    return layout;
}

// The keywords into args from `slot` on: their DISPIDs asked of the object in one call, after
// the member's own name. False with the Python error set.
bool fill_keywords(IDispatch* d, const call& c, argument_list& args, std::vector<DISPID>& named_ids, std::size_t slot) {
    // names[0] is the member's name, so ids[0] receives the member's DISPID and ids[1...] the
    // keywords'.
    std::vector<std::u16string> names{c.member->name};
    std::vector<PyObject*> values;  // borrowed from the dictionary
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    // PyDict_Next walks the keywords in the order given, which caller_position relies on.
    while (PyDict_Next(c.keywords, &pos, &key, &value)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        if (!utf8) return false;
        names.push_back(platform::utf8_to_utf16(std::string_view(utf8, static_cast<std::size_t>(size))));
        values.push_back(value);
    }
    std::vector<LPOLESTR> pointers;
    for (auto& n : names) pointers.push_back(n.data());
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    // A fault during the lookup only fails it; no description is kept.
    const HRESULT hr = guarded(
        [&] {
            return d->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(names.size()), LOCALE_USER_DEFAULT,
                                    ids.data());
        },
        nullptr);
    if (FAILED(hr)) {
        // Name the keyword the object did not know.
        for (std::size_t i = 1; i < ids.size(); ++i)
            if (ids[i] == DISPID_UNKNOWN) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'",
                             platform::utf16_to_utf8(c.member->name).c_str(),
                             platform::utf16_to_utf8(names[i]).c_str());
                return false;
            }
        (void)raise_com_error(hr);
        return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i, ++slot) {
        if (!to_variant(values[i], &args[slot])) return false;
        // Keywords follow the put value, if any, in the named part of the array.
        named_ids[slot] = ids[i + 1];
    }
    return true;
}

// An output parameter at the caller's `position`: the caller's value (if any) in `store`, of
// the parameter's type, and `argument` referring to it. False with the Python error set.
bool fill_output(const param_info& param, PyObject* value, std::size_t position, VARIANT& store, VARIANT& argument) {
    // store keeps the value; a left-out output stays empty and then converts to the type's empty
    // value, such as 0 for VT_I4.
    if (value && !to_variant(value, &store)) return false;
    const VARTYPE vt = param.vt;
    if (vt == VT_VARIANT) {
        // A VARIANT parameter receives a pointer to the whole store.
        argument.vt = VT_BYREF | VT_VARIANT;
        argument.pvarVal = &store;
        return true;
    }
    if (store.vt != vt) {
        const HRESULT hr = VariantChangeType(&store, &store, 0, vt);
        if (FAILED(hr)) {
            (void)raise_com_error(hr, nullptr, static_cast<long>(position));
            return false;
        }
    }
    argument.vt = VT_BYREF | vt;
    // DECIMAL overlays the whole VARIANT, so it is pointed to by decVal; every other type sits at
    // the start of the union, where llVal is.
    argument.byref = vt == VT_DECIMAL ? static_cast<void*>(&store.decVal) : static_cast<void*>(&store.llVal);
    return true;
}

// The positional arguments, the last one first; one the caller left out is passed as missing.
// False with the Python error set.
bool fill_positional(const call& c, const argument_layout& layout, argument_list& args, argument_list& stores) {
    for (std::size_t i = 0; i < layout.positional; ++i) {
        // Positional argument i goes to args[count - 1 - i]: a put with two index arguments has
        // its value in args[0], the first index in args[2] and the second in args[1].
        VARIANT& argument = args[layout.count() - 1 - i];
        PyObject* value = i < static_cast<std::size_t>(c.positional_count) ? c.positional[i] : nullptr;
        if (layout.outputs && i < c.member->params.size() && c.member->params[i].is_output()) {
            if (!fill_output(c.member->params[i], value, i, stores[i], argument)) return false;
        } else if (value) {
            if (!to_variant(value, &argument)) return false;
        } else {
            // VT_ERROR with DISP_E_PARAMNOTFOUND is the standard marker for a left-out argument.
            argument.vt = VT_ERROR;
            argument.scode = DISP_E_PARAMNOTFOUND;
        }
    }
    return true;
}

// The caller's position of the argument a failed Invoke named (positional arguments, then the
// keywords as given, the value of a put last); -1 where it named none.
long caller_position(HRESULT hr, UINT arg_error, const argument_layout& layout, const call& c) {
    // With two positional arguments and one keyword (count 3, named 1), arg_error 0 is the keyword
    // at caller position 2 and arg_error 2 is the first positional argument at position 0.
    if ((hr != DISP_E_TYPEMISMATCH && hr != DISP_E_PARAMNOTFOUND) || arg_error >= layout.count()) return -1;
    if (arg_error >= layout.named) return static_cast<long>(layout.count() - 1 - arg_error);
    if (c.put_value)
        return arg_error == 0 ? static_cast<long>(layout.positional)
                              : static_cast<long>(layout.positional + arg_error - 1);
    return static_cast<long>(layout.positional + arg_error);
}

// (result, out1, out2, ...), or (out1, ...) for a member without a result. Null with the Python
// error set.
py::object with_outputs(const call& c, const argument_layout& layout, py::object value, argument_list& stores) {
    // The list is turned into a tuple at the end; a member without a result contributes outputs
    // only.
    const auto values = py::reinterpret_steal<py::object>(PyList_New(0));
    if (!values) return {};
    if (c.member->method_returns && PyList_Append(values.ptr(), value.ptr()) < 0) return {};
    // stores[i] was filled only for outputs, so the other slots are skipped.
    for (std::size_t i = 0; i < layout.positional && i < c.member->params.size(); ++i) {
        if (!c.member->params[i].is_output()) continue;
        const auto out = py::reinterpret_steal<py::object>(from_variant(stores[i]));
        if (!out || PyList_Append(values.ptr(), out.ptr()) < 0) return {};
    }
    return py::reinterpret_steal<py::object>(PyList_AsTuple(values.ptr()));
}

// Calls the member: the arguments laid out and converted, the call made with other threads
// running, the result (and outputs) converted back. Null with the Python error set;
// `failure` (may be null) receives the failing HRESULT, so that a caller may try another form.
py::object invoke(object_data* self, const call& c, HRESULT* failure = nullptr) {
    const Py_ssize_t keyword_count = c.keywords ? PyDict_Size(c.keywords) : 0;
    if (!can_call(self, c, keyword_count)) return {};
    IDispatch* d = self->dispatch;
    const argument_layout layout = lay_out(c, keyword_count);
    const std::size_t count = layout.count();
    argument_list args(count);
    argument_list stores(layout.outputs ? layout.positional : 0);
    std::vector<DISPID> named_ids(layout.named);

    std::size_t slot = 0;
    // The put value goes first, named DISPID_PROPERTYPUT, as IDispatch requires for a put.
    if (c.put_value) {
        if (!to_variant(c.put_value, &args[0])) return {};
        named_ids[0] = DISPID_PROPERTYPUT;
        slot = 1;
    }
    if (keyword_count && !fill_keywords(d, c, args, named_ids, slot)) return {};
    if (!fill_positional(c, layout, args, stores)) return {};

    platform::unique_variant result;
    platform::unique_excepinfo excep;
    // Starts out of range so caller_position finds no argument when the object names none.
    UINT arg_error = static_cast<UINT>(-1);
    DISPPARAMS params{count ? args.data() : nullptr, layout.named ? named_ids.data() : nullptr,
                      static_cast<UINT>(count), static_cast<UINT>(layout.named)};
    // A put asks for no result.
    const bool wants_result = !(c.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF));
    HRESULT hr;
    // The host may take its time (or call back into Python through an event): other threads run meanwhile.
    Py_BEGIN_ALLOW_THREADS hr = guarded(
        [&] {
            return d->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &params, wants_result ? &result : nullptr,
                             &excep, &arg_error);
        },
        &excep);
    Py_END_ALLOW_THREADS if (FAILED(hr)) {
        // Set before raising so put and object_getattro can clear the error and try another form.
        if (failure) *failure = hr;
        (void)raise_com_error(hr, &excep, caller_position(hr, arg_error, layout, c));
        return {};
    }
    auto value = py::reinterpret_steal<py::object>(from_variant(result));
    // Without outputs the converted result is returned as it is.
    if (!value || !layout.outputs) return value;
    return with_outputs(c, layout, std::move(value), stores);
}

// A property get without arguments: the common read, kept short.
PyObject* get_property(object_data* self, DISPID id) {
    // A plain VARIANT cleared by hand; the VT_I4 shortcut owns nothing to clear.
    VARIANT result;
    result.vt = VT_EMPTY;
    platform::unique_excepinfo excep;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr;
    Py_BEGIN_ALLOW_THREADS IDispatch* d = self->dispatch;
    hr = guarded(
        [&] {
            return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, &excep, nullptr);
        },
        &excep);
    Py_END_ALLOW_THREADS if (FAILED(hr)) return raise_com_error(hr, &excep);
    if (result.vt == VT_I4) return PyLong_FromLong(result.lVal);
    PyObject* value = from_variant(result);
    (void)VariantClear(&result);
    return value;
}

WORD get_flags(const member_info* m) {
    // A described member uses its one form; otherwise both flags let the object choose.
    if (m && m->described) return m->get ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
    return DISPATCH_METHOD | DISPATCH_PROPERTYGET;
}

// The put form for `value`: by reference for an object where the member has only that form.
WORD put_flags(const member_info* m, PyObject* value) {
    // Only for a described member with putref and no plain put, and only when the value is a
    // wrapped object.
    if (m && m->described && m->putref && !m->put && is_object(value)) return DISPATCH_PROPERTYPUTREF;
    return DISPATCH_PROPERTYPUT;
}

// A put; where nothing describes the member, an object is tried by reference when the plain form is missing.
int put(object_data* self, const member_info* m, DISPID id, PyObject* const* index, Py_ssize_t index_count,
        PyObject* value) {
    call c;
    c.id = id;
    c.member = m;
    c.positional = index;
    c.positional_count = index_count;
    c.put_value = value;
    c.flags = put_flags(m, value);
    HRESULT failure = S_OK;
    py::object r = invoke(self, c, &failure);
    // The retry by reference happens only for an undescribed member, an object value and
    // DISP_E_MEMBERNOTFOUND.
    if (!r && failure == DISP_E_MEMBERNOTFOUND && is_object(value) && !(m && m->described)) {
        PyErr_Clear();
        c.flags = DISPATCH_PROPERTYPUTREF;
        r = invoke(self, c);
    }
    return r ? 0 : -1;
}

// The arguments a subscript stands for: obj[a, b] passes two.
void subscript_args(PyObject*& key, PyObject* const*& items, Py_ssize_t& count) {
    // obj[a, b] arrives as a tuple whose items are borrowed in place; a single key is passed
    // alone.
    if (PyTuple_Check(key)) {
        items = &PyTuple_GET_ITEM(key, 0);
        count = PyTuple_GET_SIZE(key);
    } else {
        items = &key;
        count = 1;
    }
}

// --- callable members -------------------------------------------------------------------

PyObject* make_member(PyObject* owner, const member_info* m, member_kind kind) {
    // GC-tracked because it holds a reference to its owner.
    auto* self = PyObject_GC_New(member_data, g_member_type);
    if (!self) return nullptr;
    self->owner = Py_NewRef(owner);
    self->member = m;
    self->kind = kind;
    PyObject_GC_Track(self);
    return reinterpret_cast<PyObject*>(self);
}

void member_dealloc(PyObject* o) {
    auto* self = reinterpret_cast<member_data*>(o);
    // Untracked before clearing so the collector never sees a half-torn object.
    PyObject_GC_UnTrack(o);
    Py_CLEAR(self->owner);
    PyTypeObject* type = Py_TYPE(o);
    PyObject_GC_Del(o);
    // Instances of a heap type hold a reference to it, dropped after the memory is freed.
    Py_DECREF(type);
}

int member_traverse(PyObject* o, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<member_data*>(o)->owner);
    Py_VISIT(Py_TYPE(o));
    return 0;
}

PyObject* member_call(PyObject* o, PyObject* args, PyObject* kwargs) {
    auto* self = reinterpret_cast<member_data*>(o);
    object_data* owner = as_data(self->owner);
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (self->kind == member_kind::put) {
        // w.set_Item(1, "x") passes index 1 and the value "x"; at least the value is required, and
        // keywords are refused.
        if (n < 1 || (kwargs && PyDict_Size(kwargs))) {
            PyErr_Format(PyExc_TypeError, "set_%s() takes the index arguments and then the value",
                         platform::utf16_to_utf8(self->member->name).c_str());
            return nullptr;
        }
        if (put(owner, self->member, self->member->id, &PyTuple_GET_ITEM(args, 0), n - 1,
                PyTuple_GET_ITEM(args, n - 1)) < 0)
            return nullptr;
        Py_RETURN_NONE;
    }
    call c;
    c.id = self->member->id;
    c.member = self->member;
    // A described method uses the method flag alone; an undescribed one offers get as well.
    c.flags = self->kind == member_kind::get
                  ? get_flags(self->member)
                  : (self->member->described ? DISPATCH_METHOD : DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    c.positional = n ? &PyTuple_GET_ITEM(args, 0) : nullptr;
    c.positional_count = n;
    // An empty keyword dict is treated as none.
    c.keywords = kwargs && PyDict_Size(kwargs) ? kwargs : nullptr;
    return invoke(owner, c).release().ptr();
}

PyObject* member_subscript(PyObject* o, PyObject* key) {
    auto* self = reinterpret_cast<member_data*>(o);
    call c;
    c.id = self->member->id;
    c.member = self->member;
    c.flags = get_flags(self->member);
    // w.Item[1] reads the property with index 1.
    subscript_args(key, c.positional, c.positional_count);
    return invoke(as_data(self->owner), c).release().ptr();
}

int member_assign(PyObject* o, PyObject* key, PyObject* value) {
    auto* self = reinterpret_cast<member_data*>(o);
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "members of an automation object cannot be deleted");
        return -1;
    }
    PyObject* const* items = nullptr;
    Py_ssize_t count = 0;
    subscript_args(key, items, count);
    // w.Item[1] = v writes the indexed property, choosing the form as put does.
    return put(as_data(self->owner), self->member, self->member->id, items, count, value);
}

PyObject* member_repr(PyObject* o) {
    auto* self = reinterpret_cast<member_data*>(o);
    const char* prefix = self->kind == member_kind::put ? "set_" : "";
    return PyUnicode_FromFormat("<vsauto member %s%s>", prefix, platform::utf16_to_utf8(self->member->name).c_str());
}

// --- the enumerator ---------------------------------------------------------------------

void enumerator_dealloc(PyObject* o) {
    auto* self = reinterpret_cast<enumerator_data*>(o);
    // items is null once exhaustion has released it.
    if (self->items) self->items->Release();
    PyTypeObject* type = Py_TYPE(o);
    type->tp_free(o);
    Py_DECREF(type);
}

PyObject* enumerator_next(PyObject* o) {
    auto* self = reinterpret_cast<enumerator_data*>(o);
    // Returning null with no error ends Python's iteration.
    if (!self->items) return nullptr;
    platform::unique_variant item;
    ULONG fetched = 0;
    HRESULT hr;
    Py_BEGIN_ALLOW_THREADS IEnumVARIANT* items = self->items;
    hr = guarded([&] { return items->Next(1, &item, &fetched); }, nullptr);
    // S_FALSE or zero fetched means the end; only a real failure raises.
    Py_END_ALLOW_THREADS if (FAILED(hr)) return raise_com_error_from_error_info(hr);
    if (hr != S_OK || fetched != 1) {
        // Exhausted: let the enumerator go now.
        self->items->Release();
        self->items = nullptr;
        return nullptr;
    }
    return from_variant(item);
}

// --- the object -------------------------------------------------------------------------

void object_dealloc(PyObject* o) {
    object_data* self = as_data(o);
    if (self->weakrefs) PyObject_ClearWeakRefs(o);
    // Destroyed explicitly because wrap built it with placement new.
    self->table.~shared_ptr();
    if (self->dispatch) self->dispatch->Release();
    if (self->identity) self->identity->Release();
    PyTypeObject* type = Py_TYPE(o);
    type->tp_free(o);
    Py_DECREF(type);
}

PyObject* object_getattro(PyObject* o, PyObject* name) {
    object_data* self = as_data(o);
    // No IDispatch, a non-string name or a dunder name takes Python's own lookup.
    if (!self->dispatch || !PyUnicode_Check(name) || is_dunder(name)) return PyObject_GenericGetAttr(o, name);
    const member_info* m = self->table->find(self->dispatch, name);
    if (!m) {
        // Only an AttributeError from find leads to the set_ check; any other error propagates.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        // obj.set_Name(index..., value): the indexed put.
        if (PyUnicode_GET_LENGTH(name) > 4 && PyUnicode_READ_CHAR(name, 0) == 's' &&
            PyUnicode_READ_CHAR(name, 1) == 'e' && PyUnicode_READ_CHAR(name, 2) == 't' &&
            PyUnicode_READ_CHAR(name, 3) == '_') {
            PyObject *error_type, *error_value, *trace;
            PyErr_Fetch(&error_type, &error_value, &trace);
            // The first error is kept aside, and dropped when the put form answers.
            auto kept_type = py::reinterpret_steal<py::object>(error_type);
            auto kept_value = py::reinterpret_steal<py::object>(error_value);
            auto kept_trace = py::reinterpret_steal<py::object>(trace);
            const auto property =
                py::reinterpret_steal<py::object>(PyUnicode_Substring(name, 4, PyUnicode_GET_LENGTH(name)));
            const member_info* target = property ? self->table->find(self->dispatch, property.ptr()) : nullptr;
            // On success the kept error is dropped by the py::object destructors.
            if (target) return make_member(o, target, member_kind::put);
            PyErr_Clear();
            // The error from the second lookup is dropped and the first restored, so the message
            // names the attribute asked for.
            PyErr_Restore(kept_type.release().ptr(), kept_value.release().ptr(), kept_trace.release().ptr());
        }
        return nullptr;
    }
    if (m->described) {
        // A described get with no required arguments is read at once; otherwise a callable member
        // is returned.
        if (m->get && m->get_required == 0) return get_property(self, m->id);
        return make_member(o, m, m->get ? member_kind::get : member_kind::method);
    }
    // Nothing describes it: a property get, or a callable member where the get is refused.
    call c;
    c.id = m->id;
    c.member = m;
    c.flags = DISPATCH_PROPERTYGET;
    HRESULT failure = S_OK;
    py::object r = invoke(self, c, &failure);
    // These four failures mean the member needs arguments or is not a property, so a callable
    // member is returned; any other failure is raised.
    if (r || !(failure == DISP_E_MEMBERNOTFOUND || failure == DISP_E_BADPARAMCOUNT ||
               failure == DISP_E_PARAMNOTOPTIONAL || failure == DISP_E_PARAMNOTFOUND))
        return r.release().ptr();
    PyErr_Clear();
    return make_member(o, m, member_kind::method);
}

int object_setattro(PyObject* o, PyObject* name, PyObject* value) {
    object_data* self = as_data(o);
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "members of an automation object cannot be deleted");
        return -1;
    }
    if (!self->dispatch || !PyUnicode_Check(name) || is_dunder(name)) return PyObject_GenericSetAttr(o, name, value);
    const member_info* m = self->table->find(self->dispatch, name);
    // find has already set the error.
    if (!m) return -1;
    return put(self, m, m->id, nullptr, 0, value);
}

PyObject* object_call(PyObject* o, PyObject* args, PyObject* kwargs) {
    if (kwargs && PyDict_Size(kwargs)) {
        PyErr_SetString(PyExc_TypeError, "the default member takes positional arguments only");
        return nullptr;
    }
    call c;
    // Calls the default member with the defaults of call.
    c.positional_count = PyTuple_GET_SIZE(args);
    c.positional = c.positional_count ? &PyTuple_GET_ITEM(args, 0) : nullptr;
    return invoke(as_data(o), c).release().ptr();
}

// Item where the object has one, the default member otherwise.
const member_info* item_member(object_data* self) {
    // Looks up the member named Item on the object.
    return self->dispatch ? self->table->find(self->dispatch, std::u16string_view(u"Item")) : nullptr;
}

PyObject* object_subscript(PyObject* o, PyObject* key) {
    object_data* self = as_data(o);
    call c;
    c.member = item_member(self);
    if (c.member) c.id = c.member->id;
    // Without Item, DISPID_VALUE is used with both flags.
    c.flags = get_flags(c.member);
    subscript_args(key, c.positional, c.positional_count);
    return invoke(self, c).release().ptr();
}

int object_assign(PyObject* o, PyObject* key, PyObject* value) {
    object_data* self = as_data(o);
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "items of an automation object cannot be deleted");
        return -1;
    }
    const member_info* m = item_member(self);
    PyObject* const* items = nullptr;
    Py_ssize_t count = 0;
    subscript_args(key, items, count);
    // Without Item, the default member is written.
    return put(self, m, m ? m->id : DISPID_VALUE, items, count, value);
}

Py_ssize_t object_length(PyObject* o) {
    object_data* self = as_data(o);
    const member_info* m = self->dispatch ? self->table->find(self->dispatch, std::u16string_view(u"Count")) : nullptr;
    if (!m) {
        PyErr_SetString(PyExc_TypeError, "the object has no Count");
        return -1;
    }
    call c;
    c.id = m->id;
    c.member = m;
    c.flags = get_flags(m);
    const py::object count = invoke(self, c);
    if (!count) return -1;
    // PyNumber_AsSsize_t raises OverflowError for a Count too large for Py_ssize_t.
    const Py_ssize_t n = PyNumber_AsSsize_t(count.ptr(), PyExc_OverflowError);
    if (n < 0 && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_ValueError, "the object's Count is negative");
        return -1;
    }
    return n;
}

PyObject* object_iter(PyObject* o) {
    object_data* self = as_data(o);
    if (!self->dispatch) {
        PyErr_SetString(PyExc_TypeError, "the object has no IDispatch: it cannot be enumerated");
        return nullptr;
    }
    platform::unique_variant result;
    platform::unique_excepinfo excep;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr;
    Py_BEGIN_ALLOW_THREADS IDispatch* d = self->dispatch;
    hr = guarded(
        [&] {
            // DISPID_NEWENUM with both flags, so it answers as a method or a property.
            return d->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                             &none, &result, &excep, nullptr);
        },
        &excep);
    Py_END_ALLOW_THREADS if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME) {
        PyErr_SetString(PyExc_TypeError, "the object is not a collection: it has no _NewEnum");
        return nullptr;
    }
    if (FAILED(hr)) return raise_com_error(hr, &excep);
    // The enumerator may come back as IUnknown or IDispatch; anything else is refused.
    IUnknown* unknown = result.vt == VT_UNKNOWN ? result.punkVal : result.vt == VT_DISPATCH ? result.pdispVal : nullptr;
    platform::com_ptr<IEnumVARIANT> items;
    if (!unknown || FAILED(unknown->QueryInterface(uuidof<IEnumVARIANT>(), items.put_void()))) {
        PyErr_SetString(PyExc_TypeError, "_NewEnum did not give an enumerator");
        return nullptr;
    }
    auto* e = PyObject_New(enumerator_data, g_enumerator_type);
    if (!e) return nullptr;
    // The enumerator now owns the reference.
    e->items = items.detach();
    return reinterpret_cast<PyObject*>(e);
}

PyObject* object_richcompare(PyObject* a, PyObject* b, int op) {
    // Only == and != against another vsauto.Object are answered, by COM identity.
    if ((op != Py_EQ && op != Py_NE) || !is_object(b)) Py_RETURN_NOTIMPLEMENTED;
    const bool same = as_data(a)->identity == as_data(b)->identity;
    return PyBool_FromLong(op == Py_EQ ? same : !same);
}

// Hashes the identity pointer, matching equality.
Py_hash_t object_hash(PyObject* o) { return _Py_HashPointer(as_data(o)->identity); }

// Always true, so truthiness never calls Count through mp_length.
int object_bool(PyObject*) { return 1; }

PyObject* object_repr(PyObject* o) {
    object_data* self = as_data(o);
    if (self->table && !self->table->type_name().empty())
        return PyUnicode_FromFormat("<vsauto.Object %s>", platform::utf16_to_utf8(self->table->type_name()).c_str());
    return PyUnicode_FromString("<vsauto.Object>");
}

// The only way a type built from a spec can declare its weak reference slot.
PyMemberDef object_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(object_data, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
PyType_Slot object_slots[] = {
    {Py_tp_members, object_members},
    {Py_tp_dealloc, reinterpret_cast<void*>(object_dealloc)},
    {Py_tp_getattro, reinterpret_cast<void*>(object_getattro)},
    {Py_tp_setattro, reinterpret_cast<void*>(object_setattro)},
    {Py_tp_call, reinterpret_cast<void*>(object_call)},
    {Py_mp_subscript, reinterpret_cast<void*>(object_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(object_assign)},
    {Py_mp_length, reinterpret_cast<void*>(object_length)},
    {Py_tp_iter, reinterpret_cast<void*>(object_iter)},
    {Py_tp_richcompare, reinterpret_cast<void*>(object_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(object_hash)},
    {Py_nb_bool, reinterpret_cast<void*>(object_bool)},
    {Py_tp_repr, reinterpret_cast<void*>(object_repr)},
    {Py_tp_doc, const_cast<char*>("An automation object used by name (late binding).")},
    {0, nullptr},
};
PyType_Spec object_spec = {"vsauto.Object", sizeof(object_data), 0, Py_TPFLAGS_DEFAULT, object_slots};

PyType_Slot member_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(member_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(member_traverse)},
    {Py_tp_call, reinterpret_cast<void*>(member_call)},
    {Py_mp_subscript, reinterpret_cast<void*>(member_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(member_assign)},
    {Py_tp_repr, reinterpret_cast<void*>(member_repr)},
    {Py_tp_doc, const_cast<char*>("A member of an automation object that takes arguments.")},
    {0, nullptr},
};
PyType_Spec member_spec = {"vsauto.Member", sizeof(member_data), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                           member_slots};

PyType_Slot enumerator_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(enumerator_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(enumerator_next)},
    {0, nullptr},
};
// Created but not added to the module; init_objects adds Object and Member only.
PyType_Spec enumerator_spec = {"vsauto.Enumerator", sizeof(enumerator_data), 0, Py_TPFLAGS_DEFAULT, enumerator_slots};

PyTypeObject* make_type(PyObject* module, PyType_Spec* type_desc) {
    return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, type_desc, nullptr));
}

}  // namespace

bool init_objects(PyObject* module) {
    g_object_type = make_type(module, &object_spec);
    g_member_type = make_type(module, &member_spec);
    g_enumerator_type = make_type(module, &enumerator_spec);
    if (!g_object_type || !g_member_type || !g_enumerator_type) return false;
    // False leaves the Python error set by whichever step failed.
    return PyModule_AddType(module, g_object_type) == 0 && PyModule_AddType(module, g_member_type) == 0;
}

PyObject* wrap(IUnknown* object) {
    // A null pointer wraps to None.
    if (!object) Py_RETURN_NONE;
    platform::com_ptr<IUnknown> identity;
    // Where QueryInterface for IUnknown fails, the pointer given is used as the identity.
    if (FAILED(object->QueryInterface(IID_IUnknown, identity.put_void())) || !identity)
        identity = platform::com_ptr<IUnknown>(object);
    platform::com_ptr<IDispatch> dispatch;
    (void)object->QueryInterface(IID_IDispatch, dispatch.put_void());
    std::shared_ptr<member_table> table;
    try {
        // Only objects with IDispatch get a member table; bad_alloc becomes MemoryError.
        if (dispatch) table = member_table::for_object(dispatch.get());
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    auto* self = reinterpret_cast<object_data*>(g_object_type->tp_alloc(g_object_type, 0));
    if (!self) return nullptr;
    // The object takes over both references.
    self->identity = identity.detach();
    self->dispatch = dispatch.detach();
    new (&self->table) std::shared_ptr<member_table>(std::move(table));
    self->weakrefs = nullptr;
    return reinterpret_cast<PyObject*>(self);
}

// An exact type check: nothing derived from vsauto.Object counts.
bool is_object(PyObject* o) { return g_object_type && Py_IS_TYPE(o, g_object_type); }
// Borrowed pointers; the wrapper keeps its own references.
IDispatch* object_dispatch(PyObject* o) { return as_data(o)->dispatch; }
IUnknown* object_unknown(PyObject* o) { return as_data(o)->identity; }

}  // namespace vsauto
