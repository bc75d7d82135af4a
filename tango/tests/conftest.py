# The Tango host's scenarios: /usr/bin/python3 with the build folder on PYTHONPATH. The process
# gets a registry file of its own with the Tango host and the component registered into it, and
# short Tango timings (a 1 s call timeout, a 200 ms polling period) so that failures come quickly.
import os
import select
import shutil
import tempfile
import time

import pytest

_registry_dir = tempfile.mkdtemp(prefix="vstango_registry_")
os.environ["VS_REGISTRY"] = os.path.join(_registry_dir, "registry.db")
os.environ["VS_TANGO_TIMEOUT_MS"] = "1000"
os.environ["VS_TANGO_POLL_MS"] = "200"

import vsauto  # noqa: E402  (after VS_REGISTRY is set)

import tango_servers  # noqa: E402

SETTING_PROGID = "Vostra.Korrin.Acquire.Setting"
WAIT_LIMIT = 30  # seconds: the bound of every wait for a change; never a measure of speed


@pytest.fixture(scope="session", autouse=True)
def registered():
    vsauto.register("libVsTangoHost.so")
    vsauto.register("libVsAcquireMode.so")
    yield
    shutil.rmtree(_registry_dir, ignore_errors=True)


@pytest.fixture(scope="session")
def tangotest():
    server = tango_servers.tango_test().start()
    yield server
    server.stop()


@pytest.fixture(scope="session")
def own():
    server = tango_servers.own_server().start()
    yield server
    server.stop()


@pytest.fixture
def own_private():
    """A device server of the test's own, for tests that stop or restart it."""
    server = tango_servers.own_server().start()
    yield server
    server.stop()


@pytest.fixture
def root():
    return vsauto.Dispatch("VsTangoHost.Root")


@pytest.fixture
def setting():
    return vsauto.Dispatch(SETTING_PROGID)


def device_path(url, attribute):
    return f"Devices('{url}').{attribute}"


def wait_for(root, condition, limit=WAIT_LIMIT):
    """Takes the host's pending changes on this thread until `condition()` holds; False at the limit."""
    deadline = time.monotonic() + limit
    handle = root.ChangeHandle
    while not condition():
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        select.select([handle], [], [], min(left, 0.5))
        root.ApplyPendingChanges()
    return True


def says_timeout(error):
    """A failure in the words of a device that did not answer in time."""
    return "CallTimedout" in error.description or "API_DeviceTimedOut" in error.description
