"""A person's round with profile files: capture, list, show, diff, apply, match and edit against
the simulated instrument, each command its own process sharing the instrument's state file."""
import json

import pytest

import stored_form as sf
from conftest import one_error_line


@pytest.fixture
def bright(acq):
    """p.stg with Bright (imaging, default) and Home (stage), captured from set instrument values."""
    acq.ok("instrument", "set", "Camera.Gain", "200")
    acq.ok("instrument", "set", "Camera.Exposure", "0.05")
    acq.ok("capture", "p.stg", "Bright", "Gain=Camera.Gain", "Exposure=Camera.Exposure", "Laser=Lasers(1).Power",
           "Voltage=Parameters('Voltage')", "--category", "imaging", "--default")
    acq.ok("capture", "p.stg", "Home", "X=Stage.X", "--category", "stage")
    return acq


def settings(acq, profile):
    shown = json.loads(acq.ok("show", "p.stg", profile, "--json").out)
    return {s["name"]: s for s in shown["profiles"][0]["settings"]}


def test_capture_list_show(bright):
    rows = [line.split() for line in bright.ok("list", "p.stg").out.splitlines()]
    assert rows[0] == ["NAME", "CATEGORY", "DEFAULT", "SETTINGS"]
    assert rows[1:] == [["Bright", "imaging", "*", "4"], ["Home", "stage", "1"]]
    s = settings(bright, "Bright")
    assert (s["Gain"]["path"], s["Gain"]["vt"], s["Gain"]["value"], s["Gain"]["display"]) == ("Camera.Gain", 3, 200, "200")
    assert s["Exposure"]["value"] == 0.05
    text = bright.ok("show", "p.stg", "Bright").out
    assert "profile 'Bright', category 'imaging', default" in text
    assert any(line.split()[:4] == ["Gain", "Camera.Gain", "I4", "200"] for line in text.splitlines())


def test_diff_match_apply_against_the_instrument(bright):
    acq = bright
    assert acq.run("diff", "p.stg", "Bright").status == 0
    assert acq.ok("match", "p.stg").out.split("\n")[:2] == ["Bright (category 'imaging')", "Home (category 'stage')"]

    acq.ok("instrument", "set", "Camera.Gain", "350")
    r = acq.run("diff", "p.stg", "Bright")
    assert r.status == 1, r
    assert r.out.splitlines() == ["Gain (Camera.Gain): stored 200, instrument 350"]
    assert acq.ok("match", "p.stg").out.splitlines() == ["Home (category 'stage')"]
    assert acq.run("match", "p.stg", "--category", "IMAGING").status == 1
    # A relative tolerance of one half takes 200 against 350 as equal.
    assert acq.run("diff", "p.stg", "Bright", "--tolerance", "0.5").status == 0
    assert acq.run("diff", "p.stg", "Bright", "--tolerance", "0.4").status == 1

    r = acq.ok("apply", "p.stg", "Bright")
    assert "applied 4 of 4 settings" in r.out
    assert acq.ok("instrument", "get", "Camera.Gain").out.strip() == "200"
    assert acq.run("diff", "p.stg", "Bright").status == 0


def test_apply_reports_each_failing_setting_and_applies_the_others(acq):
    stored = {"name": "Mixed", "category": "imaging", "default": False, "settings": [
        {"name": "Gain", "path": "Camera.Gain", "vt": sf.VT_I4, "value": 300},
        {"name": "Lost", "path": "Camera.Nowhere", "vt": sf.VT_I4, "value": 1},
        {"name": "Exposure", "path": "Camera.Exposure", "vt": sf.VT_R8, "value": 0.25},
    ]}
    acq.ok("register")
    (acq.folder / "m.dump").write_text(sf.dump_of(sf.LIST, [stored]))
    acq.oletool("make-storage", "m.dump", "m.stg")
    r = acq.run("apply", "m.stg", "Mixed")
    assert r.status == 1, r
    assert "applied 2 of 3 settings" in r.out
    one_error_line(r, "m.stg", "'Mixed'", "Lost (Camera.Nowhere)")
    assert acq.ok("instrument", "get", "Camera.Gain").out.strip() == "300"
    assert acq.ok("instrument", "get", "Camera.Exposure").out.strip() == "0.25"


def test_apply_activate_hands_the_profile_to_the_active_profiles(bright):
    bright.ok("instrument", "set", "Camera.Gain", "7")
    r = bright.ok("apply", "p.stg", "Bright", "--activate")
    assert "active in category 'imaging'" in r.out
    assert bright.ok("instrument", "get", "Camera.Gain").out.strip() == "200"


