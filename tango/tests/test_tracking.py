# Change tracking through the component's active profiles: another Tango client writes and the
# profile raises ProfileValueChange, heard through Tango change events where the device sends
# them and through the host's polling where it does not; a device that stops fails its settings
# within the timeout while the others apply.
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
