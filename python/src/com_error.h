#pragma once
// vsauto.ComError: a failed call with its HRESULT, the description and source the object
// reported (its EXCEPINFO or its error object) and, for a bad argument, which one.
#include <Python.h>

#include "platform/com.h"

namespace vsauto {

// Defines the class in the module; false with a Python error set.
bool init_com_error(PyObject* module);

// Raises ComError for `hr` and returns null. `excep` (may be null) is what the call's Invoke
// filled in. `arg_index` is the caller's position of the offending argument, or -1.
PyObject* raise_com_error(HRESULT hr, platform::unique_excepinfo* excep = nullptr, long arg_index = -1);

// Raises ComError for a failed call outside Invoke, with the thread's error object if one was set.
PyObject* raise_com_error_from_error_info(HRESULT hr);

// The same as a C++ exception, for code called through pybind11.
[[noreturn]] void throw_com_error(HRESULT hr);

}  // namespace vsauto