def test_every_write_keeps_the_previous_file_as_bak(bright):
    acq = bright
    before = (acq.folder / "p.stg").read_bytes()
    acq.ok("edit", "p.stg", "Bright", "set", "Gain", "300")
    assert (acq.folder / "p.stg.bak").read_bytes() == before
    assert settings(acq, "Bright")["Gain"]["value"] == 300
    # The backup is an ordinary profile file: the old value is still in it.
    old = json.loads(acq.ok("show", "p.stg.bak", "Bright", "--json").out)
    assert {s["name"]: s["value"] for s in old["profiles"][0]["settings"]}["Gain"] == 200


@pytest.mark.parametrize("args,words", [
    (["edit", "p.stg", "Bright", "set", "Gain", "lots"], ["p.stg", "Bright", "Gain", "'lots' is not a value of type I4"]),
    (["edit", "p.stg", "Bright", "set", "Voltage", "99"], ["p.stg", "Bright", "Voltage", "allowed values"]),
    (["edit", "p.stg", "Bright", "set", "Nothing", "1"], ["p.stg", "Bright", "no setting named 'Nothing'"]),
    (["edit", "p.stg", "Bright", "remove", "Nothing"], ["p.stg", "Bright", "no setting named 'Nothing'"]),
    (["edit", "p.stg", "Bright", "rename", "home"], ["p.stg", "'home' is already there"]),
    (["edit", "p.stg", "Missing", "rename", "X"], ["p.stg", "no profile named 'Missing'"]),
    (["show", "p.stg", "Missing"], ["p.stg", "no profile named 'Missing'"]),
    (["diff", "p.stg", "Missing"], ["p.stg", "no profile named 'Missing'"]),
    (["apply", "p.stg", "Missing"], ["p.stg", "no profile named 'Missing'"]),
    (["export", "p.stg", "Missing", "out.xml"], ["p.stg", "no profile named 'Missing'"]),
    (["capture", "p.stg", "New", "Camera.Nowhere"], ["Camera.Nowhere", "not a property of the instrument"]),
    (["edit", "p.stg", "Bright", "set", "Gain", "1", "2"], ["p.stg", "Bright", "Gain", "holds one value"]),
    (["import", "p.stg", "p.stg"], ["p.stg", "cannot be read"]),
])
def test_rejected_edits_and_missing_names_leave_the_file_untouched(bright, args, words):
    acq = bright
    before = (acq.folder / "p.stg").read_bytes()
    bak = (acq.folder / "p.stg.bak").read_bytes()
    r = acq.run(*args)
    assert r.status == 2, r
    one_error_line(r, *words)
    assert (acq.folder / "p.stg").read_bytes() == before
    assert (acq.folder / "p.stg.bak").read_bytes() == bak


@pytest.mark.parametrize("change,row", [
    (["remove", "Laser"], ["Bright", "imaging", "*", "3"]),
    (["rename", "Sunny"], ["Sunny", "imaging", "*", "4"]),
    (["category", "stage"], ["Bright", "stage", "*", "4"]),
])
def test_edits_change_the_stored_profile(bright, change, row):
    bright.ok("edit", "p.stg", "Bright", *change)
    rows = [line.split() for line in bright.ok("list", "p.stg").out.splitlines()]
    assert rows[1] == row


def test_one_default_per_category(bright):
    acq = bright
    acq.ok("capture", "p.stg", "Dim", "Camera.Gain", "--category", "Imaging")
    acq.ok("capture", "p.stg", "Dark", "Camera.Gain", "--category", "imaging")
    acq.ok("edit", "p.stg", "Dark", "default")
    marks = {line.split()[0]: "*" in line.split() for line in acq.ok("list", "p.stg").out.splitlines()[1:]}
    # The category compares with case: Dim (Imaging) is another category than Bright and Dark (imaging).
    assert marks == {"Bright": False, "Home": False, "Dim": False, "Dark": True}


def test_capture_replaces_a_profile_in_place(bright):
    acq = bright
    acq.ok("instrument", "set", "Camera.Gain", "640")
    acq.ok("capture", "p.stg", "bright", "Gain=Camera.Gain")
    rows = [line.split() for line in acq.ok("list", "p.stg").out.splitlines()]
    # Same place, its category and default mark kept, the new name's spelling taken.
    assert rows[1:] == [["bright", "imaging", "*", "1"], ["Home", "stage", "1"]]
    assert settings(acq, "Bright")["Gain"]["value"] == 640


def test_export_import_round_trip(bright):
    acq = bright
    acq.ok("export", "p.stg", "Bright", "bright.xml")
    xml = (acq.folder / "bright.xml").read_text()
    assert "Camera.Gain" in xml and "<propertybag" in xml
    acq.ok("import", "bright.xml", "q.stg")
    original = json.loads(acq.ok("show", "p.stg", "Bright", "--json").out)["profiles"]
    copied = json.loads(acq.ok("show", "q.stg", "--json").out)["profiles"]
    assert copied == original
    # Importing over a profile of the same name replaces it.
    acq.ok("edit", "p.stg", "Bright", "set", "Gain", "1")
    r = acq.ok("import", "bright.xml", "p.stg")
    assert "replacing" in r.out
    assert settings(acq, "Bright")["Gain"]["value"] == 200


