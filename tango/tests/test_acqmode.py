# acqmode on the Tango host, run as a person runs it, against the registry of these scenarios
# (the Tango host serves the root class there): capture of whole devices, diff, match and apply.
import json
import os
import subprocess

import pytest
import vsauto

import tango_servers
from conftest import device_path

ACQMODE = os.environ.get("ACQMODE") or os.path.join(os.path.dirname(vsauto.__file__), "acqmode")


def acqmode(folder, *args, env=None):
    result = subprocess.run([ACQMODE, *args], cwd=folder, capture_output=True, text=True, timeout=120,
                            env=env or os.environ)
    return result


def ok(folder, *args):
    result = acqmode(folder, *args)
    assert result.returncode == 0, result
    return result


def settings_of(folder, file, profile):
    shown = json.loads(ok(folder, "show", file, profile, "--json").stdout)
    return {s["name"]: s for s in shown["profiles"][0]["settings"]}


def test_capture_of_a_whole_device_takes_every_writable_attribute(tmp_path, tangotest, root):
    url = tangotest.url()
    tango_servers.other_client(url, ("write", "double_scalar", 2.25), ("write", "short_spectrum", [4, 5, 6]))
    result = ok(tmp_path, "capture", "p.stg", "Test", "--device", url)
    writable = [a.Name for a in root.Devices(url).Attributes if not a.ReadOnly]
    left_out = [line for line in result.stderr.splitlines() if "left out" in line]
    settings = settings_of(tmp_path, "p.stg", "Test")
    # Every writable attribute is either a setting named by it or named on stderr, once.
    left_names = [line.split("'")[3] for line in left_out]
    assert set(settings).isdisjoint(left_names) and sorted([*settings, *left_names]) == sorted(writable)
    assert f"({len(settings)} settings)" in result.stdout
    # Image attributes never written have no set point: left out, each with its reason.
    assert any("'double_image' left out: its set point is empty" in line for line in left_out), result.stderr
    # Read-only, and read with the set point of another attribute: neither takes writes.
    assert not {"short_scalar_ro", "State", "double_scalar_rww"} & set(settings)
    assert settings["double_scalar"]["path"] == device_path(url, "double_scalar")
    assert (settings["double_scalar"]["value"], settings["short_spectrum"]["value"]) == (2.25, {"bounds": [[0, 3]], "items": [4, 5, 6]})


def test_capture_of_listed_attributes_of_several_devices_through_parameters(tmp_path, tangotest, own):
    test_url, own_url = tangotest.url(), own.url("test/vs/1")
    tango_servers.other_client(own_url, ("write", "Voltage", 7.5), ("write", "Mode", 1))
    tango_servers.other_client(test_url, ("write", "long_scalar", 31))
    ok(tmp_path, "capture", "p.stg", "Both", "--device", test_url, "--attributes", "LONG_SCALAR",
       "--device", own_url, "--attributes", "voltage,Mode", "--parameters")
    settings = settings_of(tmp_path, "p.stg", "Both")
    assert list(settings) == [f"{test_url}/long_scalar", f"{own_url}/Voltage", f"{own_url}/Mode"]
    voltage = settings[f"{own_url}/Voltage"]
    assert voltage["path"] == f"Devices('{own_url}').Attributes('Voltage')"
    assert (voltage["value"], voltage["display"]) == (7.5, "7.50 V")  # the attribute's format and unit
    assert (settings[f"{own_url}/Mode"]["value"], settings[f"{own_url}/Mode"]["display"]) == (1, "Fast")
    assert settings[f"{test_url}/long_scalar"]["value"] == 31
    # A parameter setting is range-checked: the component refuses what the attribute's range refuses.
    refused = acqmode(tmp_path, "edit", "p.stg", "Both", "set", f"{own_url}/Voltage", "45")
    assert refused.returncode == 2 and "allowed values" in refused.stderr, refused


def test_capture_of_paths_over_full_locators_named_and_bare(tmp_path, tangotest):
    # The locator's "#dbase=no" sits inside the quoted index: a bare path is not split there.
    url = tangotest.url()
    tango_servers.other_client(url, ("write", "double_scalar", 1.75), ("write", "long_scalar", 12))
    bare, named = device_path(url, "double_scalar"), device_path(url, "long_scalar")
    ok(tmp_path, "capture", "p.stg", "P", bare, f"Count={named}", f'Devices("{url}").short_scalar')
    settings = settings_of(tmp_path, "p.stg", "P")
    assert {n: (s["path"], s["value"]) for n, s in settings.items() if n != device_path(url, "short_scalar")} == {
        bare: (bare, 1.75), "Count": (named, 12)}
    assert settings[device_path(url, "short_scalar")]["path"] == device_path(url, "short_scalar")


