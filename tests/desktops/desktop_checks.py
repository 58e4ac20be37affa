"""What the desktop checks (gnome_test.py, kwin_test.py, x11_test.py)
share: their PASS/FAIL lines and count, waiting for a desktop to answer, and
a D-Bus session bus of their own."""
import os
import shutil
import signal
import subprocess
import sys
import time

results = {"passed": 0, "failed": 0}


def check(name, got, expected):
    ok = got == expected
    results["passed" if ok else "failed"] += 1
    print(("PASS  " if ok else "FAIL  ") + name + ("" if ok else f": got {got!r}, expected {expected!r}"), flush=True)


def wait_for(condition, seconds=20):
    """The condition's first true value within the time, else its last."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def session_bus(env):
    """Starts a session bus; its address and process id."""
    address, pid = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                  capture_output=True, text=True, env=env, check=True).stdout.split()
    return address, int(pid)


def finish():
    print(f"{results['passed']} passed, {results['failed']} failed")
    sys.exit(1 if results["failed"] else 0)


def stop(processes, bus_pid, folders):
    """Ends the processes (the desktop last), the bus, and removes the folders."""
    for process in processes:
        if process:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
    os.kill(bus_pid, signal.SIGTERM)
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
