// The event sink, the search for an object's default source interface, and vsauto.Connection.
#include "event_sink.h"

#include <string>
#include <unordered_map>

#include "com_error.h"
#include "dispatch_object.h"
#include "members.h"
#include "platform/com.h"
#include "platform/typeinfo.h"
#include "values.h"

namespace py = pybind11;

namespace vsauto {
namespace {

using platform::com_ptr;

// Event names by DISPID, from the source interface's type information (its bases included).
std::unordered_map<DISPID, std::string> event_names(ITypeInfo* source) {
    // emplace keeps the first name stored for a DISPID, so when an interface and one of its bases
    // both describe the same DISPID, the name that for_each_interface reports first is the one
    // kept.
    std::unordered_map<DISPID, std::string> names;
    for_each_interface(source, [&](ITypeInfo* info, const TYPEATTR& attr) {
        for (UINT i = 0; i < attr.cFuncs; ++i) {
            FUNCDESC* f = nullptr;
            // A function whose description cannot be read is skipped; there is nothing to release
            // for it.
            if (FAILED(info->GetFuncDesc(i, &f)) || !f) continue;
            platform::unique_bstr name;
            UINT got = 0;
            // Only one name slot is asked for, which yields the member's own name and not its
            // parameters; a DISPID without a name gets no entry, and Invoke then ignores events
            // with that DISPID.
            if (SUCCEEDED(info->GetNames(f->memid, name.put(), 1, &got)) && got == 1)
                names.emplace(f->memid, platform::utf16_to_utf8(name.view()));
            // Released on every path once obtained, including when the name could not be read.
            info->ReleaseFuncDesc(f);
        }
    });
    return names;
}

// The sink's DISPID-to-name table is fixed at construction; Invoke turns each call from the source
// into a call of the handler's method of that name, with the arguments in their declared order.
class event_sink final : public platform::implements<event_sink, IDispatch> {
public:
    // `handler` is a weak reference (owned).
    event_sink(const IID& iid, std::unordered_map<DISPID, std::string> names, PyObject* handler)
        : iid_(iid), names_(std::move(names)), handler_(handler) {}

    ~event_sink() {
        // The last reference may go from the source, on any thread; after the interpreter has
        // gone the weak reference is left alone.
        if (handler_ && Py_IsInitialized()) {
            // Dropping a Python reference needs the GIL, and this thread may never have held it.
            PyGILState_STATE state = PyGILState_Ensure();
            Py_CLEAR(handler_);
            PyGILState_Release(state);
        }
    }

    // Answers the source interface's IID with this object's IDispatch, so a source that asks its
    // sink for its own dispinterface gets this object; the pointer handed out counts as a
    // reference, hence the AddRef.
    HRESULT query_extra(REFIID riid, void** ppv) noexcept {
        if (riid != iid_) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }

    // The sink describes no type information; sources call it by DISPID.
    HRESULT GetTypeInfoCount(UINT* pctinfo) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pctinfo);
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) noexcept override {
        // The out pointer is cleared so a caller never reads a stale value.
        if (ppTInfo) *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }

    // An unknown DISPID, a gone interpreter, or a handler that has been collected all end as S_OK
    // with an empty result, so the source carries on.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) noexcept override {
        if (result) VariantInit(result);
        auto name = names_.find(id);
        if (name == names_.end() || !Py_IsInitialized()) return S_OK;
        PyGILState_STATE state = PyGILState_Ensure();
        HRESULT hr = S_OK;
        // The weak reference yields None once the handler is gone; the pointer is borrowed.
        PyObject* handler = handler_ ? PyWeakref_GetObject(handler_) : nullptr;  // borrowed
        if (handler && handler != Py_None) {
            // A strong reference is held across the call, since the handler's own code may drop
            // the last other reference to it.
            Py_INCREF(handler);
            hr = deliver(handler, name->second, params);
            Py_DECREF(handler);
        }
        PyGILState_Release(state);
        return hr;
    }

