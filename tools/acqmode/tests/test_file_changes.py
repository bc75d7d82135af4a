"""Commands that change a profile file: concurrent writers lose no edit, a writer that waits too
long says so, a killed or failing writer leaves the file and its backup whole and nothing else,
and a symbolic link is written through to its target."""
import fcntl
import json
import os
import random
import resource
import signal
import subprocess
import time

import pytest

import stored_form as sf
from conftest import ACQMODE, one_error_line


def temporaries(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".acqmode-tmp"))


def profile_names(acq, name):
    return [p["name"] for p in json.loads(acq.ok("show", name, "--json").out)["profiles"]]


def run_all(acq, commands):
    """Runs each process's commands one after the other, the processes at the same time."""
    def chain(cmds):
        script = " && ".join(" ".join([ACQMODE, *c]) for c in cmds)
        return subprocess.Popen(["/bin/sh", "-c", script], cwd=acq.folder, env=acq.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
    procs = [chain(cmds) for cmds in commands]
    for p in procs:
        _, err = p.communicate(timeout=600)
        assert p.returncode == 0, err


def test_concurrent_writers_lose_no_edit(acq):
    processes, edits = 4, 8
    acq.ok("capture", "c.stg", "Base", "Camera.Gain")
    # Captures of new profiles, each process its own names.
    run_all(acq, [[["capture", "c.stg", f"W{k}_{j}", "Camera.Gain"] for j in range(edits)] for k in range(processes)])
    names = profile_names(acq, "c.stg")
    assert sorted(names) == sorted(["Base"] + [f"W{k}_{j}" for k in range(processes) for j in range(edits)])
    # Edits of different profiles: each process changes its own profiles' values.
    run_all(acq, [[["edit", "c.stg", f"W{k}_{j}", "set", "Camera.Gain", str(100 * k + j)] for j in range(edits)]
                  for k in range(processes)])
    shown = json.loads(acq.ok("show", "c.stg", "--json").out)["profiles"]
    values = {p["name"]: p["settings"][0]["value"] for p in shown}
    assert all(values[f"W{k}_{j}"] == 100 * k + j for k in range(processes) for j in range(edits)), values
    assert temporaries(acq.folder) == []


def test_a_writer_that_waits_too_long_gives_up_and_writes_nothing(acq):
    acq.ok("capture", "p.stg", "P", "Camera.Gain")
    before = (acq.folder / "p.stg").read_bytes()
    with open(acq.folder / "p.stg.lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        started = time.monotonic()
        r = acq.run("--wait", "0.5", "edit", "p.stg", "P", "rename", "Q")
        waited = time.monotonic() - started
        assert r.status == 2, r
        one_error_line(r, "p.stg", "another command is changing it", "0.5 seconds")
        assert waited >= 0.5
        # Readers do not wait for writers.
        assert acq.ok("list", "p.stg").out.splitlines()[1].split()[0] == "P"
    assert (acq.folder / "p.stg").read_bytes() == before
    acq.ok("--wait", "0.5", "edit", "p.stg", "P", "rename", "Q")


@pytest.mark.parametrize("wait", ["-1", "soon", "1e9"])
def test_a_wait_that_is_no_number_of_seconds_is_a_usage_error(acq, wait):
    r = acq.run("--wait", wait, "list", "p.stg")
    assert r.status == 2, r
    assert wait in r.err and "--help" in r.err, r


def big_file(acq, profiles):
    many = [{"name": f"P{i}", "category": "c", "default": False,
             "settings": [{"name": f"S{j}", "path": "Stage.X", "vt": sf.VT_R8, "value": 1.5} for j in range(8)]}
            for i in range(profiles)]
    (acq.folder / "big.dump").write_text(sf.dump_of(sf.LIST, many))
    acq.oletool("make-storage", "big.dump", "big.stg")


def test_a_killed_save_leaves_file_and_backup_whole(acq):
    big_file(acq, 400)
    started = time.monotonic()
    acq.ok("edit", "big.stg", "P0", "category", "first")
    one_save = time.monotonic() - started
    rng = random.Random(7)
    for i in range(8):
        proc = acq.start("edit", "big.stg", "P1", "category", f"k{i}")
        time.sleep(rng.uniform(0.3, 1.0) * one_save)
        proc.send_signal(signal.SIGKILL)
        proc.communicate()
        for name in ("big.stg", "big.stg.bak"):
            assert profile_names(acq, name) == [f"P{k}" for k in range(400)], (i, name)
    # The next writer removes what the killed ones left.
    acq.ok("edit", "big.stg", "P2", "category", "z")
    assert temporaries(acq.folder) == []


def test_a_failed_write_keeps_file_and_backup_and_leaves_nothing(acq):
    big_file(acq, 100)
    acq.ok("edit", "big.stg", "P0", "category", "first")
    file, bak = (acq.folder / "big.stg").read_bytes(), (acq.folder / "big.stg.bak").read_bytes()

    def small_files_only():
        # Writes past 64 KiB fail as on a full disk (the signal ignored, so write returns the error).
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

    proc = subprocess.run([ACQMODE, "edit", "big.stg", "P0", "category", "second"], cwd=acq.folder, env=acq.env,
                          capture_output=True, text=True, preexec_fn=small_files_only)
    assert proc.returncode == 2, proc
    assert "big.stg: not written: file too large" in proc.stderr, proc.stderr
    assert (acq.folder / "big.stg").read_bytes() == file
    assert (acq.folder / "big.stg.bak").read_bytes() == bak
    assert temporaries(acq.folder) == []


def test_a_symbolic_link_is_written_through_to_its_target(acq):
    os.mkdir(acq.folder / "store")
    acq.ok("capture", "store/real.stg", "P", "Camera.Gain")
    os.symlink("store/real.stg", acq.folder / "link.stg")
    acq.ok("edit", "link.stg", "P", "rename", "Q")
    assert os.path.islink(acq.folder / "link.stg")
    assert profile_names(acq, "store/real.stg") == ["Q"]
    # The backup and the lock sit beside the file the link names.
    assert profile_names(acq, "store/real.stg.bak") == ["P"]
    assert sorted(os.listdir(acq.folder / "store")) == ["real.stg", "real.stg.bak", "real.stg.lock"]
    # A link to a file not made yet: capture makes the target.
    os.symlink("store/new.stg", acq.folder / "dangling.stg")
    acq.ok("capture", "dangling.stg", "N", "Camera.Gain")
    assert os.path.islink(acq.folder / "dangling.stg")
    assert profile_names(acq, "store/new.stg") == ["N"]
