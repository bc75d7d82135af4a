#!/usr/bin/python3
# make demo-tango: acqmode keeping a profile of a real Tango device, Debian's TangoTest, which the
# demo starts on a free port of the loopback interface with a registry and a folder of its own.
# Each step is printed as the command a person would type, then run as its own process; a step
# that ends other than a person would expect stops the demo with status 1. The device server is
# stopped whatever happens.
#   demo_tango.py BIN_DIR [--dir DIR]
import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tango", "tests"))
import tango_servers  # noqa: E402  (the device servers of the Tango host's tests)


class Stopped(Exception):
    pass


def stop_on_signal(signum, frame):
    raise Stopped(f"stopped by signal {signum}")


class Demo:
    def __init__(self, bin_dir, folder):
        self.folder = folder
        self.env = dict(os.environ)
        self.env["PATH"] = bin_dir + os.pathsep + self.env.get("PATH", "")
        self.env["VS_REGISTRY"] = os.path.join(folder, "registry.db")

    def say(self, text):
        print(f"\n# {text}", flush=True)

    def run(self, argv, expect=0, shown=None):
        """Prints the command, runs it in the demo's folder, shows what it wrote."""
        print("$ " + (shown or " ".join(shlex.quote(a) for a in argv)), flush=True)
        result = subprocess.run(argv, cwd=self.folder, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=120)
        for line in result.stdout.splitlines():
            print("  " + line)
        if result.returncode != expect:
            raise RuntimeError(f"'{argv[0]}' ended with status {result.returncode}, not {expect}")
        if result.returncode:
            print(f"  (exit status {result.returncode})", flush=True)
        return result

    def watch(self, argv, change):
        """Starts a watch in the background, makes the change once it is watching, shows what it heard."""
        print("$ " + " ".join(shlex.quote(a) for a in argv) + " &", flush=True)
        watcher = subprocess.Popen(argv, cwd=self.folder, env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        try:
            while True:  # the apply of the activation first, then the watch says it is watching before it waits
                line = watcher.stdout.readline()
                if not line:
                    raise RuntimeError("the watch ended before it was watching")
                print("  " + line.rstrip(), flush=True)
                if line.startswith("watching"):
                    break
            change()
            rest, _ = watcher.communicate(timeout=60)
            for line in rest.splitlines():
                print("  " + line)
            if watcher.returncode != 0:
                raise RuntimeError(f"'{argv[0]}' ended with status {watcher.returncode}, not 0")
        finally:
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait()

    def tango_client(self, device, *writes):
        """Another Tango client, as a person would write one with the Python binding."""
        code = f"import tango; d = tango.DeviceProxy('{device}')" + "".join(
            f"; d.write_attribute('{name}', {value!r})" for name, value in writes)
        self.run([sys.executable, "-c", code], shown=f'python3 -c "{code}"')


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("bin_dir", help="the folder of acqmode and the libraries")
    parser.add_argument("--dir", default=None, help="the demo's folder (emptied first)")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    folder = os.path.abspath(args.dir or os.path.join(bin_dir, "..", "demo-tango"))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)

    demo = Demo(bin_dir, folder)
    server = tango_servers.tango_test()
    try:
        demo.say(f"A Tango device server, TangoTest, without a database, on a free port; this folder: {folder}")
        print("$ " + " ".join(server.command + ["-nodb", "-dlist", ",".join(server.devices), "-ORBendPoint",
                                                f"giop:tcp:127.0.0.1:{server.port}", "&"]))
        server.start()
        device = server.url()
        print(f"  ready: {device}")
        print(f"$ export VS_REGISTRY=$PWD/registry.db PATH={bin_dir}:$PATH")

        demo.say("The Tango host serves the host's objects in this registry")
        demo.run(["acqmode", "register", "--host", "tango"])
        demo.run(["acqmode", "host"])

        demo.say("A profile of the device: one setting per writable attribute (those without a set point are named and left out)")
        demo.tango_client(device, ("double_scalar", 2.5), ("long_scalar", 40), ("string_scalar", "beam on"),
                          ("double_spectrum", [1.0, 2.0, 4.0]))
        demo.run(["acqmode", "capture", "beam.stg", "Beam", "--device", device, "--category", "beamline"])
        demo.run(["acqmode", "capture", "beam.stg", "Focus", "--device", device, "--attributes",
                  "double_scalar,long_scalar", "--category", "focus"])
        demo.run(["acqmode", "list", "beam.stg"])

        demo.say("Another Tango client changes the device")
        demo.tango_client(device, ("double_scalar", 2.51), ("long_scalar", 44), ("double_spectrum", [1.0, 2.0, 8.0]))
        demo.run(["acqmode", "diff", "beam.stg", "Beam"], expect=1)
        demo.run(["acqmode", "diff", "beam.stg", "Focus", "--tolerance", "0.05"], expect=1)  # 2.5 -> 2.51 is within 5%
        demo.run(["acqmode", "match", "beam.stg"], expect=1)

        demo.say("The stored profile goes back to the device")
        demo.run(["acqmode", "apply", "beam.stg", "Beam"])
        demo.run(["acqmode", "diff", "beam.stg", "Beam"])
        demo.run(["acqmode", "match", "beam.stg"])

        demo.say("Watching a profile while another client turns a knob (making it active applies it)")
        demo.watch(["acqmode", "watch", "beam.stg", "Focus", "--changes", "1"],
                   lambda: demo.tango_client(device, ("long_scalar", 45)))
    except Exception as e:
        print(f"demo-tango: {e}", file=sys.stderr)
        return 1
    finally:
        print("\n# The device server stops")
        print("$ kill %1")
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
