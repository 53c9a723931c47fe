"""korvexd with the switch emulator under libfaketime through the spring night of 2027 in
Europe/Berlin, sped up sixty times: a schedule at 02:30 (inside the gap) runs at 03:00 and one at
07:30 runs at 07:30, the night's run not again after a restart at dawn. Bounded: each wait has a
deadline, and every process started is stopped."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

BUILD = os.environ["KORVEX_BUILD"]
LIBFAKETIME = os.environ["KORVEX_LIBFAKETIME"]
DEADLINE_S = 20  # real seconds for one phase: 60 fake seconds are one real one


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, method, path, body=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method,
                                     data=None if body is None else json.dumps(body).encode())
    with urllib.request.urlopen(request, timeout=5) as reply:
        return json.loads(reply.read() or b"null")


def wait_for(what, check):
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        try:
            found = check()
        except OSError:
            found = None
        if found:
            return found
        time.sleep(0.05)
    sys.exit(f"FAIL: {what} within {DEADLINE_S} s")


def korvexd(folder, pty, port, start):
    """korvexd from the fake UTC instant `start`, sixty times as fast as real time."""
    env = dict(os.environ, TZ="UTC", LD_PRELOAD=LIBFAKETIME, FAKETIME=f"@{start} x60",
               FAKETIME_NO_CACHE="1")
    process = subprocess.Popen(
        [f"{BUILD}/korvexd", "--port", pty, "--state-dir", f"{folder}/state",
         "--listen", f"127.0.0.1:{port}", "--line-share", "127.0.0.1:0", "--videohub",
         "127.0.0.1:0", "--time-zone", "Europe/Berlin"],
        env=env, stdout=subprocess.DEVNULL, stderr=open(f"{folder}/korvexd.log", "a"))
    wait_for("korvexd answering", lambda: call(port, "GET", "/api/v1/state")["connected"])
    return process


def stop(process):
    process.terminate()
    process.wait(timeout=10)


def routes_by(port, schedule):
    return [c for c in call(port, "GET", "/api/v1/history")["changes"]
            if c["by"] == f"schedule {schedule}"]


def main():
    failures = []

    def expect(what, got, wanted):
        if got != wanted:
            failures.append(f"{what}: {got!r}, not {wanted!r}")

    with tempfile.TemporaryDirectory(prefix="korvex-spring-") as folder:
        pty = f"{folder}/pty"
        sim = subprocess.Popen([f"{BUILD}/korvex-switch-sim", "--link", pty],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for("the emulator's line", lambda: os.path.exists(pty))
            port = free_port()
            # 01:59:00 in Berlin, an hour before the clocks go from 02:00 to 03:00.
            service = korvexd(folder, pty, port, "2027-03-28 00:59:00")
            try:
                night = call(port, "PUT", "/api/v1/schedules/night",
                             {"at": "02:30", "date": "2027-03-28", "routes": {"1": 2}})
                expect("the night's next run", night["next"], "2027-03-28T03:00:00+02:00")
                morning = call(port, "PUT", "/api/v1/schedules/morning",
                               {"at": "07:30", "days": ["sun"], "routes": {"2": 3}})
                expect("the morning's next run", morning["next"], "2027-03-28T07:30:00+02:00")
                ran = wait_for("the night's run", lambda: routes_by(port, "night"))
                expect("the night's route", [(c["output"], c["input"]) for c in ran], [(1, 2)])
                # 03:00 CEST is 01:00 UTC; the command goes within a second of it (a real 1/60 s).
                expect("the night's run's minute", ran[0]["time"][:16], "2027-03-28T01:00")
                last = call(port, "GET", "/api/v1/schedules")["schedules"]["night"]
                expect("the night's outcome", last["last"]["outcome"], "done")
                expect("the night's next run after it", last["next"], None)
            finally:
                stop(service)
            # Started again at 07:29:00 CEST: the night's run is not made again.
            service = korvexd(folder, pty, port, "2027-03-28 05:29:00")
            try:
                ran = wait_for("the morning's run", lambda: routes_by(port, "morning"))
                expect("the morning's run's minute", ran[0]["time"][:16], "2027-03-28T05:30")
                expect("the night's runs after a restart", len(routes_by(port, "night")), 1)
                document = call(port, "GET", "/api/v1/schedules")["schedules"]
                expect("the morning's next run after it", document["morning"]["next"],
                       "2027-04-04T07:30:00+02:00")
            finally:
                stop(service)
        finally:
            sim.terminate()
            sim.wait(timeout=10)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
