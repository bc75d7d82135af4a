"""Starts `acqmode serve` for a test and stops it whatever happens: the server picks a free port
itself and prints its address, which is awaited for a bounded time; at the end it gets Ctrl-C
(SIGINT) and, should it not stop in time, is killed."""
import http.client
import json
import select
import signal
import subprocess
import time
import urllib.parse

import pytest

START_SECONDS = 60
STOP_SECONDS = 30


class Server:
    def __init__(self, acq, *args):
        self.proc = acq.start("serve", *args)
        self.url = self._address_line()
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]
        self.cookie = f"acqmode_{self.port}={self.token}"
        self.stopped_status = None

    def _address_line(self):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], deadline - time.monotonic())
            if not ready:
                break
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("serve ended before printing its address: " + self.proc.stderr.read())
            return line.strip()
        self.proc.kill()
        raise AssertionError(f"serve printed no address within {START_SECONDS} s")

    def request(self, method, path, params=None, headers=None, form=None, cookie=True, timeout=60):
        """(status, headers, body text) of one request; the cookie is the one the first visit gets."""
        if params:
            path += "?" + urllib.parse.urlencode(params, doseq=True)
        headers = dict(headers or {})
        if cookie:
            headers["Cookie"] = self.cookie
        body = None
        if form is not None:
            body = urllib.parse.urlencode(form, doseq=True)
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers)
            r = conn.getresponse()
            return r.status, r.headers, r.read().decode()
        finally:
            conn.close()

    def get_json(self, path, **params):
        status, _, body = self.request("GET", path, params=params)
        assert status == 200, (status, body)
        return json.loads(body)

    def post(self, path, **form):
        """A change as the page makes it: the token in its header."""
        status, _, body = self.request("POST", path, form=form, headers={"X-Acqmode-Token": self.token})
        return status, json.loads(body)

    def events(self, timeout=60):
        """An open event stream; yields (event name, data) as they come, for `timeout` seconds at the most
        (the server's keep-alive comments would otherwise keep a wait going)."""
        deadline = time.monotonic() + timeout
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        conn.request("GET", "/api/events", headers={"Cookie": self.cookie})
        r = conn.getresponse()
        assert r.status == 200 and r.headers["Content-Type"].startswith("text/event-stream")

        def read():
            name, data = None, []
            try:
                while time.monotonic() < deadline:
                    line = r.fp.readline().decode()
                    if not line:
                        return
                    line = line.rstrip("\n")
                    if line.startswith("event: "):
                        name = line[7:]
                    elif line.startswith("data: "):
                        data.append(line[6:])
                    elif line == "" and name:
                        yield name, json.loads("\n".join(data))
                        name, data = None, []
            finally:
                conn.close()

        return read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stopped_status = self.proc.returncode
        self.proc.stdout.close()
        self.proc.stderr.close()


def instrument_reads(acq, path, expected, within=10.0):
    """What another process reads of `path` once it reads `expected`, or at the end of `within` seconds:
    the server's process writes the shared instrument state a few milliseconds after its change."""
    deadline = time.monotonic() + within
    while True:
        now = acq.ok("instrument", "get", path).out.strip()
        if now == expected or time.monotonic() > deadline:
            return now
        time.sleep(0.05)


@pytest.fixture
def serve(acq):
    """serve(FILE..., *options) starts a server; every one started is stopped at the end."""
    servers = []

    def start(*args):
        server = Server(acq, *args)
        servers.append(server)
        return server

    yield start
    for s in servers:
        s.stop()
