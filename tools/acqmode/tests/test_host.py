"""acqmode against the host it reaches through the registry: paths walked from the root object, calls into
it that misbehave, an instrument state that cannot be kept, and which host is served."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import ACQMODE, one_error_line


@pytest.mark.parametrize("args", [
    ("instrument", "get", "Faults.Crashes"),
    ("instrument", "set", "Faults.Crashes", "1"),
    ("capture", "c.stg", "P", "Faults.Crashes"),
])
def test_a_host_member_that_crashes_gives_one_line(acq, args):
    acq.ok("register")
    # What the host had allocated when it crashed is lost with its stack: a leak check would only report that.
    acq.env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    r = acq.run(*args)
    assert r.status == 2, r  # not 139: the call ran under the guard
    one_error_line(r, "Faults.Crashes", "crashed")
    assert not (acq.folder / "c.stg").exists()


@pytest.mark.parametrize("path, words", [
    ("Faults.Throws", ["Faults.Throws: cannot be captured: the call failed"]),
    ("Faults.Fails", ["Faults.Fails: cannot be captured: access denied"]),
    ("Lasers(99).Power", ["Lasers(99).Power: cannot be captured: No such laser"]),
    ("Camera.Nowhere", ["Camera.Nowhere: not a property of the instrument"]),
    ("Camera..Gain", ["Camera..Gain: not a property path"]),
    ('Channel("Red")', ['Channel("Red"): cannot be captured', "by a number index only"]),
    ("Parameters(\"Volt'age\").DisplayString", ["cannot hold an index with a single quote"]),
])
def test_capture_says_why_a_path_cannot_be_captured(acq, path, words):
    acq.ok("register")
    r = acq.run("capture", "c.stg", "P", "Camera.Gain", path)
    assert r.status == 2, r
    one_error_line(r, *words)
    assert not (acq.folder / "c.stg").exists()


def test_capture_takes_the_paths_instrument_show_prints(acq):
    # Every path of the simulated instrument as `show` prints it, but those a setting cannot keep: a channel's
    # index is text, and the recorder belongs to the application, not to the root object.
    paths = [line.split(" = ")[0] for line in acq.ok("instrument", "show").out.splitlines()]
    paths = [p for p in paths if not p.startswith(("Channel(", "Recorder."))]
    assert 'Parameters("Voltage").DisplayString' in paths
    acq.ok("capture", "c.stg", "All", *paths)
    assert acq.run("diff", "c.stg", "All").status == 0
    acq.ok("instrument", "set", 'Parameters("Voltage").DisplayString', "15 V")
    r = acq.run("diff", "c.stg", "All")
    assert r.status == 1, r
    assert r.out.splitlines() == ["Parameters('Voltage').DisplayString: stored \"12.5 V\", instrument \"15 V\""]


@pytest.mark.parametrize("place", ["missing folder", "a folder", "not a folder"])
def test_a_value_the_state_file_cannot_keep_fails_the_set(acq, place):
    target = {
        "missing folder": acq.path("nowhere/inst.xml"),
        "a folder": acq.path("inst.d"),
        "not a folder": acq.path("plain/inst.xml"),
    }[place]
    os.mkdir(acq.path("inst.d"))
    open(acq.path("plain"), "w").close()
    acq.env["VS_INSTRUMENT"] = target
    acq.ok("register")
    r = acq.run("instrument", "set", "Camera.Gain", "777")
    assert r.status == 3, r
    one_error_line(r, "Camera.Gain", "cannot be kept", target)
    assert acq.ok("instrument", "get", "Camera.Gain").out.strip() != "777"


@pytest.mark.parametrize("path, value", [
    ("Camera.Gain", "321"),
    ("Lasers(2).Power", "12.5"),
    ("Channel('Red')", "40"),
    ("Channel(\"Green\")", "41"),
    ("Parameters('Voltage')", "7.5"),
    ("Shutters(1).Open", "True"),
    ("Camera.Gains(1)", "9"),
])
def test_instrument_get_and_set_walk_the_root_object(acq, path, value):
    acq.ok("instrument", "set", path, value)
    assert acq.ok("instrument", "get", path).out.strip() == value


@pytest.mark.parametrize("path, words", [
    ("Camera.Nowhere", ["Camera.Nowhere"]),
    ("Lasers(99).Power", ["Lasers(99).Power", "No such laser"]),
    ("Camera..Gain", ["not a property path"]),
    ("Channel('Red", ["not a property path"]),
])
def test_instrument_get_of_what_the_host_does_not_have_is_one_line(acq, path, words):
    acq.ok("register")
    r = acq.run("instrument", "get", path)
    assert r.status == 2, r
    one_error_line(r, *words)


def test_the_host_served_and_the_simulated_only_commands(acq):
    if not (Path(ACQMODE).parent / "libVsTangoHost.so").exists():
        pytest.skip("the Tango host is not built")
    assert acq.ok("host").out.startswith("none")
    acq.ok("instrument", "get", "Camera.Gain")  # first use registers the simulated host
    assert acq.ok("host").out.startswith("simulated (")
    acq.ok("register", "--host", "tango")
    assert acq.ok("host").out.startswith("tango (")
    for command in ("show", "reset"):
        r = acq.run("instrument", command)
        assert r.status == 2, r
        one_error_line(r, command, "only the simulated host", "libVsTangoHost.so")
    acq.run("list", "missing.stg")  # first use leaves the registered host alone
    assert acq.ok("host").out.startswith("tango (")
    acq.ok("register")
    assert acq.ok("host").out.startswith("simulated (")
    assert "Camera.Gain = " in acq.ok("instrument", "show").out


def test_registering_a_host_whose_library_is_missing_says_so(acq, tmp_path):
    # acqmode from a folder of its own that holds every library but the Tango host's.
    folder = tmp_path / "bin"
    folder.mkdir()
    built = Path(ACQMODE).parent
    shutil.copy(ACQMODE, folder / "acqmode")
    for library in built.glob("lib*.so"):
        if library.name != "libVsTangoHost.so":
            (folder / library.name).symlink_to(library)
    r = subprocess.run([str(folder / "acqmode"), "register", "--host", "tango"], env=acq.env, capture_output=True,
                       text=True, cwd=acq.folder)
    assert r.returncode == 3, r.stderr
    assert r.stderr.strip() == f"acqmode: the Tango host cannot be registered: its library libVsTangoHost.so is not in {folder}"


def test_watch_says_that_making_a_profile_active_applies_it(acq):
    assert "applies them" in acq.ok("watch", "--help").out
    acq.ok("capture", "p.stg", "P", "Camera.Gain")
    watcher = acq.start("watch", "p.stg", "P")
    try:
        line = ""
        while not line.startswith("watching"):
            line = watcher.stdout.readline()
            assert line, watcher.stderr.read()
    finally:
        watcher.kill()
        watcher.wait()
    assert "made active and so applied to the instrument" in line
