"""show --json reads a file written by the platform's compound-file code from a hand-made dump whose
property records were built byte by byte (stored_form.py), so the reader meets bytes that no writer
of the project produced."""
import json

import pytest

import stored_form as sf

# Settings bound to instrument properties get their display text from the instrument's types; the
# others name no property, keep whatever value they hold and show no text.
BRIGHT = {
    "name": "Bright", "category": "imaging", "default": False,
    "settings": [
        {"name": "Gain", "path": "Camera.Gain", "vt": sf.VT_I4, "value": 200, "display": "200"},
        {"name": "Exposure", "path": "Camera.Exposure", "vt": sf.VT_R8, "value": 0.05, "display": "0.05"},
        {"name": "Cooling", "path": "Camera.Cooling", "vt": sf.VT_BOOL, "value": 0xFFFF, "json": True, "display": "True"},
        {"name": "Label", "path": "Camera.Name", "vt": sf.VT_BSTR, "value": 'Cam "A" \u00e9\u4e2d', "display": 'Cam "A" \u00e9\u4e2d'},
        {"name": "Gains", "path": "Camera.Gains", "vt": sf.VT_I4, "value": 0, "indexed": True,
         "elements": [
             {"name": "G0", "path": "Nowhere.G(0)", "vt": sf.VT_I4, "value": 5},
             {"name": "G1", "path": "Nowhere.G(1)", "vt": sf.VT_I4, "value": -6},
         ]},
    ],
}
ODD = {
    "name": "Odd", "category": None, "default": False,
    "settings": [
        {"name": "Price", "path": "Nowhere.Price", "vt": sf.VT_CY, "value": 125000, "json": 12.5},
        {"name": "When", "path": "Nowhere.When", "vt": sf.VT_DATE, "value": 45000.25},
        {"name": "Nothing", "path": "Nowhere.Nothing", "vt": sf.VT_BSTR, "value": None},
        {"name": "Blank", "path": "Nowhere.Blank", "vt": sf.VT_BSTR, "value": ""},
        {"name": "Small", "path": "Nowhere.Small", "vt": sf.VT_I2, "value": -3},
        {"name": "Byte", "path": "Nowhere.Byte", "vt": sf.VT_UI1, "value": 255},
        {"name": "Float", "path": "Nowhere.Float", "vt": sf.VT_R4, "value": 1.5},
        {"name": "Err", "path": "Nowhere.Err", "vt": sf.VT_ERROR, "value": 0x80004005},
        {"name": "Grid", "path": "Nowhere.Grid", "vt": sf.VT_ARRAY | sf.VT_I4,
         "value": ([(0, 2), (1, 3)], [1, 2, 3, 4, 5, 6]),
         "json": {"bounds": [[0, 2], [1, 3]], "items": [1, 2, 3, 4, 5, 6]}},
        {"name": "Mixed", "path": "Nowhere.Mixed", "vt": sf.VT_ARRAY | sf.VT_VARIANT,
         "value": ([(1, 3)], [(sf.VT_I2, 7), (sf.VT_BSTR, "x"), (sf.VT_R8, 2.5)]),
         "json": {"bounds": [[1, 3]], "items": [7, "x", 2.5]}},
        {"name": "Names", "path": "Nowhere.Names", "vt": sf.VT_ARRAY | sf.VT_BSTR,
         "value": ([(0, 2)], ["a", None]), "json": {"bounds": [[0, 2]], "items": ["a", None]}},
        {"name": "None", "path": "Nowhere.None", "vt": sf.VT_ARRAY | sf.VT_I4,
         "value": ([(0, 0)], []), "json": {"bounds": [[0, 0]], "items": []}},
    ],
}


def expected_setting(s):
    if s.get("indexed"):
        # An indexed setting keeps no value of its own; its elements carry theirs.
        return {"name": s["name"], "path": s["path"], "vt": 0, "value": None, "display": "",
                "elements": [expected_setting(e) for e in s["elements"]]}
    return {"name": s["name"], "path": s["path"], "vt": s["vt"], "value": s.get("json", s["value"]),
            "display": s.get("display", "")}


def expected(root, profiles):
    # A null category reads as null, as a null name does.
    return {"root": root, "profiles": [
        {"name": p["name"], "category": p["category"], "default": p["default"],
         "settings": [expected_setting(s) for s in p["settings"]]} for p in profiles]}


@pytest.mark.parametrize("root_class,root_name,profiles", [
    (sf.LIST, "AcquireProfiles", [BRIGHT, ODD]),
    (sf.ACTIVE, "AcquireActiveProfiles", [ODD, BRIGHT]),
    (sf.PROFILE, "AcquireProfile", [ODD]),
])
def test_show_json_reads_hand_made_stored_form(acq, root_class, root_name, profiles):
    (acq.folder / "hand.dump").write_text(sf.dump_of(root_class, profiles))
    acq.oletool("make-storage", "hand.dump", "hand.stg")
    before = (acq.folder / "hand.stg").read_bytes()
    got = json.loads(acq.ok("show", "hand.stg", "--json").out)
    assert got == expected(root_name, profiles)
    # Reading never writes.
    assert (acq.folder / "hand.stg").read_bytes() == before


def test_show_json_of_one_profile(acq):
    (acq.folder / "hand.dump").write_text(sf.dump_of(sf.LIST, [BRIGHT, ODD]))
    acq.oletool("make-storage", "hand.dump", "hand.stg")
    got = json.loads(acq.ok("show", "hand.stg", "odd", "--json").out)
    assert got == expected("AcquireProfiles", [ODD])


def test_worked_example_record_bytes():
    # The profile record of the format's own worked example: name A, category B, default mark set.
    assert sf.profile_record("A", "B", True) == bytes.fromhex(
        "00030000" "0800" "04000000" "41000000" "0800" "04000000" "42000000" "0b00" "ffff")


def test_show_text_indents_the_elements_of_indexed_settings(acq):
    (acq.folder / "hand.dump").write_text(sf.dump_of(sf.LIST, [BRIGHT]))
    acq.oletool("make-storage", "hand.dump", "hand.stg")
    rows = acq.ok("show", "hand.stg", "Bright").out.splitlines()
    assert rows[0] == "profile 'Bright', category 'imaging'"
    gains = next(i for i, r in enumerate(rows) if r.split()[:3] == ["Gains", "Camera.Gains", "indexed"])
    assert rows[gains + 1].split() == ["G0", "Nowhere.G(0)", "I4", "5"]
    assert rows[gains + 1].index("G0") == rows[gains].index("Gains") + 2


@pytest.mark.parametrize("root_class,root_name", [
    (sf.LIST, "AcquireProfiles"),
    (sf.ACTIVE, "AcquireActiveProfiles"),
    (sf.PROFILE, "AcquireProfile"),
])
def test_a_written_file_keeps_its_root_and_every_value(acq, root_class, root_name):
    # The hand-made bytes go through the component's reader and writer: only the edit may change.
    (acq.folder / "hand.dump").write_text(sf.dump_of(root_class, [ODD]))
    acq.oletool("make-storage", "hand.dump", "hand.stg")
    acq.ok("edit", "hand.stg", "Odd", "rename", "Even")
    got = json.loads(acq.ok("show", "hand.stg", "--json").out)
    assert got == expected(root_name, [dict(ODD, name="Even")])