private:
    HRESULT deliver(PyObject* handler, const std::string& name, DISPPARAMS* params) {
        // The event name is looked up as an attribute at each event, so a method added to the
        // handler later is still found.
        PyObject* method = PyObject_GetAttrString(handler, name.c_str());
        if (!method) {  // the handler does not listen to this event
            PyErr_Clear();
            return S_OK;
        }
        // Null params count as an event without arguments.
        const UINT count = params ? params->cArgs : 0;
        PyObject* args = PyTuple_New(count);
        bool ok = args != nullptr;
        for (UINT i = 0; ok && i < count; ++i) {
            // For three arguments, tuple slot 0 takes rgvarg[2] and slot 2 takes rgvarg[0]. A
            // failed conversion stops the loop with its Python error set; that error is reported
            // as unraisable below.
            PyObject* value = from_variant(params->rgvarg[count - 1 - i]);  // the platform passes the last first
            ok = value != nullptr;
            if (ok) PyTuple_SET_ITEM(args, i, value);
        }
        PyObject* r = ok ? PyObject_Call(method, args, nullptr) : nullptr;
        Py_XDECREF(args);
        HRESULT hr = S_OK;
        if (!r) {
            // Nobody up the source's stack can take a Python exception: report it as Python reports
            // errors it cannot raise, and tell the source the call failed.
            PyErr_WriteUnraisable(method);
            hr = E_FAIL;
        }
        Py_XDECREF(r);
        Py_DECREF(method);
        return hr;
    }

    IID iid_;
    std::unordered_map<DISPID, std::string> names_;
    PyObject* handler_;  // weak reference
};

// The [default, source] interface of the class whose default interface is `type`.
com_ptr<ITypeInfo> source_from_class(ITypeInfo* type) {
    TYPEATTR* attr = nullptr;
    if (FAILED(type->GetTypeAttr(&attr)) || !attr) return {};
    // The GUID is copied before the attributes are released.
    const GUID guid = attr->guid;
    type->ReleaseTypeAttr(attr);
    com_ptr<ITypeLib> lib;
    UINT index = 0;
    if (FAILED(type->GetContainingTypeLib(lib.put(), &index)) || !lib) return {};
    for (UINT t = 0; t < lib->GetTypeInfoCount(); ++t) {
        TYPEKIND kind{};
        com_ptr<ITypeInfo> cls;
        if (FAILED(lib->GetTypeInfoType(t, &kind)) || kind != TKIND_COCLASS || FAILED(lib->GetTypeInfo(t, cls.put())))
            continue;
        TYPEATTR* ca = nullptr;
        if (FAILED(cls->GetTypeAttr(&ca)) || !ca) continue;
        const UINT impls = ca->cImplTypes;
        cls->ReleaseTypeAttr(ca);
        bool implements_type = false;
        com_ptr<ITypeInfo> source;
        for (UINT i = 0; i < impls; ++i) {
            INT flags = 0;
            HREFTYPE ref = 0;
            com_ptr<ITypeInfo> impl;
            if (FAILED(cls->GetImplTypeFlags(i, &flags)) || FAILED(cls->GetRefTypeOfImplType(i, &ref)) ||
                FAILED(cls->GetRefTypeInfo(ref, impl.put())) || !impl)
                continue;
            // If a coclass marks several interfaces as default source, the last one listed is
            // kept.
            if ((flags & IMPLTYPEFLAG_FSOURCE) && (flags & IMPLTYPEFLAG_FDEFAULT)) {
                source = impl;
            } else if (!(flags & IMPLTYPEFLAG_FSOURCE)) {
                TYPEATTR* ia = nullptr;
                if (SUCCEEDED(impl->GetTypeAttr(&ia)) && ia) {
                    // A match counts only when `type` is the coclass's default interface, not
                    // merely one that it implements.
                    implements_type |= ia->guid == guid && (flags & IMPLTYPEFLAG_FDEFAULT);
                    impl->ReleaseTypeAttr(ia);
                }
            }
        }
        if (implements_type && source) return source;
    }
    return {};
}

