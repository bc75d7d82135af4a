# Attributes as host parameters: Devices(...).Attributes(...) with its value, measured value,
# display text in the attribute's own format and unit, range checks with the contract's
# statuses, and the device's refusals, slowness and configuration changes.
import pytest
import vsauto

import tango_servers
from conftest import says_timeout, wait_for

VALUE_NOT_CONVERTIBLE = 0xE0020003
VALUE_NOT_IN_LIST = 0xE0020008


def parameter_path(url, attribute):
    return f"Devices('{url}').Attributes('{attribute}')"


def test_a_parameter_shows_its_value_in_its_format_and_unit(own, root):
    voltage = root.Devices(own.url()).Attributes("Voltage")
    voltage.Value = 12.5
    assert (voltage.Value, voltage(), voltage.ReadValue) == (12.5, 12.5, 12.5)
    assert voltage.DisplayString == "12.50 V"
    assert (voltage.Name, voltage.Unit, voltage.Minimum, voltage.Maximum, voltage.Decimals) == ("Voltage", "V", 0, 30, 2)
    assert (voltage.ReadOnly, voltage.Description, voltage.Device) == (False, "Supply voltage", own.url())
    voltage.DisplayString = "7.25 V"
    assert voltage.Value == 7.25
    # A writable attribute's value is its set point; what the device measures is ReadValue.
    current = root.Devices(own.url()).Attributes("current")
    current.Value = 2.0
    assert (current.Value, current.ReadValue, current.DisplayString) == (2.0, 2.5, "2.000 mA")
    assert root.Devices(own.url()).Current == 2.0
    state = root.Devices(own.url()).Attributes("State")
    assert (state.ReadOnly, state.DisplayString) == (True, "ON")


def test_a_setting_bound_to_a_parameter_is_range_checked_before_any_apply(own, setting):
    setting.Path = parameter_path(own.url(), "Voltage")
    cases = [(14, "14.00 V"), ("21.5 V", "21.50 V"), ("3", "3.00 V")]
    for value, shown in cases:
        setting.Value = value
        assert setting.DisplayString == shown, value
    refused = [(30.5, VALUE_NOT_IN_LIST), (-1, VALUE_NOT_IN_LIST), ("high", VALUE_NOT_CONVERTIBLE), ("12 A", VALUE_NOT_CONVERTIBLE)]
    for value, status in refused:
        with pytest.raises(vsauto.ComError) as e:
            setting.Value = value
        assert e.value.hresult == status, value
    setting.Value = 21.5
    setting.Apply()
    assert tango_servers.other_client(own.url(), ("read", "Voltage")) == [21.5]
    # An enumeration's parameter takes a label's number or the label.
    setting.Path = parameter_path(own.url(), "Mode")
    setting.Value = "Fast"
    assert setting.DisplayString == "Fast"
    with pytest.raises(vsauto.ComError) as e:
        setting.Value = 5
    assert e.value.hresult == VALUE_NOT_IN_LIST


def test_a_refused_write_fails_with_the_devices_words(own, setting):
    setting.Path = f"Devices('{own.url()}').Refused"
    setting.Value = 3
    with pytest.raises(vsauto.ComError) as e:
        setting.Apply()
    assert "VS_WriteRefused: The interlock is closed: no writes now" in e.value.description
    # Nothing was set: the device measures what it had.
    assert setting.Object.Attributes("Refused").ReadValue == 7


def test_a_write_longer_than_the_timeout_fails_and_the_device_is_not_asked_again_at_once(own_private, root):
    device = root.Devices(own_private.url())
    device.Voltage = 1.0
    with pytest.raises(vsauto.ComError) as slow:
        device.Slow = 2.0
    assert says_timeout(slow.value) and slow.value.source == own_private.url()
    # Just after a timeout the device's other calls fail at once with the same words.
    with pytest.raises(vsauto.ComError) as again:
        device.Voltage
    assert again.value.description == slow.value.description
    # The device answers again once it is done.
    assert wait_for(root, lambda: _reads(device))


def _reads(device):
    try:
        return device.Voltage == 1.0
    except vsauto.ComError:
        return False


class ParameterEvents:
    def __init__(self):
        self.changed = self.limits = 0

    def Changed(self):
        self.changed += 1

    def LimitsChanged(self):
        self.limits += 1


def test_a_configuration_change_and_a_value_change_reach_the_parameters_sinks(own_private, root):
    voltage = root.Devices(own_private.url()).Attributes("Voltage")
    assert voltage.Maximum == 30
    events = ParameterEvents()
    with vsauto.connect(voltage, events):
        voltage.Value  # watched from now on
        tango_servers.other_client(own_private.url(), ("command", "SetVoltageMaximum", 50.0))
        assert wait_for(root, lambda: events.limits > 0)
        assert voltage.Maximum == 50
        voltage.Value = 45  # inside the new range
        tango_servers.other_client(own_private.url(), ("write", "Voltage", 44.0))
        changed = events.changed
        assert wait_for(root, lambda: events.changed > changed)
        assert voltage.Value == 44