def test_whole_numbers_beyond_a_double_reach_64_bit_attributes_exactly(tmp_path, tangotest):
    url = tangotest.url()
    for attribute, text in [("ulong64_scalar", "18446744073709551615"), ("long64_scalar", "-9007199254740993")]:
        ok(tmp_path, "instrument", "set", device_path(url, attribute), text)
        assert tango_servers.other_client(url, ("read", attribute)) == [int(text)]
    # A stored R8 value is not rounded either: edit refuses what it cannot hold.
    ok(tmp_path, "capture", "p.stg", "P", f"Small={device_path(url, 'long_scalar')}", f"Big={device_path(url, 'double_scalar')}")
    refused = acqmode(tmp_path, "edit", "p.stg", "P", "set", "Big", "9007199254740993")
    assert refused.returncode == 2 and "cannot be held exactly by a value of type R8" in refused.stderr, refused


@pytest.mark.parametrize("args, words", [
    (["--device", "{own}", "--attributes", "Voltage,Nowhere"], ["has no writable attribute 'Nowhere'"]),
    (["--device", "{own}", "--attributes", "Blob"], ["has no writable attribute 'Blob'"]),  # read-only
    (["--attributes", "Voltage", "--device", "{own}"], ["after the --device"]),
    (["--device", "tango://127.0.0.1:{free}/no/such/device#dbase=no"], ["no/such/device"]),
])
def test_capture_refusals_write_nothing(tmp_path, own, args, words):
    args = [a.format(own=own.url("test/vs/1"), free=tango_servers.free_port()) for a in args]
    result = acqmode(tmp_path, "capture", "p.stg", "P", *args)
    assert result.returncode in (2, 3), result
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("acqmode: ") and all(w in lines[0] for w in words), result
    assert not (tmp_path / "p.stg").exists()


def test_capture_of_a_device_is_refused_on_the_simulated_host(tmp_path):
    env = dict(os.environ, VS_REGISTRY=str(tmp_path / "simulated.db"), VS_INSTRUMENT=str(tmp_path / "instrument.xml"))
    result = acqmode(tmp_path, "capture", "p.stg", "P", "--device", "sys/tg_test/1", env=env)
    assert result.returncode == 2, result
    assert "has no devices" in result.stderr and "acqmode register --host tango" in result.stderr
    assert not (tmp_path / "p.stg").exists()


def test_diff_match_and_apply_against_devices(tmp_path, tangotest, own):
    own_url, test_url = own.url("test/vs/1"), tangotest.url()
    tango_servers.other_client(own_url, ("write", "Voltage", 10.0), ("write", "Current", 2.0), ("write", "Mode", 0))
    ok(tmp_path, "capture", "p.stg", "Supply", "--device", own_url, "--attributes", "Voltage,Current,Mode,Refused")
    tango_servers.other_client(test_url, ("write", "double_scalar", 1.5))
    ok(tmp_path, "capture", "p.stg", "Test", "--device", test_url, "--attributes", "double_scalar")
    assert ok(tmp_path, "diff", "p.stg", "Supply").stdout == ""
    assert ok(tmp_path, "match", "p.stg").stdout.split() == ["Supply", "Test"]

    # Another client moves the supply: 10.0 -> 10.05 is within 1%, Mode 0 -> 2 is not a number to be near.
    tango_servers.other_client(own_url, ("write", "Voltage", 10.05))
    diff = acqmode(tmp_path, "diff", "p.stg", "Supply")
    assert diff.returncode == 1 and diff.stdout.splitlines() == [f"Voltage ({device_path(own_url, 'Voltage')}): stored 10, instrument 10.05"]
    assert ok(tmp_path, "diff", "p.stg", "Supply", "--tolerance", "0.01").stdout == ""
    assert ok(tmp_path, "match", "p.stg").stdout.split() == ["Test"]
    assert ok(tmp_path, "match", "p.stg", "--tolerance", "0.01").stdout.split() == ["Supply", "Test"]
    tango_servers.other_client(own_url, ("write", "Mode", 2))
    assert acqmode(tmp_path, "diff", "p.stg", "Supply", "--tolerance", "0.5").stdout.splitlines() == [
        f"Mode ({device_path(own_url, 'Mode')}): stored 0, instrument 2"]

    # Apply: the refusing write is reported with the device's message, the others are applied.
    applied = acqmode(tmp_path, "apply", "p.stg", "Supply")
    assert applied.returncode == 1, applied
    assert applied.stdout.strip() == "p.stg: profile 'Supply': applied 3 of 4 settings"
    assert applied.stderr.splitlines() == [
        f"acqmode: p.stg: profile 'Supply': setting Refused ({device_path(own_url, 'Refused')}): "
        "VS_WriteRefused: The interlock is closed: no writes now"]
    assert tango_servers.other_client(own_url, ("read", "Voltage"), ("read", "Current"), ("read", "Mode")) == [10.0, 2.0, 0]
    assert ok(tmp_path, "diff", "p.stg", "Supply").stdout == ""