// A source interface the object offers a connection point for and type information describes as a
// dispinterface (IPropertyNotifySink and other vtable sinks are passed over).
com_ptr<ITypeInfo> source_from_connection_points(IConnectionPointContainer* container) {
    // Walks the connection points one at a time and returns the first one whose interface has
    // loaded type information describing a plain dispinterface; an enumeration that ends or fails
    // yields an empty pointer.
    com_ptr<IEnumConnectionPoints> points;
    if (FAILED(container->EnumConnectionPoints(points.put())) || !points) return {};
    for (;;) {
        com_ptr<IConnectionPoint> point;
        ULONG fetched = 0;
        // Next returns S_FALSE at the end, so only S_OK with one point fetched goes on.
        if (points->Next(1, point.put(), &fetched) != S_OK || fetched != 1) return {};
        IID iid{};
        com_ptr<ITypeInfo> info;
        if (FAILED(point->GetConnectionInterface(&iid)) || FAILED(platform::find_loaded_type_info(iid, info.put())) ||
            !info)
            continue;
        TYPEATTR* attr = nullptr;
        if (FAILED(info->GetTypeAttr(&attr)) || !attr) continue;
        // A dual interface is refused, since its callers may use the vtable the sink lacks.
        const bool dispatch_only = attr->typekind == TKIND_DISPATCH && !(attr->wTypeFlags & TYPEFLAG_FDUAL);
        info->ReleaseTypeAttr(attr);
        if (dispatch_only) return info;
    }
}

// The connection owns the handler (the sink only refers to it weakly), so a handler written
// inline in `with vsauto.connect(source, Handler()):` hears events for as long as the block
// runs; disconnecting, or the connection's own end, lets it go.
class connection {
public:
    connection(com_ptr<IConnectionPoint> point, DWORD cookie, const IID& iid, py::object handler)
        : point_(std::move(point)), cookie_(cookie), iid_(iid), handler_(std::move(handler)) {}

    // The handler is let go first, so it is released even when Unadvise fails; point_ is moved out
    // before Unadvise, so a second call returns at once and a failed Unadvise is not tried again,
    // though its error is still raised.
    void disconnect() {
        handler_ = py::none();
        if (!point_) return;
        com_ptr<IConnectionPoint> point = std::move(point_);
        const HRESULT hr = point->Unadvise(cookie_);
        if (FAILED(hr)) throw_com_error(hr);
    }
    bool connected() const { return static_cast<bool>(point_); }
    std::string interface_id() const { return platform::utf16_to_utf8(platform::to_u16string(iid_)); }

private:
    // Null once disconnected; connected reports this.
    com_ptr<IConnectionPoint> point_;
    // The token Advise returned, needed by Unadvise.
    DWORD cookie_;
    IID iid_;
    py::object handler_;

    friend int traverse_connection(PyObject*, visitproc, void*);
    friend int clear_connection(PyObject*);
};

// The garbage collector's view of a connection: a handler that keeps its own connection is a
// cycle it can break. A connection whose C++ part is not made yet holds nothing.
connection* constructed_connection(PyObject* self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    if (!instance->get_value_and_holder().holder_constructed()) return nullptr;
    return &py::cast<connection&>(py::handle(self));
}
int traverse_connection(PyObject* self, visitproc visit, void* arg) {
    // A heap type's instances must visit their type.
    Py_VISIT(Py_TYPE(self));
    if (connection* c = constructed_connection(self)) Py_VISIT(c->handler_.ptr());
    return 0;
}
int clear_connection(PyObject* self) {
    // Clearing only drops the handler; the source stays advised until disconnect, and the sink
    // then finds no handler and does nothing.
    if (connection* c = constructed_connection(self)) c->handler_ = py::none();
    return 0;
}

