# Scenarios of the vsauto module, run by /usr/bin/python3 with the build folder on PYTHONPATH.
# The process gets a registry file of its own, the simulated host and the component registered
# into it through vsauto.register, and the script probe served in-process.
import gc
import os
import shutil
import tempfile

import pytest

_registry_dir = tempfile.mkdtemp(prefix="vsauto_registry_")
os.environ["VS_REGISTRY"] = os.path.join(_registry_dir, "registry.db")
os.environ["VS_INSTRUMENT"] = ""  # the simulated host keeps its state in the process, never in the user's file

import vsauto  # noqa: E402  (after VS_REGISTRY is set)
import vsauto_testing  # noqa: E402

HOST_LIBRARY = "libVsRecorder.so"
COMPONENT_LIBRARY = "libVsAcquireMode.so"
HOST_PROGID = "VsRecorder.Instrument"
SETTING_PROGID = "Vostra.Korrin.Acquire.Setting.1"


@pytest.fixture(scope="session", autouse=True)
def served_classes():
    vsauto.register(HOST_LIBRARY)
    vsauto.register(COMPONENT_LIBRARY)
    cookie = vsauto_testing.serve_probe()
    # Objects that live for the process once made (the host's application object and instrument,
    # type libraries) are made here, before any test counts live objects.
    root = vsauto.Dispatch(HOST_PROGID)
    _ = root.Camera.Gain, root.Application.Recorder, root.Parameters("Voltage").Value, root.Lasers(1).Power
    setting = vsauto.Dispatch(SETTING_PROGID)
    setting.Path = "Camera.Gain"
    vsauto.Dispatch("Vostra.Korrin.Acquire.Setting.Indexed")  # the component keeps each class object it made
    probe = vsauto.Dispatch(vsauto_testing.PROBE_CLSID)
    with vsauto.connect(probe, object.__new__(type("Warm", (), {}))):
        probe.Fire("warm", 0)
    del root, setting, probe
    gc.collect()
    yield
    vsauto_testing.revoke(cookie)
    shutil.rmtree(_registry_dir, ignore_errors=True)


@pytest.fixture(autouse=True)
def no_leaked_objects(request, served_classes):
    """Every test gives back every object it made: the platform's live-object count returns."""
    gc.collect()
    before = vsauto_testing.live_objects()
    yield
    # The other fixtures are torn down by now; pytest still holds their values for the test.
    request.node.funcargs.clear()
    gc.collect()
    assert vsauto_testing.live_objects() == before


@pytest.fixture
def host():
    vsauto_testing.reset_instrument()
    yield vsauto.Dispatch(HOST_PROGID)
    vsauto_testing.reset_instrument()


@pytest.fixture
def probe():
    return vsauto.Dispatch(vsauto_testing.PROBE_CLSID)


@pytest.fixture
def setting(host):
    return vsauto.Dispatch(SETTING_PROGID)
