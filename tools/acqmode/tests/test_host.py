"""acqmode against the host: calls into it that misbehave, and an instrument state that cannot be kept."""
import os

import pytest

from conftest import one_error_line


@pytest.mark.parametrize("args", [
    ("instrument", "get", "Faults.Crashes"),
    ("instrument", "set", "Faults.Crashes", "1"),
])
def test_a_host_member_that_crashes_gives_one_line(acq, args):
    r = acq.run(*args)
    assert r.status == 2, r  # not 139: the call ran under the guard
    one_error_line(r, "Faults.Crashes", "crashed")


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
    r = acq.run("instrument", "set", "Camera.Gain", "777")
    assert r.status == 3, r
    one_error_line(r, "Camera.Gain", "cannot be kept", target)
    assert acq.ok("instrument", "get", "Camera.Gain").out.strip() != "777"
