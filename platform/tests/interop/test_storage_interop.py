"""Compound files written by oletool make-storage are read back identically by independent
readers (olefile, libgsf's gsf tool), in both sector sizes; files gsf writes are read by us."""
import os
import re
import subprocess

import olefile
import pytest

OLETOOL = os.environ["OLETOOL"]


def pattern(n, seed):
    x = seed * 2654435761 + 1
    out = bytearray(n)
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def big_pattern(n, seed):
    block = pattern(4099, seed)
    return (block * (n // len(block) + 1))[:n]


# Each tree: list of (kind, path, value) with value = class id text or bytes, in dump order.
def tree_shapes():
    c1 = "{8DBC2E38-9A5D-4E17-A6ED-EE89BD247699}"
    c0 = "{00000000-0000-0000-0000-000000000000}"
    return [
        ("storage", "/", "{1523A795-4984-4E5B-8570-001A9588F2B7}"),
        ("storage", "/Empty", c0),
        ("storage", "/Ω-Daten", c1),
        ("stream", "/Ω-Daten/名前", b"unicode names"),
        ("storage", "/Deep", c1),
        ("storage", "/Deep/Level", c0),
        ("stream", "/Deep/Level/Café über", pattern(100, 9)),
        ("stream", "/Zero", b""),
        ("stream", "/Small", pattern(4095, 1)),
        ("stream", "/Cutoff", pattern(4096, 2)),
        ("stream", "/One MiB", big_pattern(1 << 20, 3)),
    ]


def tree_siblings(count=3000):
    c = "{C3E60DB7-46EF-4633-969D-BBCA6796AE1F}"
    items = [("storage", "/", "{00000000-0000-0000-0000-000000000000}"), ("storage", "/Items", "{00000000-0000-0000-0000-000000000000}")]
    names = sorted((f"Object{i}" for i in range(count)), key=lambda s: (len(s), s.upper()))
    for n in names:
        items.append(("storage", f"/Items/{n}", c))
        items.append(("stream", f"/Items/{n}/Contents", n.encode() * 3))
    return items


def tree_difat():
    # More than 109 FAT sectors in 512-byte sectors: over 7 MiB of data.
    return [("storage", "/", "{00000000-0000-0000-0000-000000000000}"), ("stream", "/Large", big_pattern(8 << 20, 5))]


def dump_text(items):
    lines = []
    for kind, path, value in items:
        if kind == "storage":
            lines.append(f"storage\t{path}\t{value}\n")
        else:
            lines.append(f"stream\t{path}\t{len(value)}\t{value.hex()}\n")
    return "".join(lines)


def canonical_order(items):
    """Orders items as dump-storage prints them: depth first, siblings by (length, upper-case)."""
    by_parent = {}
    for it in items[1:]:
        parent = it[1].rsplit("/", 1)[0] or "/"
        by_parent.setdefault(parent, []).append(it)
    out = [items[0]]
    stack = [iter(sorted(by_parent.get("/", []), key=lambda i: (len(i[1].rsplit("/", 1)[1]), i[1].rsplit("/", 1)[1].upper())))]
    while stack:
        it = next(stack[-1], None)
        if it is None:
            stack.pop()
            continue
        out.append(it)
        if it[0] == "storage":
            kids = by_parent.get(it[1], [])
            stack.append(iter(sorted(kids, key=lambda i: (len(i[1].rsplit("/", 1)[1]), i[1].rsplit("/", 1)[1].upper()))))
    return out


TREES = {"shapes": tree_shapes, "siblings": tree_siblings, "difat": tree_difat}


def write_file(tmp_path, tree, sector):
    items = canonical_order(TREES[tree]())
    dump = tmp_path / f"{tree}.tsv"
    dump.write_text(dump_text(items), encoding="utf-8")
    out = tmp_path / f"{tree}-{sector}.cfb"
    subprocess.run([OLETOOL, "make-storage", str(dump), str(out), "--sector", str(sector)], check=True)
    return items, dump, out


CASES = [(t, s) for t in ("shapes", "siblings") for s in (512, 4096)] + [("difat", 512)]


@pytest.mark.parametrize("tree,sector", CASES)
def test_olefile_reads_what_we_write(tmp_path, tree, sector):
    items, _, path = write_file(tmp_path, tree, sector)
    # Strict: olefile raises on anything it considers incorrect, not only on fatal damage.
    ole = olefile.OleFileIO(str(path), raise_defects=olefile.DEFECT_INCORRECT)
    try:
        assert ole.sectorsize == sector
        expected_paths = {tuple(p.split("/")[1:]) for _, p, _ in items[1:]}
        assert {tuple(p) for p in ole.listdir(streams=True, storages=True)} == expected_paths
        assert ole.root.clsid == items[0][2].strip("{}").upper().replace("00000000-0000-0000-0000-000000000000", "")
        for kind, p, value in items[1:]:
            rel = p[1:]
            if kind == "stream":
                assert ole.get_size(rel) == len(value), p
                assert ole.openstream(rel).read() == value, p
            else:
                assert ole.get_type(rel) == olefile.STGTY_STORAGE, p
                want = value.strip("{}").upper()
                assert ole.getclsid(rel) == ("" if want == "00000000-0000-0000-0000-000000000000" else want), p
    finally:
        ole.close()


GSF_LINE = re.compile(r"^([fd])\s+(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)?\s*(\d+) (.*)$")


@pytest.mark.parametrize("tree,sector", CASES)
def test_gsf_reads_what_we_write(tmp_path, tree, sector):
    items, _, path = write_file(tmp_path, tree, sector)
    listing = subprocess.run(["gsf", "list", str(path)], check=True, capture_output=True).stdout.decode("utf-8")
    seen = {}
    for line in listing.splitlines()[1:]:
        m = GSF_LINE.match(line)
        assert m, line
        seen[m.group(3)] = (m.group(1), int(m.group(2)))
    seen.pop("*root*", None)
    parents = {p.rsplit("/", 1)[0] for _, p, _ in items[1:]}
    # gsf lists a storage without children as a file of size 0 (it does so for files of any origin).
    expected = {p[1:]: ("f", len(v)) if k == "stream" else (("d" if p in parents else "f"), 0) for k, p, v in items[1:]}
    assert seen == expected
    streams = [(p[1:], v) for k, p, v in items[1:] if k == "stream"]
    # gsf cat prints the members one after the other.
    out = subprocess.run(["gsf", "cat", str(path)] + [p for p, _ in streams], check=True, capture_output=True).stdout
    assert out == b"".join(v for _, v in streams)


def test_we_read_what_gsf_writes(tmp_path):
    src = tmp_path / "tree"
    (src / "Sub" / "Inner").mkdir(parents=True)
    files = {"Small": pattern(100, 1), "Sub/Big": pattern(10000, 2), "Sub/Inner/Empty": b"", "Sub/Inner/Cutoff": pattern(4096, 3)}
    for rel, data in files.items():
        (src / rel).write_bytes(data)
    out = tmp_path / "gsf.cfb"
    subprocess.run(["gsf", "createole", str(out), "Small", "Sub"], cwd=src, check=True)
    dump = subprocess.run([OLETOOL, "dump-storage", str(out)], check=True, capture_output=True).stdout.decode()
    got = {}
    for line in dump.splitlines():
        f = line.split("\t")
        if f[0] == "stream":
            assert int(f[2]) * 2 == len(f[3])
            got[f[1][1:]] = bytes.fromhex(f[3])
    assert got == files


@pytest.mark.parametrize("tree,sector", CASES)
def test_dump_of_what_we_write_is_its_source(tmp_path, tree, sector):
    _, dump, path = write_file(tmp_path, tree, sector)
    out = subprocess.run([OLETOOL, "dump-storage", str(path)], check=True, capture_output=True).stdout
    assert out == dump.read_bytes()
