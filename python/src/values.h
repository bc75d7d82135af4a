#pragma once
// Automation values to Python objects and back.
//
//   VT_EMPTY, VT_NULL        ↔ None (None passes as VT_EMPTY)
//   VT_BOOL                  ↔ bool
//   integer types            ↔ int (an int passes as VT_I4, as VT_I8 beyond, as VT_R8 beyond that)
//   VT_R4, VT_R8             ↔ float
//   VT_BSTR                  ↔ str
//   VT_DATE                  ↔ datetime.datetime (naive; a datetime.date passes as its midnight)
//   VT_CY, VT_DECIMAL        → decimal.Decimal, which passes as VT_DECIMAL
//   VT_DISPATCH, VT_UNKNOWN  ↔ vsauto.Object (a null pointer reads as None)
//   VT_ARRAY                 ↔ lists (nested lists for more dimensions); tuples and other sequences
//                              pass too, rectangular nesting as a multi-dimensional array of
//                              VT_VARIANT, ragged nesting as an array of arrays; bytes ↔ VT_UI1 array
//   VT_ERROR                 → vsauto.Missing for DISP_E_PARAMNOTFOUND (which it passes as), else the code
#include <Python.h>

#include "platform/com.h"

namespace vsauto {

// Imports what the conversions need (datetime, decimal); false with a Python error set.
bool init_values(PyObject* module);

// A new reference, or null with a Python error set.
PyObject* from_variant(const VARIANT& v);
// Fills `out`, which holds VT_EMPTY on entry; false with a Python error set (out stays VT_EMPTY).
bool to_variant(PyObject* o, VARIANT* out);

// A BSTR as str (a null BSTR is the empty string); null with a Python error set.
PyObject* bstr_to_python(BSTR b);

// The marker of an omitted optional argument (borrowed; lives as long as the module).
PyObject* missing();

}  // namespace vsauto
