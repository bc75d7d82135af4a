"""acqmode serve through HTTP: the token that every request needs and that every change needs
in itself, the routes' JSON (stored against the instrument, match, apply, set, capture), the
event stream, the files it writes being the command line's, and clear failures."""
import json
import os
import signal
import socket

import pytest

from conftest import one_error_line
from serve_fixture import instrument_reads, serve  # noqa: F401 (a fixture)


@pytest.fixture
def bright(acq):
    """p.stg with Bright (Gain 200, Exposure 10) and Dim (Gain 50), both of category imaging."""
    acq.ok("instrument", "set", "Camera.Gain", "200")
    acq.ok("instrument", "set", "Camera.Exposure", "10")
    acq.ok("capture", "p.stg", "Bright", "Gain=Camera.Gain", "Exposure=Camera.Exposure", "--category", "imaging")
    acq.ok("instrument", "set", "Camera.Gain", "50")
    acq.ok("capture", "p.stg", "Dim", "Gain=Camera.Gain", "--category", "imaging")
    acq.ok("instrument", "set", "Camera.Gain", "200")
    return acq.path("p.stg")


def rows(profile):
    return {s["path"]: s for s in profile["settings"]}


def test_every_request_needs_the_token_and_a_change_needs_it_in_itself(acq, serve, bright):
    s = serve(bright)
    assert s.url.startswith("http://127.0.0.1:") and "/?token=" in s.url
    for path in ("/", "/app.js", "/api/files", "/api/events"):
        status, _, body = s.request("GET", path, cookie=False)
        assert status == 403 and "token" in body, (path, status)
    status, _, _ = s.request("GET", "/", params={"token": "0" * len(s.token)}, cookie=False)
    assert status == 403

    status, headers, page = s.request("GET", "/", params={"token": s.token}, cookie=False)
    assert status == 200 and f'content="{s.token}"' in page
    cookie = headers["Set-Cookie"]
    assert cookie.startswith(s.cookie + ";") and "HttpOnly" in cookie and "SameSite=Strict" in cookie
    assert s.request("GET", "/app.js")[0] == 200  # the cookie alone serves a read

    # A change with the cookie alone (what another site's form would send) is refused and does nothing.
    acq.ok("instrument", "set", "Camera.Gain", "350")
    for headers, form in (({}, {}), ({"X-Acqmode-Token": "wrong"}, {"token": "wrong"})):
        status, _, body = s.request("POST", "/api/apply", headers=headers, form={"file": bright, "profile": "Bright", **form})
        assert status == 403 and "token" in json.loads(body)["error"]
    assert s.request("GET", "/api/apply", params={"file": bright, "profile": "Bright"})[0] == 404
    assert acq.ok("instrument", "get", "Camera.Gain").out.strip() == "350"
    # The token as a form field does.
    status, _, body = s.request("POST", "/api/apply", form={"file": bright, "profile": "Bright", "token": s.token})
    assert status == 200, body
    assert instrument_reads(acq, "Camera.Gain", "200") == "200"


def test_drift_is_marked_with_its_relative_difference_and_apply_puts_the_profile_back(acq, serve, bright):
    s = serve(bright)
    files = s.get_json("/api/files")
    assert files["instrument"] == {"reachable": True, "error": None}
    assert [(p["name"], p["category"], p["default"], p["count"]) for p in files["files"][0]["profiles"]] == [
        ("Bright", "imaging", False, 2), ("Dim", "imaging", False, 1)]
    assert [m["name"] for m in s.get_json("/api/match")["matches"]] == ["Bright"]

    acq.ok("instrument", "set", "Camera.Gain", "250")  # another process turns the knob
    shown = rows(s.get_json("/api/profile", file=bright, profile="Bright"))
    gain, exposure = shown["Camera.Gain"], shown["Camera.Exposure"]
    assert (gain["stored"], gain["now"], gain["differs"]) == (200, 250, True)
    assert gain["relative"] == pytest.approx(50 / 250)
    assert (exposure["differs"], exposure["relative"]) == (False, 0)
    assert gain["numeric"] and gain["history"][-1][1] == 250  # the live history has the new value
    assert s.get_json("/api/match")["matches"] == []
    # Within the tolerance the drift is no difference, as diff and match measure it.
    assert not rows(s.get_json("/api/profile", file=bright, profile="Bright", tolerance="0.2"))["Camera.Gain"]["differs"]
    assert [m["name"] for m in s.get_json("/api/match", tolerance="0.2")["matches"]] == ["Bright"]

    status, result = s.post("/api/apply", file=bright, profile="bright")  # names without regard to case
    assert status == 200 and result["failures"] == [] and (result["applied"], result["total"]) == (2, 2)
    assert not any(r["differs"] for r in s.get_json("/api/profile", file=bright, profile="Bright")["settings"])
    assert instrument_reads(acq, "Camera.Gain", "200") == "200"
    assert acq.run("diff", bright, "Bright").status == 0