def test_a_stopped_device_is_reported_setting_by_setting(tmp_path, tangotest, own_private):
    own_url, test_url = own_private.url("test/vs/1"), tangotest.url()
    tango_servers.other_client(test_url, ("write", "long_scalar", 12))
    ok(tmp_path, "capture", "p.stg", "Both", "--device", own_url, "--attributes", "Voltage,Current",
       "--device", test_url, "--attributes", "long_scalar")
    own_private.stop()
    tango_servers.other_client(test_url, ("write", "long_scalar", 13))

    diff = acqmode(tmp_path, "diff", "p.stg", "Both")
    assert diff.returncode == 1, diff
    lines = diff.stdout.splitlines()
    assert len(lines) == 3, diff
    for line, name in zip(lines, ["Voltage", "Current"]):
        assert line.startswith(f"{own_url}/{name} ") and "cannot be read from the instrument: " in line, line
        assert "Failed to connect to device test/vs/1" in line, line
    assert lines[2] == f"{test_url}/long_scalar ({device_path(test_url, 'long_scalar')}): stored 12, instrument 13"

    applied = acqmode(tmp_path, "apply", "p.stg", "Both")
    assert applied.returncode == 1 and "applied 1 of 3 settings" in applied.stdout, applied
    failures = applied.stderr.splitlines()
    assert len(failures) == 2 and all(own_url in f for f in failures), applied
    # Each with the device's own words beside the component's (the path did not bind).
    assert all("Failed to connect to device test/vs/1" in f.split("): ", 1)[1] for f in failures), failures
    assert tango_servers.other_client(test_url, ("read", "long_scalar")) == [12]
    assert acqmode(tmp_path, "match", "p.stg").returncode == 1


def test_a_profile_file_restores_two_devices_after_their_servers_restart(tmp_path, own_private):
    # Two devices of two servers of the test's own, each restarted with its start values.
    other = tango_servers.tango_test().start()
    try:
        own_url, test_url = own_private.url("test/vs/1"), other.url()
        kept = [(own_url, "Voltage", 21.5), (own_url, "Mode", 2), (test_url, "double_scalar", 6.25),
                (test_url, "long_scalar", -7), (test_url, "string_scalar", "kept")]
        paths = [device_path(url, attribute) for url, attribute, _ in kept]

        def values():
            return [tango_servers.other_client(url, ("read", attribute))[0] for url, attribute, _ in kept]

        for url, attribute, value in kept:
            tango_servers.other_client(url, ("write", attribute, value))
        ok(tmp_path, "capture", "p.stg", "Kept", "--device", own_url, "--attributes", "Voltage,Mode",
           "--device", test_url, "--attributes", "double_scalar,long_scalar,string_scalar")
        # A client of this process holds the same profile across the restarts.
        held = vsauto.Dispatch("Vostra.Korrin.Acquire.Profile")
        for i, path in enumerate(paths):
            held.AddNew(f"s{i}", path)
        held.Retrieve()
        assert values() == [v for _, _, v in kept]

        own_private.restart()
        other.restart()
        assert all(now != value for now, (_, _, value) in zip(values(), kept))
        applied = ok(tmp_path, "apply", "p.stg", "Kept")
        assert applied.stdout.strip() == "p.stg: profile 'Kept': applied 5 of 5 settings"
        assert values() == [v for _, _, v in kept]

        # Again, through the profile of this process: its connections to the old servers are gone.
        own_private.restart()
        other.restart()
        assert all(now != value for now, (_, _, value) in zip(values(), kept))
        held.Apply()
        assert values() == [v for _, _, v in kept]
    finally:
        other.stop()
