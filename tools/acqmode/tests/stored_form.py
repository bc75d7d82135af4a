"""The stored form of profile lists, profiles and settings, built byte by byte: property records
(a version word, then one value record per property, little-endian) inside the storage layout
of collections ("Contents", "Objects", "Object0", ...), written as a dump for oletool make-storage.
Nothing here comes from a writer of the project; it follows the format's description alone."""
import struct

LIST = "{1523A795-4984-4E5B-8570-001A9588F2B7}"
ACTIVE = "{47207484-3D40-4587-AD9F-A6C20C34CE2C}"
PROFILE = "{C3E60DB7-46EF-4633-969D-BBCA6796AE1F}"
SETTING = "{8DBC2E38-9A5D-4E17-A6ED-EE89BD247699}"
INDEXED = "{187E8A7B-FBEF-4CC4-A4CC-6C8F460F9514}"
NULL_CLASS = "{00000000-0000-0000-0000-000000000000}"

VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_ERROR, VT_BOOL, VT_VARIANT, VT_UI1 = 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 17
VT_ARRAY = 0x2000
VERSION = b"\x00\x03\x00\x00"

FIXED = {VT_I2: "<h", VT_I4: "<i", VT_R4: "<f", VT_R8: "<d", VT_CY: "<q", VT_DATE: "<d", VT_ERROR: "<I", VT_BOOL: "<H",
         VT_UI1: "<B"}


def string_payload(text):
    """Length in bytes (the terminator counted), UTF-16LE units, one NUL unit; a null string is length 0."""
    if text is None:
        return struct.pack("<I", 0)
    units = text.encode("utf-16-le") + b"\x00\x00"
    return struct.pack("<I", len(units)) + units


def payload(vt, value):
    if vt == VT_BSTR:
        return string_payload(value)
    if vt == VT_VARIANT:
        inner_vt, inner = value
        return record(inner_vt, inner)
    return struct.pack(FIXED[vt], value)


def record(vt, value):
    """One value record: the type code, then the payload (arrays: header, then the elements in storage order)."""
    out = struct.pack("<H", vt)
    if not vt & VT_ARRAY:
        return out + payload(vt, value)
    bounds, items = value
    out += struct.pack("<H", len(bounds))
    for lower, count in bounds:
        out += struct.pack("<iI", lower, count)
    base = vt & ~VT_ARRAY
    return out + b"".join(payload(base, item) for item in items)


def setting_record(name, path, display, vt, value):
    return VERSION + record(VT_BSTR, path) + record(VT_BSTR, display) + record(vt, value) + record(VT_BSTR, name)


def profile_record(name, category, default):
    return VERSION + record(VT_BSTR, name) + record(VT_BSTR, category) + record(VT_BOOL, 0xFFFF if default else 0)


class Dump:
    def __init__(self):
        self.lines = []

    def storage(self, path, clsid):
        self.lines.append(f"storage\t{path}\t{clsid}")

    def stream(self, path, data):
        self.lines.append(f"stream\t{path}\t{len(data)}\t{data.hex()}")

    def text(self):
        return "\n".join(self.lines) + "\n"


def add_setting(dump, at, s):
    dump.storage(at, INDEXED if "elements" in s else SETTING)
    dump.stream(f"{at}/Contents", setting_record(s["name"], s["path"], s.get("stored_display", ""), s["vt"], s["value"]))
    if "elements" in s:
        dump.storage(f"{at}/Objects", NULL_CLASS)
        for i, e in enumerate(s["elements"]):
            add_setting(dump, f"{at}/Objects/Object{i}", e)


def add_profile_body(dump, at, p):
    prefix = "" if at == "/" else at
    dump.stream(f"{prefix}/Contents", profile_record(p["name"], p["category"], p["default"]))
    dump.storage(f"{prefix}/Objects", NULL_CLASS)
    for i, s in enumerate(p["settings"]):
        add_setting(dump, f"{prefix}/Objects/Object{i}", s)


def dump_of(root_class, profiles):
    """A list or active-profiles root holding the profiles, or a profile root holding the one profile."""
    dump = Dump()
    dump.storage("/", root_class)
    if root_class == PROFILE:
        add_profile_body(dump, "/", profiles[0])
        return dump.text()
    dump.stream("/Contents", VERSION)
    dump.storage("/Objects", NULL_CLASS)
    for i, p in enumerate(profiles):
        dump.storage(f"/Objects/Object{i}", PROFILE)
        add_profile_body(dump, f"/Objects/Object{i}", p)
    return dump.text()
