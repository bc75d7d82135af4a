# Change tracking through the component's active profiles: another Tango client writes and the
# profile raises ProfileValueChange, heard through Tango change events where the device sends
# them and through the host's polling where it does not; a device that stops fails its settings
# within the timeout while the others apply, also in a process that started Tango before the host.
import json
import select
import subprocess
import sys

import vsauto

import tango_servers
from conftest import device_path, says_timeout, wait_for


class ActiveEvents:
    def __init__(self):
        self.changed = []

    def ProfileValueChange(self, category, profile, setting):
        self.changed.append(setting.Name)


def test_an_active_profile_hears_another_client_through_events_and_polling(own_private, tangotest, root):
    url = own_private.url()
    profile = vsauto.Dispatch("Vostra.Korrin.Acquire.Profile")
    profile.Name = "Watched"
    profile.AddNew("Voltage", device_path(url, "Voltage"))  # the device pushes change events
    profile.AddNew("Current", device_path(url, "Current"))  # no events: polled
    profile.AddNew("Mode", f"Devices('{url}').Attributes('Mode')")  # a parameter: its own events
    profile.AddNew("Double", device_path(tangotest.url(), "double_scalar"))  # TangoTest sends none
    profile.Retrieve()
    active = vsauto.Dispatch("Vostra.Korrin.Acquire.Profiles.Active")
    active.AutoApply = True  # profiles are taken in (and applied) only then
    events = ActiveEvents()
    with vsauto.connect(active, events):
        active.Add(profile)
        for name, server, attribute, value in [("Voltage", own_private, "Voltage", 21.0), ("Current", own_private, "Current", 3.0),
                                               ("Mode", own_private, "Mode", 2), ("Double", tangotest, "double_scalar", 9.5)]:
            tango_servers.other_client(server.url(), ("write", attribute, value))
            assert wait_for(root, lambda: name in events.changed), name
            assert profile.Item(name).CurrentValue == value
        active.Remove(profile)


def test_a_stopped_device_fails_its_settings_within_the_timeout_while_the_others_apply(own_private, tangotest, root):
    profile = vsauto.Dispatch("Vostra.Korrin.Acquire.Profile")
    stopped = [profile.AddNew(f"V{i}", device_path(own_private.url(), attribute)) for i, attribute in enumerate(["Voltage", "Current", "Mode"])]
    running = [profile.AddNew("D", device_path(tangotest.url(), "double_scalar")),
               profile.AddNew("L", device_path(tangotest.url(), "long_scalar"))]
    profile.Retrieve()
    for s, value in zip(stopped + running, [5.0, 1.5, 1, 4.25, 77]):
        s.Value = value
    own_private.pause()
    try:
        failures = {}
        for s in stopped + running:
            try:
                s.Apply()
            except vsauto.ComError as e:
                failures[s.Name] = e
        assert sorted(failures) == ["V0", "V1", "V2"]
        assert all(says_timeout(e) and e.source == own_private.url() for e in failures.values())
        assert tango_servers.other_client(tangotest.url(), ("read", "double_scalar"), ("read", "long_scalar")) == [4.25, 77]
    finally:
        own_private.resume()


def test_a_process_that_started_tango_before_the_host_still_fails_a_stopped_device_within_the_timeout(own_private):
    # The ORB is then started without per-thread deadlines: the host falls back on the proxy's
    # own timeout (the host's, not the client library's default: the 2.5 s write fails), and asks
    # and awaits the calls of a device that failed one.
    script = (
        "import json, sys, time, tango, vsauto\n"
        "url = sys.argv[1]\n"
        "tango.DeviceProxy(url).ping()\n"
        "device = vsauto.Dispatch('VsTangoHost.Root').Devices(url)\n"
        "device.Voltage = 4.0\n"
        "failed = []\n"
        "try:\n"
        "    device.Slow = 2.0\n"
        "except vsauto.ComError as e:\n"
        "    failed.append(e.description)\n"
        "print('ready', flush=True)\n"
        "sys.stdin.readline()\n"
        "for value in (5.0, 6.0):\n"
        "    try:\n"
        "        device.Voltage = value\n"
        "    except vsauto.ComError as e:\n"
        "        failed.append(e.description)\n"
        "print(json.dumps(failed), flush=True)\n"
        "sys.stdin.readline()\n"
        "deadline = time.monotonic() + 30\n"
        "while True:\n"
        "    try:\n"
        "        device.Voltage = 7.0\n"
        "        break\n"
        "    except vsauto.ComError:\n"
        "        if time.monotonic() > deadline: raise\n"
        "        time.sleep(0.1)\n"
        "print(json.dumps(device.Voltage), flush=True)\n"
    )
    child = subprocess.Popen([sys.executable, "-c", script, own_private.url()], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    try:
        assert _line(child).strip() == "ready"
        own_private.pause()
        child.stdin.write("go\n")
        child.stdin.flush()
        failed = json.loads(_line(child))
        own_private.resume()
        child.stdin.write("go\n")
        child.stdin.flush()
        assert len(failed) == 3 and all("CallTimedout" in f or "API_DeviceTimedOut" in f for f in failed), failed
        assert json.loads(_line(child)) == 7.0
        assert child.wait(timeout=60) == 0
    finally:
        child.kill()
        child.wait()


def _line(child, limit=60):
    """The child's next line, waited for at most `limit` seconds (a hung call fails the test)."""
    ready, _, _ = select.select([child.stdout], [], [], limit)
    assert ready, "no answer from the child process"
    return child.stdout.readline()