// Finds the source interface's IID and type information, either from interface= or by search,
// requires a dispinterface, and builds the sink over a weak reference to the handler. It then
// advises the connection point for that IID and returns a connection that owns the handler.
connection connect(py::object source, py::object handler, py::object interface_id) {
    if (!is_object(source.ptr())) throw py::type_error("connect() takes a vsauto.Object as its source");
    IUnknown* unknown = object_unknown(source.ptr());
    com_ptr<IConnectionPointContainer> container;
    if (FAILED(unknown->QueryInterface(uuidof<IConnectionPointContainer>(), container.put_void())) || !container)
        throw py::type_error("the object raises no events (it has no connection points)");

    com_ptr<ITypeInfo> source_info;
    IID iid{};
    if (!interface_id.is_none()) {
        if (!py::isinstance<py::str>(interface_id))
            throw py::type_error("interface= takes an interface identifier as text, such as "
                                 "'{9BFBBC02-EFF1-101A-84ED-00AA00341D07}'");
        const std::string text = py::cast<std::string>(interface_id);
        const auto parsed = platform::parse_guid(std::string_view(text));
        if (!parsed) throw py::value_error("interface must be an interface identifier such as '{...}'");
        iid = *parsed;
        (void)platform::find_loaded_type_info(iid, source_info.put());
    } else {
        // The object's class in its type library is tried first, then its connection points.
        if (IDispatch* d = object_dispatch(source.ptr())) {
            com_ptr<ITypeInfo> type;
            UINT count = 0;
            if (SUCCEEDED(d->GetTypeInfoCount(&count)) && count &&
                SUCCEEDED(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, type.put())) && type)
                source_info = source_from_class(type.get());
        }
        if (!source_info) source_info = source_from_connection_points(container.get());
        if (!source_info)
            throw py::type_error("no dispatch source interface found for the object; name one with interface=");
        TYPEATTR* found = nullptr;
        if (FAILED(source_info->GetTypeAttr(&found)) || !found)
            throw py::type_error("the source interface cannot be read");
        // The IID comes from the type information that was found, so the connection point asked
        // for matches the names table.
        iid = found->guid;
        source_info->ReleaseTypeAttr(found);
    }
    // The sink answers IDispatch only: a source that calls its sinks through a vtable (an interface,
    // a dual among them) would call past its end, so only a dispinterface is taken.
    TYPEATTR* attr = nullptr;
    // This also checks an interface named by interface= and one found through the coclass; one
    // found through connection points has already passed it.
    const bool dispinterface = source_info && SUCCEEDED(source_info->GetTypeAttr(&attr)) && attr &&
                               attr->typekind == TKIND_DISPATCH && !(attr->wTypeFlags & TYPEFLAG_FDUAL);
    if (attr) source_info->ReleaseTypeAttr(attr);
    if (!dispinterface)
        throw py::type_error("events are taken on a dispinterface that type information describes; "
                             "this source interface is not one");
    const std::unordered_map<DISPID, std::string> names = event_names(source_info.get());

    // Fails for objects that take no weak references, such as plain ints or instances of classes
    // with __slots__ lacking __weakref__.
    PyObject* weak = PyWeakref_NewRef(handler.ptr(), nullptr);
    if (!weak) throw py::error_already_set();  // TypeError: the handler cannot be referenced weakly
    com_ptr<event_sink> sink;
    // The sink takes ownership of the weak reference only once it is built, so if construction
    // throws it is released here.
    try {
        sink = platform::make<event_sink>(iid, names, weak);
    } catch (...) {
        Py_DECREF(weak);
        throw;
    }

    com_ptr<IConnectionPoint> point;
    // If FindConnectionPoint or Advise fails and throws, the sink's com_ptr releases it and its
    // destructor drops the weak reference.
    HRESULT hr = container->FindConnectionPoint(iid, point.put());
    if (FAILED(hr)) throw_com_error(hr);
    DWORD cookie = 0;
    // Advise gives the source its own reference to the sink; the cookie identifies this advise for
    // Unadvise.
    hr = point->Advise(static_cast<IDispatch*>(sink.get()), &cookie);
    if (FAILED(hr)) throw_com_error(hr);
    return connection(std::move(point), cookie, iid, handler);
}

}  // namespace

void init_events(py::module_& m) {
    py::class_<connection>(m, "Connection", "An advised event handler; disconnect() or leave the with block to end it.",
                           py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                               PyTypeObject* type = &heap_type->ht_type;
                               // The GC flag makes the collector call traverse_connection and
                               // clear_connection, so a handler that holds its own connection can
                               // be collected.
                               type->tp_flags |= Py_TPFLAGS_HAVE_GC;
                               type->tp_traverse = traverse_connection;
                               type->tp_clear = clear_connection;
                           }))
        .def("disconnect", &connection::disconnect, "Ends the connection (again is harmless).")
        .def_property_readonly("connected", &connection::connected)
        .def_property_readonly("interface", &connection::interface_id, "The source interface's identifier.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](connection& c, py::args) {
            // Returning false lets an exception raised in the with block propagate after
            // disconnecting.
            c.disconnect();
            return false;
        });
    m.def("connect", &connect, py::arg("source"), py::arg("handler"), py::arg("interface") = py::none(),
          "Calls handler's methods by event name for the events of source's default source interface "
          "(or of the interface named by its identifier). The connection holds the handler until it ends.");
    // The same as calling the connection's own disconnect().
    m.def(
        "disconnect", [](connection& c) { c.disconnect(); }, py::arg("connection"));
}

}  // namespace vsauto
