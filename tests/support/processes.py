"""What the Python tests and benchmarks share to run the programs: where the build is, children
that end with their test, bounded waits."""

import os
import signal
import subprocess
import time

BUILD = os.environ.get("KORVEX_BUILD", os.path.join(os.path.dirname(__file__), "../../build"))
# A child that outlives its test (killed at CTest's time-out) is ended with it.
DIE_WITH_PARENT = ["setpriv", "--pdeathsig", "TERM", "--"]


def wait_for(what, condition, timeout=10.0, every=0.02):
    """Polls `condition` until it returns something true; raises naming `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s in vain for {what}")
        time.sleep(every)


def stop_process(process, grace=5.0):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(grace)
