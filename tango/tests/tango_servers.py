# Device servers for the Tango host's tests: Debian's TangoTest and our own device_server.py,
# each started on a free port of the loopback interface, waited for with a bounded wait, and
# always stopped (its whole process group) when the test or the session that started it ends.
import os
import select
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TANGO_TEST = "/usr/lib/tango/TangoTest"
READY_TEXT = b"Ready to accept request"
START_TIMEOUT = 60  # seconds: a loaded machine may start a server slowly; a server that never starts fails the test


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """One device server process: `devices` are reached as tango://127.0.0.1:PORT/NAME#dbase=no."""

    def __init__(self, command, devices, port=None):
        self.command = command
        self.devices = devices
        self.port = port or free_port()
        self.process = None

    def url(self, device=None):
        return f"tango://127.0.0.1:{self.port}/{device or self.devices[0]}#dbase=no"

    def start(self):
        argv = self.command + ["-nodb", "-dlist", ",".join(self.devices), "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"]
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        seen = b""
        deadline = time.monotonic() + START_TIMEOUT
        while READY_TEXT not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                self.stop()
                raise RuntimeError(f"{argv[0]} did not start on port {self.port}: {seen.decode(errors='replace')}")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk and self.process.poll() is not None:
                    continue
                seen += chunk
        return self

    def pause(self):
        """The device stops answering (its process is frozen): calls to it time out. Returns once
        every thread of the server is stopped, so that no call made afterwards is still answered."""
        os.killpg(self.process.pid, signal.SIGSTOP)
        deadline = time.monotonic() + START_TIMEOUT
        while not all(_thread_state(self.process.pid, t) in ("T", "t", None) for t in os.listdir(f"/proc/{self.process.pid}/task")):
            if time.monotonic() > deadline:
                raise RuntimeError("the server did not stop")
            time.sleep(0.01)

    def resume(self):
        os.killpg(self.process.pid, signal.SIGCONT)

    def stop(self):
        if self.process is None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGCONT)
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=30)
        self.process.stdout.close()
        self.process = None

    def restart(self):
        """Stops the server and starts it again on the same port: the devices come back with their start values."""
        self.stop()
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            try:
                return self.start()
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)  # the port may still be held for a moment


def _thread_state(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return None


def tango_test():
    return Server([TANGO_TEST, "test"], ["sys/tg_test/1"])


def own_server():
    # Each server an instance name of its own: Tango's client keeps one event channel per admin
    # device name (dserver/CLASS/INSTANCE), and two servers sharing one confuse it at exit.
    port = free_port()
    return Server([sys.executable, os.path.join(HERE, "device_server.py"), f"vs{port}"], ["test/vs/1", "test/vs/2"], port)


def other_client(url, *operations):
    """Another Tango client, a process of its own: ("write", attr, value) or ("read", attr) or
    ("command", name, arg); prints and returns the results of the reads (set points where written)."""
    script = (
        "import sys, json, tango\n"
        "d = tango.DeviceProxy(sys.argv[1])\n"
        "out = []\n"
        "for op in json.loads(sys.argv[2]):\n"
        "    if op[0] == 'write': d.write_attribute(op[1], op[2])\n"
        "    elif op[0] == 'command': d.command_inout(op[1], op[2])\n"
        "    else:\n"
        "        a = d.read_attribute(op[1])\n"
        "        v = a.w_value if a.w_value is not None else a.value\n"
        "        v = v.tolist() if hasattr(v, 'tolist') else v\n"
        "        if isinstance(v, str): v = v.encode('latin-1').decode('utf-8')  # the Python binding reads bytes as Latin-1\n"
        "        elif not isinstance(v, (bool, float, list, tuple)): v = int(v)\n"
        "        out.append(v)\n"
        "print(json.dumps(out))\n"
    )
    import json

    result = subprocess.run([sys.executable, "-c", script, url, json.dumps(operations)], capture_output=True, text=True,
                            timeout=60)
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    return json.loads(result.stdout)
