# Objects used by name: creation, properties, indexed properties, default members,
# collections, methods with named, optional and by-reference arguments.
import sys
import threading
import weakref

import pytest
import vsauto
import vsauto_testing

from conftest import HOST_PROGID


@pytest.mark.parametrize("name", [HOST_PROGID, "{50365DE1-1351-4490-A882-106999DC3067}",
                                  "{50365de1-1351-4490-a882-106999dc3067}"])
def test_created_by_progid_or_class_identifier(name):
    root = vsauto.Dispatch(name)
    assert root.Name == "Simulated instrument"
    assert repr(root) == "<vsauto.Object IVsInstrument>"


@pytest.mark.parametrize("name, hresult", [
    ("No.Such.ProgID", 0x800401F3),                          # CO_E_CLASSSTRING
    ("{00000000-1111-2222-3333-444444444444}", 0x80040154),  # REGDB_E_CLASSNOTREG
    ("", 0x800401F3),
])
def test_unknown_classes_raise_com_error(name, hresult):
    with pytest.raises(vsauto.ComError) as e:
        vsauto.Dispatch(name)
    assert e.value.hresult == hresult


def test_properties_read_and_written_by_name_in_any_case(host):
    camera = host.Camera
    cases = [("Gain", 250), ("Exposure", 0.5), ("Name", "Left camera"), ("Cooling", True), ("Binning", 4)]
    for name, value in cases:
        setattr(camera, name, value)
        assert getattr(camera, name) == value
        assert type(getattr(camera, name)) is type(value)
    assert camera.gain == camera.GAIN == 250


def test_unknown_member_is_an_attribute_error(host):
    with pytest.raises(AttributeError, match="NoSuchThing"):
        host.Camera.NoSuchThing
    assert not hasattr(host.Camera, "NoSuchThing")
    with pytest.raises(AttributeError):
        host.Camera.NoSuchThing = 1
    with pytest.raises(TypeError):
        del host.Camera.Gain


def test_indexed_properties_by_call_subscript_and_set_form(host):
    assert host.Channel("Red") == 50
    host.set_Channel("Red", 42)
    assert host.Channel("Red") == 42
    host.Channel["Green"] = 7
    assert host.Channel["Green"] == 7
    assert host.Camera.Gains(2) != 33
    host.Camera.set_Gains(2, 33)
    assert host.Camera.Gains[2] == 33
    assert repr(host.set_Channel) == "<vsauto member set_Channel>"
    with pytest.raises(TypeError):
        host.set_Channel()  # no value given


def test_default_member_item_and_count(host):
    lasers = host.Lasers
    assert len(lasers) == 3
    assert lasers(1).Name == lasers[1].Name == lasers.Item(1).Name == "Laser 405"
    assert lasers[2].Wavelength == 488
    lasers[2].Power = 12.5
    assert host.Lasers("Laser 488").Power == 12.5
    assert host.Laser(2).Power == 12.5  # an object property that needs its index


def test_objects_compare_by_identity(probe):
    a, b = vsauto.Dispatch(HOST_PROGID), vsauto.Dispatch(HOST_PROGID)
    assert a != b  # two roots over the same instrument
    again = probe.Echo(a)  # a second wrapper over the same object
    assert again is not a and again == a and hash(again) == hash(a)
    assert a != 1 and bool(a)


def test_iteration_through_new_enum(probe):
    for item in ["first", 2, 3.5, None]:
        probe.Add(item)
    assert list(probe) == ["first", 2, 3.5, None]
    assert [x for x in probe] == list(probe)  # each loop gets a fresh enumerator
    assert len(probe) == 4 and probe[1] == "first" and probe(3) == 3.5


def test_iterating_an_object_without_new_enum_is_a_type_error(host):
    with pytest.raises(TypeError, match="_NewEnum"):
        iter(host.Lasers)
    with pytest.raises(TypeError, match="Count"):
        len(host.Camera)


def test_named_and_optional_arguments(probe):
    cases = [((1,), {}, 111), ((1, 2), {}, 103), ((1, 2, 3), {}, 6), ((1,), {"C": 5}, 16),
             ((), {"A": 1, "B": 2, "C": 3}, 6), ((1,), {"c": 0, "b": 0}, 1), ((1, vsauto.Missing, 2), {}, 13)]
    for args, kwargs, expected in cases:
        assert probe.Sum(*args, **kwargs) == expected, (args, kwargs)
    with pytest.raises(TypeError, match="unexpected keyword argument 'D'"):
        probe.Sum(1, D=2)


def test_by_reference_outputs_come_back_as_a_tuple(host, probe):
    assert probe.Divide(17, 5) == (3, 2)  # result, then the [out] argument
    assert probe.Swap("left", [1, 2]) == ([1, 2], "left")  # [in, out] both ways, no result
    assert probe.Swap(1) == (None, 1)  # an output not given goes in empty
    recorder = host.Application.Recorder
    first, = recorder.NewVariableNumber(3)
    assert recorder.NewVariableNumber(1) == (first + 3,)


def test_methods_and_properties_without_arguments(host, setting):
    setting.Path = "Camera.Gain"
    clone = setting.Clone()  # a method, even with no arguments
    assert clone.Path == "Camera.Gain" and clone != setting
    assert repr(setting.Apply) == "<vsauto member Apply>"


def test_python_reference_counts_are_unchanged_by_calls(host, probe):
    camera, text = host.Camera, "some text"
    before = sys.getrefcount(camera), sys.getrefcount(text), sys.getrefcount(probe)
    for _ in range(50):
        probe.Echo(camera), probe.Echo([text, camera]), probe.Sum(1, B=2), camera.Gain, host.Channel("Red")
        probe.Swap(text, camera)
    assert (sys.getrefcount(camera), sys.getrefcount(text), sys.getrefcount(probe)) == before
    result = weakref.ref(probe.Echo(camera))
    assert result() is None  # a returned wrapper belongs to the caller alone


def test_other_threads_run_while_a_call_waits_in_the_object(probe):
    # The call blocks until another Python thread signals it: that thread can only run if the
    # call let the interpreter lock go.
    signaller = threading.Thread(target=probe.Signal)
    timer = threading.Timer(0.05, signaller.start)
    timer.start()
    assert probe.WaitForSignal(10000) is True
    signaller.join()
    timer.join()


@pytest.mark.parametrize("call", [
    lambda: vsauto.Dispatch("VsRecorder.Instrument\0ignored"),
    lambda: vsauto.register("libVsRecorder.so\0ignored"),
    lambda: vsauto.unregister("libVsRecorder.so\0ignored"),
])
def test_a_name_with_an_embedded_nul_is_refused_not_cut_short(call):
    with pytest.raises(ValueError, match="NUL"):
        call()
