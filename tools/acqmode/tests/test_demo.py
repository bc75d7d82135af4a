"""`acqmode demo` (what `make demo` runs) goes through its whole narrated session in a scratch folder."""


def test_demo_runs_every_step(acq):
    r = acq.run("demo", "--dir", acq.path("demo"), timeout=300)
    assert r.status == 0, r
    out = r.out
    # The steps' own output shows through: the diff after the knob was turned, the apply that
    # brought the instrument back, and the two changes another process made reaching the watcher.
    assert "Gain (Camera.Gain): stored 200, instrument 350\n(exit status 1)" in out
    assert "demo.stg: profile 'Bright': applied 4 of 4 settings" in out
    changes = [l for l in out.splitlines() if l.startswith("value changed")]
    assert len(changes) == 2, out
    assert changes[0].endswith("Gain (Camera.Gain): 200 -> 500") and changes[1].endswith("-> 42.5"), changes
    assert "$ acqmode record demo.stg Bright\n\tCamera.Gain = 200\n" in out
    assert '<property name="Path" type="BSTR">Camera.Gain</property>' in out
    assert "$ acqmode import bright.xml copy.stg\nimported profile 'Bright' (4 settings) into copy.stg" in out
    assert out.rstrip().endswith("# Done. The files are in " + acq.path("demo"))
