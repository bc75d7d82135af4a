# The component's setting scripted from Python against the simulated host.
import pytest
import vsauto
import vsauto_testing

from conftest import SETTING_PROGID


def test_bind_by_path_apply_and_read_back(host, setting):
    setting.Path = "Camera.Gain"
    assert setting.Path == "Camera.Gain" and setting.Object.Gain == host.Camera.Gain
    setting.Value = "3.7"  # kept as given, rounded by the host when applied
    assert setting.DisplayString == "3.7"
    setting.Apply()
    assert host.Camera.Gain == 4
    vsauto_testing.hardware_set("Camera.Gain", 21.0)
    assert setting.CurrentValue == 21 and setting.Value == "3.7"
    setting.Retrieve()
    assert setting.Value == 21 and setting.DisplayString == "21"


def test_settings_bound_to_other_kinds_of_path(host, setting):
    cases = [("Camera.Exposure", 0.25, "0.25"), ("Camera.Cooling", True, "True"), ("Lasers(2).Power", 40.0, "40"),
             ("Camera.Binning", 4, "vsBinning4x4")]
    for path, value, shown in cases:
        setting.Path = path
        setting.Value = value
        setting.Apply()
        setting.Retrieve()
        assert (setting.Value, setting.DisplayString) == (value, shown), path


@pytest.mark.parametrize("progid", [SETTING_PROGID, "Vostra.Korrin.Acquire.Setting"])
def test_the_setting_is_created_through_the_components_registration(progid):
    setting = vsauto.Dispatch(progid)
    assert repr(setting) == "<vsauto.Object IAcquireSetting>"
    assert setting.Path == "" and setting.Object is None


def test_an_indexed_setting_is_a_collection_of_the_component(host):
    indexed = vsauto.Dispatch("Vostra.Korrin.Acquire.Setting.Indexed")
    indexed.Path = "Camera.Gains"  # its elements come only from loading a stored profile
    assert repr(indexed) == "<vsauto.Object IIndexedAcquireSetting>"
    assert list(indexed) == [] and len(indexed) == 0
    with pytest.raises(vsauto.ComError) as e:
        indexed["Gain 1"]
    assert (e.value.description, e.value.source) == ("No such item present", "Vostra.Korrin.Acquire.Setting.Indexed.1")
