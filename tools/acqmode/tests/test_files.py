"""Files that cannot be read are reported in one line with exit status 2, and left as they were."""
import os
import pty
import re
import subprocess

import pytest

import stored_form as sf
from conftest import ACQMODE, OLETOOL, one_error_line

LIST_CLASS = "{1523A795-4984-4E5B-8570-001A9588F2B7}"
OTHER_CLASS = "{6B29FC40-CA47-1067-B31D-00DD010662DA}"


def damaged_files(acq):
    """name -> bytes of files that are not readable profile files."""
    good = acq.folder / "good.stg"
    acq.folder.joinpath("good.dump").write_text(
        f"storage\t/\t{LIST_CLASS}\nstream\t/Contents\t4\t00030000\nstorage\t/Objects\t{{00000000-0000-0000-0000-000000000000}}\n")
    acq.oletool("make-storage", "good.dump", good)
    whole = good.read_bytes()
    acq.folder.joinpath("other.dump").write_text(f"storage\t/\t{OTHER_CLASS}\n")
    acq.oletool("make-storage", "other.dump", acq.folder / "other.stg")
    return {
        "text.stg": (b"not a compound file\n" * 40, "compound file"),
        "empty.stg": (b"", "compound file"),
        "truncated.stg": (whole[:700], "compound file"),
        "header-only.stg": (whole[:512], "compound file"),
        "bad-sector-table.stg": (whole[:76] + b"\xff\xff\xff\x7f" + whole[80:], "compound file"),
        "other.stg": ((acq.folder / "other.stg").read_bytes(), "not a profile file"),
    }


@pytest.mark.parametrize("command", [
    ["list", "{f}"],
    ["show", "{f}"],
    ["show", "{f}", "--json"],
    ["diff", "{f}", "P"],
    ["edit", "{f}", "P", "rename", "Q"],
    ["capture", "{f}", "P", "Camera.Gain"],
])
def test_damaged_file_is_reported_and_untouched(acq, command):
    for name, (data, words) in damaged_files(acq).items():
        target = acq.folder / name
        target.write_bytes(data)
        r = acq.run(*[c.format(f=name) for c in command])
        assert r.status == 2, (name, r)
        one_error_line(r, name, words)
        assert target.read_bytes() == data, name
        assert not os.path.exists(str(target) + ".bak"), name
        assert r.out == "", (name, r)


@pytest.mark.parametrize("command", [
    ["list", "p.stg"],
    ["capture", "p.stg", "P", "Camera.Gain"],
    ["instrument", "get", "Camera.Gain"],
    ["host"],
    ["register"],
    ["unregister"],
])
def test_a_damaged_registry_is_said_as_oletool_says_it(acq, command):
    acq.ok("capture", "p.stg", "P", "Camera.Gain")
    stored = (acq.folder / "p.stg").read_bytes()
    registry = acq.folder / "registry.db"
    damaged = b"not a registry\n" * 300
    registry.write_bytes(damaged)
    oletool = subprocess.run([OLETOOL, "reg", "query", "HKCR\\CLSID"], env=acq.env, capture_output=True, text=True)
    said = oletool.stderr.strip().split(": ")[-1]
    assert said == "the registry file is damaged (error 1009)", oletool.stderr
    r = acq.run(*command)
    assert r.status == 3, r
    assert one_error_line(r) == f"acqmode: {registry}: {said}"
    assert r.out == "", r
    assert registry.read_bytes() == damaged
    assert (acq.folder / "p.stg").read_bytes() == stored


@pytest.mark.parametrize("args,words", [
    (["list", "missing.stg"], ["missing.stg", "no such file"]),
    (["show", "."], [".", "folder"]),
    (["frobnicate"], []),
    (["list"], []),
    (["diff", "x.stg", "P", "--tolerance", "-1"], []),
    (["edit", "x.stg", "P"], []),
    (["instrument", "set", "Camera.Gain"], []),
])
def test_usage_and_input_errors_exit_with_status_2(acq, args, words):
    r = acq.run(*args)
    assert r.status == 2, r
    assert r.err.strip(), r
    for w in words:
        assert w in r.err, r


def test_progress_shows_on_a_terminal_only(acq):
    many = [{"name": f"P{i}", "category": "c", "default": False,
             "settings": [{"name": "X", "path": "Stage.X", "vt": sf.VT_R8, "value": 1.5}]} for i in range(300)]
    (acq.folder / "many.dump").write_text(sf.dump_of(sf.LIST, many))
    acq.oletool("make-storage", "many.dump", "many.stg")
    acq.ok("register")
    assert acq.ok("list", "many.stg").err == ""
    controller, terminal = pty.openpty()
    try:
        proc = subprocess.run([ACQMODE, "list", "many.stg"], cwd=acq.folder, env=acq.env, stdout=subprocess.PIPE,
                              stderr=terminal, timeout=120)
        os.close(terminal)
        terminal = -1
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's other side is closed: all is read
                break
            if not chunk:
                break
            shown += chunk
    finally:
        if terminal >= 0:
            os.close(terminal)
        os.close(controller)
    assert proc.returncode == 0
    assert len(proc.stdout.splitlines()) == 301
    # The count is drawn in place and wiped at the end.
    assert re.match(rb"\rreading many\.stg 2\d\d", shown), shown
    assert shown.endswith(b"\r\x1b[K"), shown


def nested(depth):
    """An indexed setting whose element is an indexed setting, `depth` levels of them."""
    s = {"name": "Leaf", "path": "Nowhere.Leaf", "vt": sf.VT_I4, "value": 1}
    for level in range(depth):
        s = {"name": f"L{level}", "path": "Nowhere.L", "vt": sf.VT_I4, "value": 0, "elements": [s]}
    return {"name": "Deep", "category": "c", "default": False, "settings": [s]}


@pytest.mark.parametrize("depth,refused", [(64, False), (65, True), (400, True)])
def test_nesting_is_bounded(acq, depth, refused):
    acq.ok("register")
    (acq.folder / "deep.dump").write_text(sf.dump_of(sf.LIST, [nested(depth)]))
    acq.oletool("make-storage", "deep.dump", "deep.stg")
    r = acq.run("list", "deep.stg")
    if not refused:
        assert r.status == 0, r
        return
    assert r.status == 2, r
    one_error_line(r, "deep.stg: damaged at /Objects/Object0/Objects/Object0", "nested too deep")