def test_record_prints_the_macro_text(bright):
    # One statement a line, in the order of the settings; the recorder's own text is not repeated.
    lines = bright.ok("record", "p.stg", "Bright").out.splitlines()
    assert lines == ["\tCamera.Gain = 200", "\tCamera.Exposure = 0.05", "\tLasers(1).Power = 5",
                     '\tParameters("Voltage").DisplayString = "12.5 V"'], lines
    assert bright.ok("record", "p.stg", "Home").out.splitlines() == ["\tStage.X = 0"]


SETTING_CLASS = "{8DBC2E38-9A5D-4E17-A6ED-EE89BD247699}"


@pytest.mark.parametrize("old, new, words", [
    # An item of another class, or of a class that is no class identifier, fails naming the item.
    (SETTING_CLASS, sf.INDEXED, ["Object0: cannot be imported", "cannot load itself from a property bag"]),
    (SETTING_CLASS, sf.PROFILE, ["Object0: cannot be imported", "not a setting the component can make"]),
    (SETTING_CLASS, "not-a-guid", ["Object0: cannot be imported", "no valid class identifier ('not-a-guid')"]),
    # A value the type cannot hold names the item, the XML property and the value.
    ('type="I4">200<', 'type="I4">abc<', ["Object0: Value: 'abc' is not a valid I4 value"]),
    ('type="I4">200<', 'type="I4">99999999999999999999<', ["Object0: Value: '99999999999999999999' is not a valid I4 value"]),
    ('type="R8">0.05<', 'type="R8">1e999<', ["Object1: Value: '1e999' is not a valid R8 value"]),
    ('type="I4">200<', 'type="BOOL">maybe<', ["Object0: Value: 'maybe' is not a valid BOOL value"]),
    ('type="I4">200<', 'type="BOGUS">200<', ["Object0: Value: unknown value type 'BOGUS'"]),
    # What the stored form holds but `edit` refuses, refused as `edit` refuses it.
    ('type="R8">0.05<', 'type="R8">nan<', ["Object1: setting Exposure (Camera.Exposure): 'nan' is not a value of type R8"]),
    (">Camera.Gain<", ">Camera.Nowhere<", ["Object0: setting Gain (Camera.Nowhere)", "not a property of the instrument"]),
])
def test_import_takes_the_whole_document_or_nothing(bright, old, new, words):
    acq = bright
    acq.ok("export", "p.stg", "Bright", "bright.xml")
    xml = (acq.folder / "bright.xml").read_text()
    assert old in xml
    (acq.folder / "bad.xml").write_text(xml.replace(old, new, 1))
    before = (acq.folder / "p.stg").read_bytes()
    for target in ("p.stg", "new.stg"):
        r = acq.run("import", "bad.xml", target)
        assert r.status == 2, r
        one_error_line(r, "bad.xml", *words)
    assert (acq.folder / "p.stg").read_bytes() == before
    assert not (acq.folder / "new.stg").exists()


def test_an_array_property_is_captured_element_by_element(acq):
    for i, gain in enumerate([3, 4, 5, 6]):
        acq.ok("instrument", "set", f"Camera.Gains({i})", gain)
    r = acq.ok("capture", "a.stg", "Arr", "Camera.Gains", "Offsets=Camera.Offsets", "Camera.Gain")
    assert "(3 settings)" in r.out
    shown = json.loads(acq.ok("show", "a.stg", "Arr", "--json").out)["profiles"][0]["settings"]
    elements = {s["name"]: [(e["name"], e["path"], e["value"]) for e in s.get("elements", [])] for s in shown}
    assert elements["Camera.Gains"] == [(f"Camera.Gains({i})", f"Camera.Gains({i})", i + 3) for i in range(4)]
    # Offsets count from 1; a named array names its elements after itself.
    assert elements["Offsets"] == [(f"Offsets({i})", f"Camera.Offsets({i})", 100) for i in range(1, 5)]

    acq.ok("instrument", "set", "Camera.Gains(2)", "9")
    r = acq.run("diff", "a.stg", "Arr")
    assert r.status == 1, r
    assert r.out.splitlines() == ["Camera.Gains(2): stored 5, instrument 9"]
    assert "applied 9 of 9 settings" in acq.ok("apply", "a.stg", "Arr").out
    assert acq.ok("instrument", "get", "Camera.Gains(2)").out.strip() == "5"

    # Setting the indexed setting sets its elements, one value each.
    acq.ok("edit", "a.stg", "Arr", "set", "Camera.Gains", "7", "8", "9", "10")
    acq.ok("edit", "a.stg", "Arr", "set", "Offsets(2)", "50")
    r = acq.run("edit", "a.stg", "Arr", "set", "Camera.Gains", "1")
    assert r.status == 2, r
    one_error_line(r, "Camera.Gains", "has 4 elements, not 1")
    acq.ok("apply", "a.stg", "Arr")
    assert [acq.ok("instrument", "get", f"Camera.Gains({i})").out.strip() for i in range(4)] == ["7", "8", "9", "10"]
    assert acq.ok("instrument", "get", "Camera.Offsets(2)").out.strip() == "50"

    # The property-bag form, which an indexed setting lacks, holds its elements as settings of their own.
    assert "each indexed setting as its elements" in acq.ok("export", "a.stg", "Arr", "a.xml").out
    acq.ok("import", "a.xml", "b.stg")
    rows = [line.split() for line in acq.ok("show", "b.stg", "Arr").out.splitlines()[2:]]
    assert [row[:2] for row in rows[:4]] == [[f"Camera.Gains({i})"] * 2 for i in range(4)]
    assert [row[3] for row in rows] == ["7", "8", "9", "10", "100", "50", "100", "100", "1"]
    assert acq.run("diff", "b.stg", "Arr").status == 0