def test_apply_reports_each_failing_setting_with_the_hosts_message(acq, serve):
    acq.ok("instrument", "set", "Faults.FailCode", "0")
    acq.ok("capture", "f.stg", "Risky", "Gain=Camera.Gain", "Fails=Faults.Fails")
    acq.ok("instrument", "set", "Faults.FailCode", "-2147024891")  # access denied from now on
    s = serve(acq.path("f.stg"))
    status, result = s.post("/api/apply", file=acq.path("f.stg"), profile="Risky")
    assert status == 200 and (result["applied"], result["total"]) == (1, 2)
    [failed] = result["failures"]
    cli = acq.run("apply", "f.stg", "Risky")
    assert failed["setting"] == "Fails (Faults.Fails)" and failed["reason"] and failed["reason"] in cli.err
    assert rows(s.get_json("/api/profile", file=acq.path("f.stg"), profile="Risky"))["Faults.Fails"]["error"]


def test_an_instrument_that_answers_nothing_is_said_so_until_it_answers_again(acq, serve):
    acq.ok("instrument", "set", "Faults.FailCode", "0")
    acq.ok("capture", "g.stg", "Blind", "Faults.Fails")
    acq.ok("instrument", "set", "Faults.FailCode", "-2147024891")
    s = serve(acq.path("g.stg"))
    status = s.get_json("/api/files")["instrument"]
    assert status["reachable"] is False and status["error"]
    [row] = s.get_json("/api/profile", file=acq.path("g.stg"), profile="Blind")["settings"]
    assert row["error"] == status["error"] and row["differs"]
    stream = s.events()
    assert next(stream)[0] == "hello"
    acq.ok("instrument", "set", "Faults.FailCode", "0")
    for name, data in stream:
        if name == "instrument" and data["instrument"]["reachable"]:
            break
    else:
        pytest.fail("the instrument was not said to answer again")
    assert data["changes"] == [{"path": "Faults.Fails", "value": 0, "text": "0", "number": 0.0}]


def test_the_page_writes_what_the_command_line_writes(acq, serve, bright):
    other = acq.path("other.stg")
    s = serve(bright, other)
    assert "no such file" in s.get_json("/api/files")["files"][1]["error"]

    status, result = s.post("/api/set", file=bright, profile="Bright", setting="Gain", value="300")
    assert status == 200 and "300" in result["message"]
    assert os.path.exists(bright + ".bak")
    acq.ok("edit", bright, "Dim", "set", "Gain", "75")
    stored = json.loads(acq.ok("show", bright, "--json").out)["profiles"]
    assert [s_["settings"][0]["value"] for s_ in stored] == [300, 75]

    # A value the setting refuses: the component's reason, as `edit set` gives it, and nothing written.
    before = open(bright, "rb").read()
    status, result = s.post("/api/set", file=bright, profile="Bright", setting="Gain", value="lots")
    cli = acq.run("edit", bright, "Bright", "set", "Gain", "lots")
    assert status == 400 and cli.status == 2
    assert result["error"] in cli.err
    assert open(bright, "rb").read() == before

    # Capture at the shown profile's paths, into a new profile of another served file (made here).
    acq.ok("instrument", "set", "Camera.Gain", "640")
    status, result = s.post("/api/capture", file=bright, profile="Bright", into=other, name="Now", category="live")
    assert status == 200, result
    captured = json.loads(acq.ok("show", other, "Now", "--json").out)["profiles"][0]
    assert captured["category"] == "live"
    assert [(x["name"], x["path"], x["value"]) for x in captured["settings"]] == [
        ("Gain", "Camera.Gain", 640), ("Exposure", "Camera.Exposure", 10)]
    status, result = s.post("/api/capture", file=bright, profile="Bright", into=other, name="now")
    assert status == 400 and "already there" in result["error"]
    status, result = s.post("/api/capture", file=bright, profile="Bright", into=acq.path("elsewhere.stg"), name="X")
    assert status == 400 and "not one of the files" in result["error"]
    assert not os.path.exists(acq.path("elsewhere.stg"))


