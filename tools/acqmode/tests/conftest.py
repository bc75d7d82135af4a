"""Runs the built acqmode as a user would, each test in a scratch folder with its own
registry (VS_REGISTRY), instrument state (VS_INSTRUMENT) and files."""
import os
import subprocess
from pathlib import Path

import pytest

ACQMODE = os.environ.get("ACQMODE", "")
OLETOOL = os.environ.get("OLETOOL", "")


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr

    def __repr__(self):
        return f"status {self.status}\nstdout:\n{self.out}\nstderr:\n{self.err}"


class Session:
    def __init__(self, folder: Path):
        self.folder = folder
        self.env = dict(os.environ)
        self.env["VS_REGISTRY"] = str(folder / "registry.db")
        self.env["VS_INSTRUMENT"] = str(folder / "instrument.xml")
        self.env.pop("XDG_STATE_HOME", None)

    def path(self, name):
        return str(self.folder / name)

    def run(self, *args, timeout=120):
        proc = subprocess.run([ACQMODE, *map(str, args)], cwd=self.folder, env=self.env, capture_output=True,
                              text=True, timeout=timeout)
        return Result(proc)

    def ok(self, *args):
        r = self.run(*args)
        assert r.status == 0, r
        return r

    def start(self, *args):
        return subprocess.Popen([ACQMODE, *map(str, args)], cwd=self.folder, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def oletool(self, *args):
        proc = subprocess.run([OLETOOL, *map(str, args)], cwd=self.folder, env=self.env, capture_output=True, text=True)
        assert proc.returncode == 0, proc.stderr
        return proc.stdout


@pytest.fixture
def acq(tmp_path):
    assert ACQMODE, "ACQMODE names the acqmode program to test"
    return Session(tmp_path)


def one_error_line(result, *words):
    """The failure is reported as one line on stderr that names what it is about."""
    lines = result.err.strip().splitlines()
    assert len(lines) == 1, result
    assert lines[0].startswith("acqmode: "), result
    for w in words:
        assert w in lines[0], result
    return lines[0]
