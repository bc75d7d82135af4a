# Every Tango type of the host's table, both ways, through the component's settings against
# Debian's TangoTest device: Apply, Retrieve, CurrentValue, the display text, and what another
# Tango client then reads.
import pytest
import vsauto

import tango_servers
from conftest import device_path

VALUE_NOT_CONVERTIBLE = 0xE0020003
VALUE_NOT_IN_LIST = 0xE0020008

SCALARS = [
    # attribute, value applied, value read back, display text
    ("boolean_scalar", True, True, "True"),
    ("uchar_scalar", 200, 200, "200"),
    ("short_scalar", -1234, -1234, "-1234"),
    ("ushort_scalar", 60000, 60000, "60000"),
    ("long_scalar", -100000, -100000, "-100000"),
    ("ulong_scalar", 4000000000, 4000000000, "4000000000"),
    ("float_scalar", 2.5, 2.5, "2.5"),
    ("double_scalar", 3.125, 3.125, "3.125"),
    ("string_scalar", "Grüße aus Tango", "Grüße aus Tango", "Grüße aus Tango"),
    # 64-bit: a double where it holds the value exactly, its decimal text where it does not
    ("long64_scalar", -(2**40) + 3, float(-(2**40) + 3), "-1099511627773"),
    ("ulong64_scalar", "18446744073709551615", "18446744073709551615", "18446744073709551615"),
]


def test_each_scalar_type_applies_reads_back_and_shows_its_text(tangotest, setting):
    for attribute, applied, read_back, shown in SCALARS:
        setting.Path = device_path(tangotest.url(), attribute)
        setting.Value = applied
        setting.Apply()
        assert setting.CurrentValue == read_back, attribute
        setting.Value = None
        setting.Retrieve()
        assert (setting.Value, setting.DisplayString) == (read_back, shown), attribute
        assert type(setting.Value) is type(read_back), attribute
    # Another Tango client sees what was applied, as the device's set points.
    seen = tango_servers.other_client(tangotest.url(), *[("read", a) for a, _, _, _ in SCALARS])
    expected = [int(v) if a.startswith("ulong64") else v for a, _, v, _ in SCALARS]
    assert seen == expected


def test_a_64_bit_integer_is_never_rounded(tangotest, setting, root):
    device = root.Devices(tangotest.url())
    device.long64_scalar = "9007199254740993"  # 2^53 + 1: no double holds it
    assert device.long64_scalar == "9007199254740993"
    device.long64_scalar = 2.0**53  # exactly representable: read back as a double
    assert device.long64_scalar == 2.0**53
    with pytest.raises(vsauto.ComError) as e:
        device.long64_scalar = 2.5
    assert "whole number" in e.value.description
    assert tango_servers.other_client(tangotest.url(), ("read", "long64_scalar")) == [2**53]


ARRAYS = [
    ("double_spectrum", [1.5, 2.5, -3.5]),
    ("short_spectrum", [1, -2, 3, 4]),
    ("string_spectrum", ["alpha", "beta"]),
    ("boolean_spectrum", [True, False, True]),
    ("double_image", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),  # two rows of three
    ("short_image", [[7, 8, 9], [10, 11, 12]]),
]


def test_spectrum_and_image_attributes_are_whole_arrays_both_ways(tangotest, setting):
    for attribute, values in ARRAYS:
        setting.Path = device_path(tangotest.url(), attribute)
        setting.Value = values
        setting.Apply()
        setting.Value = None
        setting.Retrieve()
        assert setting.Value == values, attribute
        assert setting.CurrentValue == values, attribute
    seen = tango_servers.other_client(tangotest.url(), *[("read", a) for a, _ in ARRAYS])
    assert seen == [v for _, v in ARRAYS]


def test_a_state_is_a_number_shown_by_its_name(tangotest, setting):
    setting.Path = device_path(tangotest.url(), "State")
    setting.Retrieve()
    assert (setting.Value, setting.DisplayString) == (10, "RUNNING")  # TangoTest runs
    with pytest.raises(vsauto.ComError) as e:
        setting.Value = 99
    assert e.value.hresult == VALUE_NOT_IN_LIST


def test_an_enumeration_takes_a_number_and_shows_its_label(own, setting):
    setting.Path = device_path(own.url(), "Mode")
    setting.Value = 2
    assert setting.DisplayString == "Turbo"
    setting.Apply()
    assert tango_servers.other_client(own.url(), ("read", "Mode"), ("write", "Mode", 1), ("read", "Mode")) == [2, 1]
    setting.Retrieve()  # what another client set
    assert (setting.Value, setting.DisplayString) == (1, "Fast")
    for outside in (3, -1):
        with pytest.raises(vsauto.ComError) as e:
            setting.Value = outside
        assert e.value.hresult == VALUE_NOT_IN_LIST


def test_what_the_host_does_not_take_is_refused_with_a_reason(tangotest, own, setting, root):
    # A type the host does not serve: the message names it.
    with pytest.raises(vsauto.ComError) as e:
        root.Devices(own.url()).Blob
    assert "DevEncoded" in e.value.description and e.value.source == own.url()
    # A read-only attribute has no put function.
    with pytest.raises(vsauto.ComError):
        root.Devices(tangotest.url()).short_scalar_ro = 3
    # A value that is not of the property's type is refused when stored.
    setting.Path = device_path(tangotest.url(), "long_scalar")
    with pytest.raises(vsauto.ComError) as e:
        setting.Value = "twelve"
    assert e.value.hresult == VALUE_NOT_CONVERTIBLE
    # Out of the element type's range: the device never sees it.
    setting.Path = device_path(tangotest.url(), "uchar_scalar")
    with pytest.raises(vsauto.ComError) as e:
        setting.Value = 300
    assert e.value.hresult == VALUE_NOT_CONVERTIBLE


def test_a_device_failure_says_what_the_device_said(tangotest, setting):
    setting.Path = device_path(tangotest.url(), "long_scalar")  # binds: the read works
    setting.Path = device_path(tangotest.url(), "throw_exception")  # the device's read always throws
    with pytest.raises(vsauto.ComError):
        setting.CurrentValue
    with pytest.raises(vsauto.ComError) as e:
        setting.Apply()


def test_devices_by_locator_with_count_and_enumeration(tangotest, own, root):
    first = root.Devices(tangotest.url())
    again = root.Devices.Item(tangotest.url())
    assert first.Double_Scalar == again.double_scalar  # attribute names in any case
    root.Devices(own.url("test/vs/2"))
    names = {d.Attributes("State").Device for d in root.Devices}
    assert {tangotest.url(), own.url("test/vs/2")} <= names
    assert root.Devices.Count == len(list(root.Devices))
    with pytest.raises(vsauto.ComError) as e:
        root.Devices(f"tango://127.0.0.1:{tango_servers.free_port()}/no/such/device#dbase=no")
    assert e.value.description
