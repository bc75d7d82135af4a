# Events: a Python handler advised on an object's source interface, found from its type
# information (the class's default source) or from its connection points.
import gc
import sys
import weakref

import pytest
import vsauto
import vsauto_testing

from conftest import SETTING_PROGID


class Recorder:
    def __init__(self):
        self.calls = []

    def Ping(self, text, number):
        self.calls.append(("Ping", text, number))

    def Changed(self):
        self.calls.append(("Changed",))


def test_default_source_from_the_class_and_context_manager(probe):
    handler = Recorder()
    with vsauto.connect(probe, handler) as connection:
        assert connection.connected and connection.interface == vsauto_testing.PROBE_EVENTS_IID
        probe.Fire("hello", 3)
        probe.Fire("again", -1)
    assert not connection.connected
    probe.Fire("after", 0)
    assert handler.calls == [("Ping", "hello", 3), ("Ping", "again", -1)]


def test_source_found_through_connection_points_of_a_host_parameter(host):
    handler = Recorder()
    voltage = host.Parameters("Voltage")
    connection = vsauto.connect(voltage, handler)
    vsauto_testing.hardware_set("Parameters('Voltage')", 20.0)  # a knob turned on the hardware
    voltage.Value = 3.5                                          # and a client's put
    vsauto.disconnect(connection)
    vsauto_testing.hardware_set("Parameters('Voltage')", 21.0)
    assert handler.calls == [("Changed",), ("Changed",)]
    connection.disconnect()  # again: nothing happens


def test_interface_named_explicitly_and_several_handlers(probe):
    first, second = Recorder(), Recorder()
    with vsauto.connect(probe, first, interface=vsauto_testing.PROBE_EVENTS_IID), vsauto.connect(probe, second):
        probe.Fire("both", 1)
    assert first.calls == second.calls == [("Ping", "both", 1)]


def test_a_handler_written_inline_hears_events_while_the_connection_lives(probe):
    heard = []

    class Handler:
        def Ping(self, text, number):
            heard.append((text, number))

        def __del__(self):
            heard.append("let go")

    with vsauto.connect(probe, Handler()):
        gc.collect()
        probe.Fire("inline", 2)
    probe.Fire("after", 3)
    assert heard == [("inline", 2), "let go"]  # the end of the block let it go

    connection = vsauto.connect(probe, Handler())
    connection.disconnect()
    assert heard[-1] == "let go"

    del heard[:]
    connection = vsauto.connect(probe, Handler())
    del connection  # the connection's own end
    gc.collect()
    probe.Fire("nobody", 1)
    assert heard == ["let go"]


def test_a_handler_that_keeps_its_own_connection_is_collected(probe):
    handler = Recorder()
    handler.connection = vsauto.connect(probe, handler)
    probe.Fire("kept", 1)
    calls, gone = handler.calls, weakref.ref(handler)
    del handler
    gc.collect()
    assert gone() is None
    probe.Fire("collected", 2)
    assert calls == [("Ping", "kept", 1)]


def test_events_the_handler_lacks_are_ignored_and_its_exceptions_are_reported(probe):
    class Silent:
        pass

    class Failing:
        def Ping(self, text, number):
            raise RuntimeError("handler broke")

    reported = []
    silent, failing = Silent(), Failing()
    previous, sys.unraisablehook = sys.unraisablehook, reported.append
    try:
        with vsauto.connect(probe, silent) as a, vsauto.connect(probe, failing) as b:
            probe.Fire("x", 1)  # the call itself succeeds
    finally:
        sys.unraisablehook = previous
    assert len(reported) == 1 and isinstance(reported[0].exc_value, RuntimeError)
    assert not a.connected and not b.connected
    reported.clear()  # its traceback holds this frame


def test_refused_connections(host, probe):
    with pytest.raises(TypeError, match="source interface"):
        vsauto.connect(host.Application, Recorder())  # only property change notification
    with pytest.raises(vsauto.ComError) as e:
        vsauto.connect(vsauto.Dispatch(SETTING_PROGID), Recorder())  # its class names events it does not raise
    assert e.value.hresult == 0x80040200  # CONNECT_E_NOCONNECTION
    with pytest.raises(TypeError):
        vsauto.connect(probe, 42)  # cannot be referenced weakly
    with pytest.raises(TypeError):
        vsauto.connect("not an object", Recorder())
    with pytest.raises(ValueError):
        vsauto.connect(probe, Recorder(), interface="not an identifier")
    with pytest.raises(TypeError, match="interface= takes an interface identifier as text"):
        vsauto.connect(probe, Recorder(), interface=42)
    for vtable_or_unknown in ["{A56E9315-28FE-4878-9142-E91514195D69}",   # the probe's own dual interface
                              "{9BFBBC02-EFF1-101A-84ED-00AA00341D07}",   # IPropertyNotifySink
                              "{00000000-0000-0000-0000-000000000001}"]:  # nothing type information knows
        with pytest.raises(TypeError, match="dispinterface"):
            vsauto.connect(host.Camera, Recorder(), interface=vtable_or_unknown)
