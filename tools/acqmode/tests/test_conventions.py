"""What a user of a command-line tool expects: --version, --json for every listing, `-` for
standard input and output, one line for a usage error, names that cannot drive the terminal, and
messages that say what happened."""
import json
import subprocess

import pytest

from conftest import ACQMODE, one_error_line


@pytest.fixture
def two(acq):
    acq.ok("instrument", "set", "Camera.Gain", "200")
    acq.ok("capture", "p.stg", "Bright", "Gain=Camera.Gain", "X=Stage.X", "--category", "imaging", "--default")
    acq.ok("capture", "p.stg", "Home", "X=Stage.X", "--category", "stage")
    return acq


def test_version(acq):
    r = acq.ok("--version")
    assert r.out.startswith("acqmode ") and r.out.split()[1][0].isdigit(), r


def test_list_diff_match_speak_json(two):
    acq = two
    assert json.loads(acq.ok("list", "p.stg", "--json").out) == {"root": "AcquireProfiles", "profiles": [
        {"name": "Bright", "category": "imaging", "default": True, "settings": 2},
        {"name": "Home", "category": "stage", "default": False, "settings": 1}]}
    assert json.loads(acq.ok("diff", "p.stg", "Bright", "--json").out) == {"profile": "Bright", "differences": []}
    acq.ok("instrument", "set", "Camera.Gain", "350")
    r = acq.run("diff", "p.stg", "Bright", "--json")
    assert r.status == 1, r
    assert json.loads(r.out)["differences"] == [{"name": "Gain", "path": "Camera.Gain", "stored": 200, "instrument": 350}]
    assert json.loads(acq.ok("match", "p.stg", "--json").out) == {"matches": [{"name": "Home", "category": "stage"}]}


def test_match_that_finds_nothing_says_so(two):
    acq = two
    acq.ok("instrument", "set", "Camera.Gain", "350")
    r = acq.run("match", "p.stg", "--category", "imaging")
    assert r.status == 1 and r.out == "", r
    one_error_line(r, "p.stg", "matches no profile of category 'imaging'")
    r = acq.run("match", "p.stg", "--category", "imaging", "--json")
    assert r.status == 1 and json.loads(r.out) == {"matches": []}, r


def test_export_and_import_through_standard_output_and_input(two):
    acq = two
    r = acq.ok("export", "p.stg", "Bright", "-")
    assert r.out.lstrip().startswith("<") and "Camera.Gain" in r.out, r
    proc = subprocess.run([ACQMODE, "import", "-", "q.stg"], cwd=acq.folder, env=acq.env, input=r.out,
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(acq.ok("show", "q.stg", "--json").out)["profiles"] == \
        json.loads(acq.ok("show", "p.stg", "Bright", "--json").out)["profiles"]


@pytest.mark.parametrize("args,words", [
    (["frobnicate"], ["'frobnicate' is not an acqmode command", "acqmode --help"]),
    (["list"], ["FILE", "acqmode list --help"]),
    (["edit", "p.stg", "P", "set", "Gain"], ["VALUE", "acqmode edit set --help"]),
    (["diff", "p.stg", "P", "--tolerance", "-1"], ["-1", "acqmode diff --help"]),
    (["diff", "p.stg", "P", "--tolerance", "1e-2x"], ["1e-2x", "acqmode diff --help"]),
])
def test_a_usage_error_is_one_line_and_a_hint(acq, args, words):
    r = acq.run(*args)
    assert r.status == 2, r
    lines = r.err.strip().splitlines()
    assert len(lines) == 2 and lines[0].startswith("acqmode: ") and "--help" in lines[1], r
    for w in words:
        assert w in r.err, r


@pytest.mark.parametrize("args,words", [
    (["capture", "p.stg", "", "Camera.Gain"], ["a profile needs a name"]),
    (["capture", "p.stg", "P", "G=Camera.Gain", "g=Stage.X"], ["'g=Stage.X'", "already has a setting named 'G'"]),
])
def test_names_capture_refuses(acq, args, words):
    acq.ok("register")
    r = acq.run(*args)
    assert r.status == 2, r
    one_error_line(r, *words)
    assert not (acq.folder / "p.stg").exists()


def test_names_and_values_cannot_drive_the_terminal(acq):
    hostile = "T\x1b]0;owned\x07x\u009b2J"
    acq.ok("capture", "p.stg", hostile, f"Na\x1bme=Camera.Name", "--category", "c\x1b[31m")
    acq.ok("instrument", "set", "Camera.Name", "red\x1b[31m")
    outputs = [acq.ok("list", "p.stg").out, acq.ok("show", "p.stg").out, acq.run("diff", "p.stg", hostile).out,
               acq.ok("edit", "p.stg", hostile, "set", "Na\x1bme", "x\x07").out, acq.run("show", "p.stg", "nothing\x1b").err]
    for text in outputs:
        assert "\x1b" not in text and "\x07" not in text and "\u009b" not in text, text
    assert "T\\x1b]0;owned\\x07x\\u009b2J" in outputs[0]
    # The stored name is the name given: only what is shown is escaped.
    assert json.loads(acq.ok("list", "p.stg", "--json").out)["profiles"][0]["name"] == hostile


@pytest.mark.parametrize("args,words", [
    (["list", "/dev/null"], ["/dev/null", "not a compound file"]),
    (["capture", "n" * 300 + ".stg", "P", "Camera.Gain"], ["name too long"]),
    (["list", "n" * 300 + ".stg"], ["name too long"]),
])
def test_messages_say_what_is_wrong(acq, args, words):
    r = acq.run(*args)
    assert r.status == 2, r
    one_error_line(r, *words)
