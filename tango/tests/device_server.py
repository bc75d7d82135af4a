#!/usr/bin/python3
# A small Tango device server for the host's tests: what Debian's TangoTest lacks.
#   device_server.py INSTANCE -nodb -dlist test/vs/1,test/vs/2 -ORBendPoint giop:tcp:127.0.0.1:PORT
# Voltage: a range with a unit and a format, pushing change events when written.
# Current: no events (the host polls it); it measures 0.5 more than its set point. Mode: an enumeration. Refused: every write fails.
# Slow: a write that takes 2.5 s. Blob: an encoded value the host does not serve.
import time

import tango
from tango import AttrWriteType, DevState
from tango.server import Device, attribute, command, run


class VsTestDevice(Device):
    def init_device(self):
        super().init_device()
        self._voltage = 12.5
        self._current = 1.0
        self._mode = 0
        self._refused = 7
        self._slow = 0.0
        self._count = 0
        self.set_change_event("Voltage", True, False)
        self.set_state(DevState.ON)

    Voltage = attribute(dtype=float, access=AttrWriteType.READ_WRITE, min_value=0, max_value=30, unit="V",
                        format="%6.2f", description="Supply voltage")

    def read_Voltage(self):
        return self._voltage

    def write_Voltage(self, value):
        self._voltage = value
        self.push_change_event("Voltage", value)

    Current = attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="mA", format="%.3f")

    def read_Current(self):
        return self._current + 0.5

    def write_Current(self, value):
        self._current = value

    Mode = attribute(dtype=tango.DevEnum, enum_labels=["Slow", "Fast", "Turbo"], access=AttrWriteType.READ_WRITE)

    def read_Mode(self):
        return self._mode

    def write_Mode(self, value):
        self._mode = value

    Refused = attribute(dtype=int, access=AttrWriteType.READ_WRITE)

    def read_Refused(self):
        return self._refused

    def write_Refused(self, value):
        tango.Except.throw_exception("VS_WriteRefused", "The interlock is closed: no writes now", "write_Refused")

    Slow = attribute(dtype=float, access=AttrWriteType.READ_WRITE)

    def read_Slow(self):
        return self._slow

    def write_Slow(self, value):
        time.sleep(2.5)
        self._slow = value

    Blob = attribute(dtype=tango.DevEncoded, access=AttrWriteType.READ)

    def read_Blob(self):
        return "text", b"\x01\x02"

    @command(dtype_in=float)
    def SetVoltageMaximum(self, maximum):
        """Changes the range of Voltage, as an operator would: a configuration event follows."""
        self.get_device_attr().get_w_attr_by_name("Voltage").set_max_value(maximum)
        self.push_att_conf_event(self.get_device_attr().get_attr_by_name("Voltage"))


if __name__ == "__main__":
    run((VsTestDevice,))
