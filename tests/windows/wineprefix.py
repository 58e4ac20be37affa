"""A Wine prefix of the tests' own, made afresh, for running Windows programs.

Used inside scripts/stages/wine-sandbox, which keeps every serial device of this
machine out of Wine's reach.
"""
import os
import shutil
import subprocess
import tempfile

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def boot(prefix):
    """Makes `prefix` a fresh, booted prefix and the one Wine uses from now on."""
    os.environ["WINEPREFIX"] = prefix
    os.environ["WINEDEBUG"] = "-all"
    # Wine's desktop integration would write menu entries into the real home.
    os.environ["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d"
    stop()
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    serve()
    # Booted without a display: with one, Wine would start its desktop.
    run("wineboot", "-i", display=False)
    run("cmd", "/c", "exit", display=False)
    # What booting left running got no display either, and every window
    # would inherit that: start again, on the display if there is one.
    stop()
    serve()
    run("cmd", "/c", "exit")


def serve():
    # The server and the services it starts stay up, away from our pipes: a
    # child holding a test's output open would hang the test.
    subprocess.run([WINESERVER, "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)


def run(*args, display=True, env=None, timeout=300):
    """Runs a Windows program to its end: its exit code and what it printed."""
    env = dict(os.environ, **(env or {}))
    if not display:
        env.pop("DISPLAY", None)
    # Output to a file, not a pipe, for the same reason as above.
    with tempfile.TemporaryFile() as out:
        code = subprocess.run([WINE, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                              env=env, timeout=timeout).returncode
        out.seek(0)
        return code, out.read().decode("utf-8", "replace")


def windows_path(path):
    """The name Wine gives a path of this machine."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def stop():
    for how in ("-k", "-w"):  # kill, then wait until it has gone
        subprocess.run([WINESERVER, how], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
