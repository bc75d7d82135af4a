# Registration of the Tango host beside the simulated host, in a registry of the test's own: one
# host serves the root class per registry, the one registered last, and unregistering a host
# removes the root class only while it names that host (its own ProgIDs go in any case).
import json
import subprocess
import sys

import vsauto

ROOT_CLASS = "{50365DE1-1351-4490-A882-106999DC3067}"
TANGO, SIMULATED = "libVsTangoHost.so", "libVsRecorder.so"


def registered():
    """What a fresh process finds in the registry (the process that registers keeps the class
    objects it made): the Name of the root object, or None, and whether each host's ProgID gives an
    object (a ProgID names the root class, whichever host serves it)."""
    script = (
        "import json, vsauto\n"
        "def made(name):\n"
        "    try:\n"
        "        return vsauto.Dispatch(name)\n"
        "    except vsauto.ComError:\n"
        "        return None\n"
        "root = made(%r)\n"
        "print(json.dumps([root.Name if root else None, bool(made('VsTangoHost.Root')), bool(made('VsRecorder.Instrument'))]))\n"
    ) % ROOT_CLASS
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return tuple(json.loads(result.stdout))


def test_the_last_registered_host_serves_and_unregistering_leaves_the_class_to_the_host_that_serves_it(tmp_path, monkeypatch):
    monkeypatch.setenv("VS_REGISTRY", str(tmp_path / "hosts.db"))
    vsauto.register(SIMULATED)
    vsauto.register(TANGO)
    assert registered() == ("Tango", True, True)

    # The simulated host no longer serves the class: unregistering it takes its names only.
    vsauto.unregister(SIMULATED)
    assert registered() == ("Tango", True, False)

    # Taken back by the simulated host; unregistering the Tango host leaves it there.
    vsauto.register(SIMULATED)
    assert registered() == ("Simulated instrument", True, True)
    vsauto.unregister(TANGO)
    assert registered() == ("Simulated instrument", False, True)

    # The host that serves the class takes it with it.
    vsauto.register(TANGO)
    vsauto.unregister(TANGO)
    assert registered() == (None, False, False)
