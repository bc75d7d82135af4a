"""watch in one process hears changes made by `acqmode instrument set` in another; the component and
the host are registered on first use, and that is said once."""
import time

from conftest import one_error_line


def test_watch_receives_changes_from_another_process(acq):
    acq.ok("instrument", "set", "Camera.Gain", "200")
    acq.ok("capture", "p.stg", "Bright", "Gain=Camera.Gain", "Power=Lasers(1).Power", "--category", "imaging")
    watcher = acq.start("watch", "p.stg", "Bright", "--changes", "2")
    try:
        lines = []
        deadline = time.time() + 60
        while time.time() < deadline:
            line = watcher.stdout.readline()
            assert line, watcher.stderr.read()
            lines.append(line.rstrip("\n"))
            if line.startswith("watching"):
                break
        assert any(l.startswith("applied") and "'Bright'" in l for l in lines), lines
        acq.ok("instrument", "set", "Camera.Gain", "500")
        acq.ok("instrument", "set", "Lasers(1).Power", "42.5")
        out, err = watcher.communicate(timeout=60)
    finally:
        watcher.kill()
    assert watcher.returncode == 0, err
    changes = [l for l in out.splitlines() if l.startswith("value changed")]
    assert len(changes) == 2, out
    assert "[imaging] profile 'Bright' setting Gain (Camera.Gain): 200 -> 500" in changes[0]
    assert "Power (Lasers(1).Power)" in changes[1] and changes[1].endswith("-> 42.5")


def test_registration_on_first_use_is_said_once(acq):
    first = acq.run("list", "missing.stg")
    assert first.status == 2 and "registered" not in first.err  # nothing needed the component yet
    acq.ok("capture", "p.stg", "P", "Camera.Gain")
    second = acq.ok("list", "p.stg")
    assert "registered" not in second.err
    acq.ok("unregister")
    third = acq.ok("list", "p.stg")
    assert "registered the component and the simulated instrument" in third.err
    assert acq.ok("list", "p.stg").err == ""


def test_instrument_get_set_reset(acq):
    acq.ok("instrument", "set", "Stage.X", "1.25")
    assert acq.ok("instrument", "get", "Stage.X").out.strip() == "1.25"
    assert "Stage.X = 1.25" in acq.ok("instrument", "show").out
    acq.ok("instrument", "reset")
    assert acq.ok("instrument", "get", "Stage.X").out.strip() != "1.25"
    r = acq.run("instrument", "set", "Camera.Nowhere", "1")
    assert r.status == 2
    one_error_line(r, "Camera.Nowhere")
