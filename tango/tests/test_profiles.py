# The component's profiles over Tango devices, driven from Python through vsauto exactly as on
# the simulated host: a profile captured from the devices, applied, read back, and made active,
# whose sinks hear ProfileValueChange when another Tango client writes a watched attribute.
import vsauto

import tango_servers
from conftest import device_path, wait_for

PROFILE_PROGID = "Vostra.Korrin.Acquire.Profile"
ACTIVE_PROGID = "Vostra.Korrin.Acquire.Profiles.Active"


def new_profile(name, category, paths):
    profile = vsauto.Dispatch(PROFILE_PROGID)
    profile.Name, profile.Category = name, category
    for setting_name, path in paths.items():
        profile.AddNew(setting_name, path)
    return profile


def test_a_profile_captures_applies_and_reads_back_tango_attributes(tangotest, setting):
    url = tangotest.url()
    tango_servers.other_client(url, ("write", "double_scalar", 1.25), ("write", "long_scalar", 5),
                               ("write", "string_scalar", "before"), ("write", "double_spectrum", [1.0, 2.0]))
    names = ["double_scalar", "long_scalar", "string_scalar", "double_spectrum"]
    profile = new_profile("Beam", "optics", {n: device_path(url, n) for n in names})
    # Made from what the device holds now.
    assert [profile.Value(n) for n in names] == [1.25, 5, "before", [1.0, 2.0]]

    profile.Value["double_scalar"] = 7.5
    profile.Value["long_scalar"] = -42
    profile.Value["string_scalar"] = "after"
    profile.Value["double_spectrum"] = [3.5, 4.5, 5.5]
    assert profile.IsModified
    profile.Apply()
    assert tango_servers.other_client(url, *[("read", n) for n in names]) == [7.5, -42, "after", [3.5, 4.5, 5.5]]

    # Another client changes the device; the profile reads the device's values again.
    tango_servers.other_client(url, ("write", "long_scalar", 9))
    assert profile.Item("long_scalar").CurrentValue == 9
    profile.Retrieve()
    assert [profile.Value(n) for n in names] == [7.5, 9, "after", [3.5, 4.5, 5.5]]

    # A single setting over the same device, not in any profile, sees the same value.
    setting.Path = device_path(url, "long_scalar")
    setting.Retrieve()
    assert setting.Value == 9


class ActiveEvents:
    def __init__(self):
        self.calls = []

    def ProfileChange(self, category, profile):
        self.calls.append(("ProfileChange", category, profile.Name))

    def BeforeProfileApply(self, category, profile):
        self.calls.append(("BeforeProfileApply", category, profile.Name))

    def ProfileValueChange(self, category, profile, setting):
        self.calls.append(("ProfileValueChange", category, profile.Name, setting.Name, setting.CurrentValue))

    def value_changes(self):
        return [c[3:] for c in self.calls if c[0] == "ProfileValueChange"]


def test_an_active_profile_hears_another_clients_writes(tangotest, own, root):
    # double_scalar of TangoTest sends no change events (the host polls it); Voltage of our own
    # device server pushes them. Both reach the active profile's sinks alike.
    test_url, own_url = tangotest.url(), own.url("test/vs/1")
    profile = new_profile("Watched", "optics", {"double": device_path(test_url, "double_scalar"),
                                               "voltage": device_path(own_url, "Voltage")})
    profile.Value["double"] = 2.5
    profile.Value["voltage"] = 11.0
    active = vsauto.Dispatch(ACTIVE_PROGID)
    events = ActiveEvents()
    with vsauto.connect(active, events):
        active.AutoApply = True
        active.Add(profile)  # made active: applied, then watched
        assert events.calls == [("BeforeProfileApply", "optics", "Watched"), ("ProfileChange", "optics", "Watched")]
        assert tango_servers.other_client(test_url, ("read", "double_scalar")) == [2.5]
        # Nothing is heard while nobody else writes.
        root.ApplyPendingChanges()
        assert events.value_changes() == []

        tango_servers.other_client(test_url, ("write", "double_scalar", 6.75))
        assert wait_for(root, lambda: len(events.value_changes()) >= 1)
        tango_servers.other_client(own_url, ("write", "Voltage", 17.5))
        assert wait_for(root, lambda: len(events.value_changes()) >= 2)
        assert events.value_changes() == [("double", 6.75), ("voltage", 17.5)]
        assert all(c[1:3] == ("optics", "Watched") for c in events.calls)
    active.Remove(profile)