@pytest.fixture
def typed(acq):
    """t.stg with T: settings of several stored types."""
    acq.ok("capture", "t.stg", "T", "Gain=Camera.Gain", "Exposure=Camera.Exposure", "Cool=Camera.Cooling",
           "Color=Camera.Color", "Bin=Camera.Binning", "Filter=Filter.Position", "Voltage=Parameters('Voltage')")
    return acq


@pytest.mark.parametrize("name, words, refusal", [
    ("Gain", ["abc"], "'abc' is not a value of type I4"),
    ("Gain", ["99999999999999999999"], "'99999999999999999999' is not a value of type I4"),
    ("Gain", ["1e999"], "'1e999' is not a value of type I4"),
    ("Exposure", ["nan"], "'nan' is not a value of type R8"),
    # A whole number a double cannot hold is refused, not rounded (2**53 + 1).
    ("Exposure", ["9007199254740993"], "'9007199254740993' cannot be held exactly by a value of type R8"),
    ("Color", ["-1"], "'-1' is not a value of type UI4"),
    ("Color", ["4294967296"], "'4294967296' is not a value of type UI4"),
    ("Cool", ["maybe"], "'maybe' is not a value of type BOOL"),
    ("Bin", ["vsBinning3x3"], "'vsBinning3x3' is not a value of type I4"),
    ("Voltage", ["99"], "allowed values"),  # the setting's own check: the parameter's list
])
def test_edit_refuses_what_the_setting_cannot_hold(typed, name, words, refusal):
    before = (typed.folder / "t.stg").read_bytes()
    r = typed.run("edit", "t.stg", "T", "set", name, *words)
    assert r.status == 2, r
    one_error_line(r, f"setting {name} (", refusal)
    assert (typed.folder / "t.stg").read_bytes() == before


@pytest.mark.parametrize("name, word, stored, display", [
    ("Bin", "vsBinning2x2", 2, "vsBinning2x2"),  # as `show` prints an enumeration
    ("Bin", "VSBINNING4X4", 4, "vsBinning4x4"),
    ("Filter", "GFP 525/50", 2, "GFP 525/50"),  # as `show` prints a browsing list's text
    ("Cool", "True", True, "True"),
    ("Color", "4294967295", 4294967295, "4294967295"),
    ("Exposure", "2.5e-3", 0.0025, "0.0025"),
    ("Exposure", "+002", 2, "2"),  # a whole number the double holds
])
def test_edit_takes_the_forms_show_prints(typed, name, word, stored, display):
    typed.ok("edit", "t.stg", "T", "set", name, word)
    shown = json.loads(typed.ok("show", "t.stg", "T", "--json").out)["profiles"][0]["settings"]
    s = next(s for s in shown if s["name"] == name)
    assert (s["value"], s["display"]) == (stored, display)
    typed.ok("apply", "t.stg", "T")
    assert typed.run("diff", "t.stg", "T").status == 0


def test_a_range_only_the_host_knows_is_checked_at_apply(typed):
    # The setting has no range of its own for the gain: the value is stored, and apply reports the host's refusal.
    typed.ok("edit", "t.stg", "T", "set", "Gain", "5000")
    r = typed.run("apply", "t.stg", "T")
    assert r.status == 1, r
    assert "applied 6 of 7 settings" in r.out
    one_error_line(r, "Gain (Camera.Gain)")
