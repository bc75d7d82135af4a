#pragma once
// vsauto.Object: a Python object over an automation object, used by name.
//
//   obj.Name                 property get (a member that needs index arguments or is a method
//                            comes back as a callable member: obj.Channel("Red"), obj.Apply())
//   obj.Name = v             property put (put-by-reference for an object where the member has
//                            only that form)
//   obj.set_Name(i, v)       indexed property put; also obj.Name[i] = v
//   obj(...)                 the default member;  obj[i], obj[i] = v  through Item
//   for x in obj             _NewEnum;  len(obj)  Count
//
// The type is written against the C API (not as a pybind11 class) so that an attribute read
// goes straight from the interpreter to the member table and Invoke.
#include <Python.h>

#include "platform/com.h"

namespace vsauto {

// Makes the types and adds Object to the module; false with a Python error set.
bool init_objects(PyObject* module);

// A new Python reference over `object` (which gets a reference of its own); None for null.
PyObject* wrap(IUnknown* object);

bool is_object(PyObject* o);
// The object's IDispatch (may be null: an object without it) and its identity; borrowed.
IDispatch* object_dispatch(PyObject* o);
IUnknown* object_unknown(PyObject* o);

}  // namespace vsauto
