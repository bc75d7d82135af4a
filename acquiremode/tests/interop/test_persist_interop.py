"""A profile list stored by the component, read by an independent reader (olefile): the
storage layout of the collections, each element's class identifier, and every property record
decoded here from its bytes, without the component's own reader."""
import os
import struct
import subprocess

import olefile
import pytest

WRITER = os.environ["PERSIST_WRITER"]

LIST = "1523A795-4984-4E5B-8570-001A9588F2B7"
PROFILE = "C3E60DB7-46EF-4633-969D-BBCA6796AE1F"
SETTING = "8DBC2E38-9A5D-4E17-A6ED-EE89BD247699"

# What the writer stores: two profiles of two settings each.
EXPECTED = [
    (("Confocal", "Imaging", True), [("Gain", 12), ("Exposure", 20.5)]),
    (("Park", "Stage", False), [("X", "left"), ("Cooling", True)]),
]


def read_value(data, pos):
    vt, = struct.unpack_from("<H", data, pos)
    pos += 2
    if vt == 8:
        n, = struct.unpack_from("<I", data, pos)
        pos += 4
        if n == 0:
            return None, pos
        assert n % 2 == 0 and data[pos + n - 2:pos + n] == b"\0\0"
        return data[pos:pos + n - 2].decode("utf-16-le"), pos + n
    if vt == 3:
        return struct.unpack_from("<i", data, pos)[0], pos + 4
    if vt == 5:
        return struct.unpack_from("<d", data, pos)[0], pos + 8
    if vt == 11:
        v, = struct.unpack_from("<H", data, pos)
        assert v in (0, 0xFFFF)
        return v == 0xFFFF, pos + 2
    raise AssertionError(f"type {vt} not expected here")


def read_record(data, count):
    version, = struct.unpack_from("<I", data, 0)
    assert version == 0x300
    pos, values = 4, []
    for _ in range(count):
        v, pos = read_value(data, pos)
        values.append(v)
    assert pos == len(data), "nothing follows the last value record"
    return values


@pytest.fixture(scope="module")
def stored(tmp_path_factory):
    path = tmp_path_factory.mktemp("persist") / "profiles.stg"
    env = dict(os.environ, VS_PERSIST_INTEROP_FILE=str(path))
    subprocess.run([WRITER, "--gtest_filter=ProfileListFile.*"], check=True, env=env, stdout=subprocess.DEVNULL)
    with olefile.OleFileIO(str(path)) as ole:
        yield ole


def test_layout_and_classes(stored):
    assert stored.root.clsid == LIST
    assert stored.openstream("Contents").read() == b"\x00\x03\x00\x00"
    for p, (_, settings) in enumerate(EXPECTED):
        assert stored.getclsid(["Objects", f"Object{p}"]) == PROFILE
        for s in range(len(settings)):
            assert stored.getclsid(["Objects", f"Object{p}", "Objects", f"Object{s}"]) == SETTING
        assert not stored.exists(f"Objects/Object{p}/Objects/Object{len(settings)}")
    assert not stored.exists(f"Objects/Object{len(EXPECTED)}")
    for entry in stored.listdir(streams=True, storages=False):
        assert entry[-1] == "Contents"


def test_records(stored):
    for p, ((name, category, default), settings) in enumerate(EXPECTED):
        base = f"Objects/Object{p}"
        assert read_record(stored.openstream(f"{base}/Contents").read(), 3) == [name, category, default]
        for s, (setting_name, value) in enumerate(settings):
            path, display, stored_value, stored_name = read_record(
                stored.openstream(f"{base}/Objects/Object{s}/Contents").read(), 4)
            assert path is None  # unbound settings: no path was ever set
            assert stored_value == value and type(stored_value) is type(value)
            assert stored_name == setting_name
