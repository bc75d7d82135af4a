# Values both ways, through the probe's Echo (the platform carries them there and back),
# and arrays made and read on the object's side.
import datetime
import decimal

import pytest
import vsauto

D = decimal.Decimal


@pytest.mark.parametrize("value", [
    None, True, False, 0, -1, 2**31 - 1, -2**31, 2**31, -2**31 - 1, 2**63 - 1, -2**63,
    0.0, -1.5, 1e300, "", "text", "naïve ünïcode ✓ 𝄞", "\ud800 lone",
    datetime.datetime(2024, 2, 29, 13, 45, 10, 500000), datetime.datetime(1899, 12, 30),
    datetime.datetime(1899, 12, 29, 6, 0), datetime.datetime(1600, 3, 1, 23, 59, 59), datetime.datetime(9999, 12, 31, 12),
    D("0"), D("-12.345"), D("79228162514264337593543950335"), D("0.0000000000000000000000000001"), D("1E+3"),
    [], [1, "two", 3.0, None], [[1, 2, 3], [4, 5, 6]], [[[1], [2]], [[3], [4]]], [[1, 2], [3]], [[]], b"\x00\x01\xff",
])
def test_values_round_trip(probe, value):
    back = probe.Echo(value)
    assert back == value
    assert type(back) is type(value)


@pytest.mark.parametrize("value, expected", [
    (2**64, float(2**64)),                              # beyond 64 bits: a double
    ((1, (2, 3)), [1, [2, 3]]),                         # tuples and ragged nesting come back as lists
    (((1, 2), (3, 4)), [[1, 2], [3, 4]]),
    (range(3), [0, 1, 2]),
    (bytearray(b"ab"), b"ab"),
    (datetime.date(2020, 1, 2), datetime.datetime(2020, 1, 2)),
    (D("1.00000000000000000000000000005"), D("1.0000000000000000000000000000")),   # half to even at 28 places
    (D("1.00000000000000000000000000015"), D("1.0000000000000000000000000002")),
])
def test_values_that_come_back_in_another_form(probe, value, expected):
    back = probe.Echo(value)
    assert back == expected and type(back) is type(expected)


@pytest.mark.parametrize("value, error", [
    (object(), TypeError), ({"a": 1}, TypeError), (1 + 2j, TypeError), ([object()], TypeError),
    (D("NaN"), ValueError), (D("Infinity"), ValueError), (D("1E+40"), OverflowError),
    (datetime.datetime(1, 1, 1), OverflowError), (2**1100, OverflowError),
    (datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc), ValueError),
])
def test_values_without_an_automation_form_are_refused(probe, value, error):
    with pytest.raises(error):
        probe.Echo(value)


def test_dates_keep_microseconds_and_the_time_of_day_before_the_epoch(probe):
    for value in [datetime.datetime(1899, 12, 29, 18, 0, 0, 1), datetime.datetime(1850, 6, 15, 0, 0, 0, 999999),
                  datetime.datetime(2000, 1, 1, 0, 0, 0, 1)]:
        assert probe.Echo(value) == value


def test_two_dimensional_arrays_index_first_dimension_first(probe):
    grid = probe.Grid(2, 3)  # made by the object, counted from 1: (r, c) holds r * 10 + c
    assert grid == [[11, 12, 13], [21, 22, 23]]
    rows = [[1, 2, 3], [4, 5, 6]]
    assert [probe.Element(rows, i, j) for i in range(2) for j in range(3)] == [1, 2, 3, 4, 5, 6]
    assert [probe.Element([7, 8, 9], i) for i in range(3)] == [7, 8, 9]
    assert probe.Grid(0, 0) == []


def test_objects_pass_as_themselves(host, probe):
    camera = host.Camera
    assert probe.Echo(camera) == camera
    probe.Add(camera)
    assert probe[1].Gain == camera.Gain
    assert list(probe)[0] == camera


def test_host_array_property(host):
    host.Camera.Roi = [10, 20, 300, 400]
    assert host.Camera.Roi == [10, 20, 300, 400]


def contains_itself():
    value = [1, 2]
    value.append(value)
    return value


def contains_itself_through_another():
    inner = ["x"]
    outer = [1, [inner]]
    inner.append(outer)
    return outer


def nested(depth):
    value = [1]
    for _ in range(depth):
        value = [value, 2]
    return value


@pytest.mark.parametrize("make, error", [
    (contains_itself, ValueError),
    (contains_itself_through_another, ValueError),
    (lambda: nested(100_000), RecursionError),
])
def test_values_that_never_end_are_refused_and_nothing_is_put(host, probe, make, error):
    before = host.Camera.Roi
    with pytest.raises(error):
        host.Camera.Roi = make()
    assert host.Camera.Roi == before
    with pytest.raises(error):
        probe.Echo(make())


def test_deep_nesting_within_the_bound_and_shared_elements_convert(probe):
    assert probe.Echo(nested(500)) == nested(500)
    shared = [1, 2]
    assert probe.Echo([shared, shared, [shared]]) == [[1, 2], [1, 2], [[1, 2]]]  # repeated, not a cycle


@pytest.mark.parametrize("days", [-657435.0, 2958466.0, 1e300, float("inf")])
def test_a_date_outside_years_100_to_9999_is_refused_with_its_number(probe, days):
    with pytest.raises(OverflowError) as e:
        probe.AnyDate(days)
    assert str(e.value) == f"automation date {days!r} is outside years 100 to 9999"