def test_failures_are_messages_and_the_page_outlives_a_lost_file(acq, serve, bright):
    s = serve(bright)
    cases = [
        ("GET", "/api/profile", {"file": bright, "profile": "Nobody"}, "no profile named 'Nobody'"),
        ("GET", "/api/profile", {"file": bright}, "'profile' is missing"),
        ("GET", "/api/match", {"tolerance": "-1"}, "tolerance"),
        ("GET", "/api/match", {"tolerance": "lots"}, "tolerance"),
        ("GET", "/api/profile", {"file": "/etc/passwd", "profile": "x"}, "not one of the files"),
    ]
    for method, path, params, words in cases:
        status, headers, body = s.request(method, path, params=params)
        assert status == 400 and headers["Content-Type"] == "application/json", (path, params, status)
        assert words in json.loads(body)["error"], (path, params, body)
    status, _, body = s.request("GET", "/nothing-here")
    assert status == 404 and body.startswith("No such page")

    os.replace(bright, bright + ".away")
    [entry] = s.get_json("/api/files")["files"]
    assert "no such file" in entry["error"] and entry["profiles"] == []
    with open(bright, "wb") as f:
        f.write(b"not a compound file")
    status, _, body = s.request("GET", "/api/profile", params={"file": bright, "profile": "Bright"})
    assert status == 400 and "cannot be read as a compound file" in json.loads(body)["error"]
    os.replace(bright + ".away", bright)
    assert len(s.get_json("/api/profile", file=bright, profile="Bright")["settings"]) == 2


def test_events_carry_another_processes_changes_and_ctrl_c_ends_open_streams(acq, serve, bright):
    s = serve(bright)
    stream = s.events()
    assert next(stream)[0] == "hello"
    acq.ok("instrument", "set", "Camera.Gain", "500")
    for name, data in stream:
        if name == "instrument" and any(c["path"] == "Camera.Gain" and c.get("value") == 500 for c in data["changes"]):
            break
    else:
        pytest.fail("the stream ended without the change")
    # Only the host's pending-changes loop brings another process's change into this one.
    assert data["cause"] == "instrument"

    stream2 = s.events()
    assert next(stream2)[0] == "hello"
    s.stop()  # with two streams open
    assert s.stopped_status == 0
    assert list(stream2) == []


def test_files_read_side_by_side_keep_their_own_default_marks(acq, serve):
    a, b = acq.path("a.stg"), acq.path("b.stg")
    acq.ok("capture", a, "A", "Camera.Gain", "--category", "imaging", "--default")
    acq.ok("capture", b, "B", "Camera.Gain", "--category", "imaging", "--default")
    s = serve(a, b)

    def marks():
        return [f["profiles"][0]["default"] for f in s.get_json("/api/files")["files"]]

    assert marks() == [True, True]
    for file, profile in ((a, "A"), (b, "B"), (a, "A")):  # each write reads its file again beside the other
        assert s.post("/api/set", file=file, profile=profile, setting="Camera.Gain", value="10")[0] == 200
        assert marks() == [True, True]
    for file in (a, b):
        assert acq.ok("list", file).out.splitlines()[1].split()[2] == "*"


def test_a_port_given_is_used_alone_and_sigterm_stops_the_server(acq, serve, bright):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    s = serve(bright, "--port", port, "--bind", "127.0.0.1")
    assert s.port == port and s.get_json("/api/files")["files"][0]["path"] == bright
    # A second server on that port fails clearly rather than sharing the first one's connections.
    taken = acq.run("serve", bright, "--port", port)
    assert taken.status == 3 and taken.out == ""
    one_error_line(taken, "cannot listen", str(port))
    s.proc.send_signal(signal.SIGTERM)
    assert s.proc.wait(timeout=30) == 0
