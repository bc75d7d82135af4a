# Failures reach Python as vsauto.ComError with the code, the object's own message and source,
# and the position of a refused argument.
import pytest
import vsauto
import vsauto_testing

E_VALUE_NOT_CONVERTIBLE = 0xE0020003
NOT_CONVERTIBLE = "The value could not be converted to the required type\nfor property "


def test_a_rich_error_carries_message_source_and_code(probe):
    with pytest.raises(vsauto.ComError) as e:
        probe.Fail("The lamp is not ready")
    error = e.value
    assert (error.hresult, error.description, error.source) == (
        vsauto_testing.E_PROBE_FAILED, "The lamp is not ready", "VsTest.ScriptProbe")
    assert error.argerr is None
    assert str(error) == "VsTest.ScriptProbe: The lamp is not ready (0x80040299)"
    assert isinstance(error, Exception) and error.args[0] == vsauto_testing.E_PROBE_FAILED


@pytest.mark.parametrize("hresult,text", [
    (0x80020005, "type mismatch (0x80020005)"),
    (0x80040154, "the class is not registered (0x80040154)"),
    (0x80070020, "the call failed (0x80070020)"),
])
def test_without_a_message_the_code_is_named_in_the_platforms_words(hresult, text):
    assert str(vsauto.ComError(hresult)) == text


def test_the_components_message_reaches_python_as_written(setting):
    setting.Path = "Camera.Gain"
    setting.Value = 12
    with pytest.raises(vsauto.ComError) as e:
        setting.Value = "twelve"
    assert e.value.hresult == E_VALUE_NOT_CONVERTIBLE
    assert e.value.description == NOT_CONVERTIBLE + "Camera.Gain"
    assert e.value.source == "Vostra.Korrin.Acquire.Setting.1"
    assert setting.Value == 12  # the refused value changed nothing


@pytest.mark.parametrize("code", [0x80070005, 0x80004005, 0x8007000E])
def test_a_plain_failure_code_of_the_host(host, code):
    host.Faults.FailCode = code - 2**32  # the property is a signed long
    with pytest.raises(vsauto.ComError) as e:
        host.Faults.Fails
    assert e.value.hresult == code and e.value.description is None


@pytest.mark.parametrize("call, position", [
    (lambda p: p.Sum("x"), 0),
    (lambda p: p.Sum(1, "x"), 1),
    (lambda p: p.Sum(1, 2, "x"), 2),
    (lambda p: p.Sum(1, C="x"), 1),
    (lambda p: p.Sum(1, B=2, C="x"), 2),
    (lambda p: p.Divide(1, "x"), 1),
])
def test_a_type_mismatch_names_the_argument_in_the_callers_order(probe, call, position):
    with pytest.raises(vsauto.ComError) as e:
        call(probe)
    assert e.value.hresult == 0x80020005 and e.value.argerr == position
    assert str(e.value).endswith(f"argument {position})")


def test_a_put_of_a_refused_type_names_the_value(host):
    with pytest.raises(vsauto.ComError) as e:
        host.Camera.Gain = "many"
    assert e.value.hresult == 0x80020005 and e.value.argerr == 0
    with pytest.raises(vsauto.ComError) as e:
        host.set_Channel("Red", "many")  # after one index argument
    assert e.value.argerr == 1


def test_failures_of_collections_and_member_kinds(host, probe):
    with pytest.raises(vsauto.ComError) as e:
        probe[5]
    assert e.value.hresult == 0x8002000B and e.value.description == "No such item present"
    with pytest.raises(vsauto.ComError) as e:
        probe.Divide(1, 0)
    assert e.value.hresult == 0x80020012
    with pytest.raises(vsauto.ComError):
        probe.Sum()  # A is not optional
    with pytest.raises(TypeError):
        host.Camera(1, x=2)  # the default member takes no keywords


def test_a_member_that_crashes_fails_the_call_and_python_goes_on(host):
    faults = host.Faults
    with pytest.raises(vsauto.ComError, match="crashed"):
        faults.Crashes
    with pytest.raises(vsauto.ComError, match="crashed"):
        faults.Crashes()  # the method form, through the general call
    host.Camera.Gain = 42
    assert host.Camera.Gain == 42
