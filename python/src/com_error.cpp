// vsauto.ComError.
#include "com_error.h"

#include <string>

#include <pybind11/pybind11.h>

#include "platform/error_text.h"
#include "values.h"

namespace vsauto {
namespace {

// The ComError class, with one reference held here; set by init_com_error and used by raise to
// build each exception.
PyObject* g_com_error = nullptr;

// The class itself is plain Python: attributes, a readable message, picklable arguments.
constexpr const char* k_definition = R"py(
class ComError(Exception):
    """A failed call on an automation object.

    hresult      the failure code, as an unsigned 32-bit number (0x80020005)
    description  the object's own message, or None
    source       who raised it (a ProgID), or None
    argerr       the position of the argument that was refused (positional arguments
                 first, then keyword arguments in the order given), or None
    """

    def __init__(self, hresult, description=None, source=None, argerr=None, helpfile=None, helpcontext=0):
        Exception.__init__(self, hresult, description, source, argerr, helpfile, helpcontext)
        self.hresult = hresult & 0xFFFFFFFF
        self.description = description
        self.source = source
        self.argerr = argerr
        self.helpfile = helpfile
        self.helpcontext = helpcontext

    def __str__(self):
        text = self.description or _meaning(self.hresult) or "the call failed"
        where = f"{self.source}: " if self.source else ""
        arg = f", argument {self.argerr}" if self.argerr is not None else ""
        return f"{where}{text} (0x{self.hresult:08X}{arg})"
)py";

// _meaning(hresult): the platform's words for a code (the table every tool uses), or None.
PyObject* meaning(PyObject*, PyObject* arg) {
    // Keeps the low bits, so the signed and unsigned spellings of one code map to the same 32-bit
    // value; only a non-integer sets an error.
    const unsigned long code = PyLong_AsUnsignedLongMask(arg);
    if (PyErr_Occurred()) return nullptr;
    const char* text = platform::error_meaning(static_cast<HRESULT>(static_cast<std::uint32_t>(code)));
    // None lets __str__ fall back to its fixed text.
    if (!text) Py_RETURN_NONE;
    return PyUnicode_FromString(text);
}
PyMethodDef k_meaning_def = {"_meaning", &meaning, METH_O, "The platform's words for a result code, or None."};

// A null BSTR becomes None instead of an empty string.
PyObject* text_or_none(BSTR b) {
    if (!b) Py_RETURN_NONE;
    return bstr_to_python(b);
}

PyObject* raise(HRESULT hr, BSTR description, BSTR source, BSTR helpfile, DWORD context, long arg_index) {
    // Builds the six __init__ arguments in their order; each N hands over the new object's
    // reference, and a negative arg_index becomes None.
    PyObject* args =
        Py_BuildValue("(kNNNNk)", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)), text_or_none(description),
                      text_or_none(source), arg_index >= 0 ? PyLong_FromLong(arg_index) : Py_NewRef(Py_None),
                      text_or_none(helpfile), static_cast<unsigned long>(context));
    if (!args) return nullptr;
    // The class is called first so the raised object is a full ComError, with its code already
    // masked to 32 bits.
    PyObject* error = PyObject_Call(g_com_error, args, nullptr);
    Py_DECREF(args);
    if (error) {
        PyErr_SetObject(g_com_error, error);
        Py_DECREF(error);
    }
    // Always null, so callers can return its result directly.
    return nullptr;
}

}  // namespace

bool init_com_error(PyObject* module) {
    PyObject* globals = PyDict_New();
    if (!globals) return false;
    PyObject* name = PyUnicode_FromString("vsauto");
    // The class is compiled in its own globals: builtins so Exception resolves, and __name__ so
    // the class reports vsauto as its module.
    if (!name || PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0 ||
        PyDict_SetItemString(globals, "__name__", name) < 0) {
        Py_XDECREF(name);
        Py_DECREF(globals);
        return false;
    }
    Py_DECREF(name);
    PyObject* meaning_function = PyCFunction_New(&k_meaning_def, nullptr);
    // _meaning must be in these globals before the source runs, because __str__ looks it up there
    // on each call.
    if (!meaning_function || PyDict_SetItemString(globals, "_meaning", meaning_function) < 0) {
        Py_XDECREF(meaning_function);
        Py_DECREF(globals);
        return false;
    }
    Py_DECREF(meaning_function);
    PyObject* done = PyRun_String(k_definition, Py_file_input, globals, globals);
    if (!done) {
        Py_DECREF(globals);
        return false;
    }
    Py_DECREF(done);
    // The dictionary only lends the class; the added reference keeps it alive once globals is
    // released.
    g_com_error = PyDict_GetItemString(globals, "ComError");
    Py_XINCREF(g_com_error);
    Py_DECREF(globals);
    if (!g_com_error) return false;
    // PyModule_AddObjectRef takes a reference of its own, leaving g_com_error's intact.
    return PyModule_AddObjectRef(module, "ComError", g_com_error) == 0;
}

PyObject* raise_com_error(HRESULT hr, platform::unique_excepinfo* excep, long arg_index) {
    // Without an EXCEPINFO only the code and argument position are reported.
    if (!excep) return raise(hr, nullptr, nullptr, nullptr, 0, arg_index);
    excep->fill_in();
    // DISP_E_EXCEPTION carries the member's own code in the EXCEPINFO.
    const HRESULT code = hr == DISP_E_EXCEPTION ? excep->code(hr) : hr;
    return raise(code, excep->bstrDescription, excep->bstrSource, excep->bstrHelpFile, excep->dwHelpContext, arg_index);
}

PyObject* raise_com_error_from_error_info(HRESULT hr) {
    platform::com_ptr<IErrorInfo> info;
    // No error object for this thread: only the code is reported.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return raise(hr, nullptr, nullptr, nullptr, 0, -1);
    platform::unique_bstr description, source, helpfile;
    DWORD context = 0;
    (void)info->GetDescription(description.put());
    (void)info->GetSource(source.put());
    (void)info->GetHelpFile(helpfile.put());
    (void)info->GetHelpContext(&context);
    return raise(hr, description.get(), source.get(), helpfile.get(), context, -1);
}

void throw_com_error(HRESULT hr) {
    raise_com_error_from_error_info(hr);
    // raise has already set the Python error; error_already_set carries it up through pybind11.
    throw pybind11::error_already_set();
}

}  // namespace vsauto
