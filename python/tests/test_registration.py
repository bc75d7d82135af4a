# Server registration from Python, into the registry VS_REGISTRY names at the time of the call.
import os

import pytest
import vsauto

from conftest import HOST_LIBRARY, HOST_PROGID


def test_register_and_unregister_follow_vs_registry(tmp_path, monkeypatch):
    monkeypatch.setenv("VS_REGISTRY", str(tmp_path / "other.db"))
    with pytest.raises(vsauto.ComError):
        vsauto.Dispatch(HOST_PROGID)  # a fresh registry does not know the host
    vsauto.register(HOST_LIBRARY)
    assert vsauto.Dispatch(HOST_PROGID).Camera.Gain >= 0
    assert (tmp_path / "other.db").exists()
    vsauto.unregister(HOST_LIBRARY)
    with pytest.raises(vsauto.ComError):
        vsauto.Dispatch(HOST_PROGID)
    monkeypatch.undo()
    assert os.environ["VS_REGISTRY"] != str(tmp_path / "other.db")
    assert vsauto.Dispatch(HOST_PROGID).Name == "Simulated instrument"  # the session's registry again


@pytest.mark.parametrize("library, error", [("libNoSuchLibrary.so", ValueError), ("libplatform.so", ValueError)])
def test_libraries_that_cannot_register(library, error):
    with pytest.raises(error):
        vsauto.register(library)
