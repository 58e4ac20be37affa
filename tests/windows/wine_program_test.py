#!/usr/bin/env python3
"""The Windows program as its users get it, under Wine: unpacked from the zip,
and installed, upgraded and removed with the MSI; its window at the scales
Windows offers, looked at pixel by pixel.

  wine_program_test.py WINDOW_SEAMS ZIP MSI NEWER_MSI [SCREENSHOT]

Run inside scripts/stages/wine-sandbox with DISPLAY on an X server (xvfb-run).
WINDOW_SEAMS is the native tool that looks for seams in a picture of the
window. WINEPREFIX names a prefix to make afresh. NEWER_MSI is the same
program as a later version. SCREENSHOT, if given, receives the installed
program's window (and SCREENSHOT-125.png and so on, at each scale).
Prints one line per check and a closing "N passed, N failed"; exits non-zero
on a failure.
"""
import os
import shutil
import subprocess
import sys
import time
import zipfile

from wineprefix import WINE, boot, run, serve, stop, windows_path

TITLE = "8 Channel Serial Servo Control For Board Torvane V1.0"
SEAMS, ZIP, MSI, NEWER_MSI = (os.path.abspath(p) for p in sys.argv[1:5])
SHOT = os.path.abspath(sys.argv[5]) if len(sys.argv) > 5 else ""
PREFIX = os.path.abspath(os.environ["WINEPREFIX"])
DRIVE_C = os.path.join(PREFIX, "drive_c")
INSTALLED = os.path.join(DRIVE_C, "Program Files", "Torvane Servo Control")
PROGRAM = "C:\\Program Files\\Torvane Servo Control\\torvane-servo.exe"
results = {"passed": 0, "failed": 0}


def check(name, got, expected):
    ok = got == expected
    results["passed" if ok else "failed"] += 1
    print(("PASS  " if ok else "FAIL  ") + name + ("" if ok else f": got {got!r}, expected {expected!r}"), flush=True)


def wait_for(condition, seconds=30):
    """The condition's first true value within the time, else its last."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    return condition()


def xwininfo(*args):
    found = subprocess.run(["xwininfo", *args], capture_output=True, text=True)
    return found.stdout if found.returncode == 0 else ""


def drawn(shot):
    """Waits until the window is drawn at its final size: two reads in a row
    give the same geometry and the same pixels, and the readouts' blue is
    among them. Its xwininfo then, and its picture in `shot`; "" if never."""
    reads = []

    def same():
        info = xwininfo("-name", TITLE)
        if not info or subprocess.run(["import", "-window", TITLE, shot], capture_output=True).returncode:
            return ""
        rgb = subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], capture_output=True).stdout
        reads.append((info, rgb))
        blue = bytes((0, 78, 152))
        at = rgb.find(blue)
        while at > 0 and at % 3:
            at = rgb.find(blue, at + 1)
        return info if len(reads) > 1 and reads[-2] == reads[-1] and at >= 0 else ""

    return wait_for(same)


def window_shows(program, shot=""):
    """Starts the program and waits for its window; True when it showed."""
    started = subprocess.Popen([WINE, program], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    shown = False
    try:
        shown = bool(wait_for(lambda: xwininfo("-name", TITLE)))
        if shown and shot:
            shown = bool(drawn(shot))
            print("saved" if shown else "never drawn whole:", shot)
    finally:
        started.kill()
        started.wait()
    return shown


def window_at_scale(percent, shot=""):
    """The installed program's window with the desktop at `percent` %: its
    width and height, and whether the screen holds all of it."""
    run("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
        "/d", str(96 * percent // 100), "/f")
    stop()  # read at start-up
    serve()
    run("cmd", "/c", "exit")  # Wine's own services up first, as after booting
    started = subprocess.Popen([WINE, PROGRAM], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        picture = shot or os.path.join(os.path.dirname(PREFIX), "window.png")
        info = drawn(picture) if wait_for(lambda: xwininfo("-name", TITLE)) else ""
        screen = xwininfo("-root")
        if info and shot:
            print("saved", shot)
    finally:
        started.kill()
        started.wait()

    def field(text, name):
        lines = [line for line in text.splitlines() if line.strip().startswith(name + ":")]
        return int(lines[0].split(":")[1]) if lines else -1
    x, y = field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y")
    width, height = field(info, "Width"), field(info, "Height")
    whole = x >= 0 and y >= 0 and x + width <= field(screen, "Width") and y + height <= field(screen, "Height")
    return width, height, whole


def shortcut():
    """The Start-menu shortcut's bytes, from the all-users menu or (Wine puts
    per-machine shortcuts there) the user's own."""
    for menu in ("ProgramData/Microsoft/Windows/Start Menu/Programs",
                 f"users/{os.environ.get('USER', 'root')}/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"):
        path = os.path.join(DRIVE_C, menu, "Torvane Servo Control.lnk")
        if os.path.exists(path):
            with open(path, "rb") as f:
                return f.read()
    return b""


def uninstall_entries():
    """DisplayName, Publisher and DisplayVersion of each Apps & features
    entry of ours."""
    _, text = run("reg", "query", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s")
    entries, current = [], {}
    for line in text.splitlines():
        if line.startswith("HKEY_"):
            current = {}
            entries.append(current)
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            current[parts[0]] = parts[2].strip()
    return [(e.get("DisplayName"), e.get("Publisher"), e.get("DisplayVersion"))
            for e in entries if e.get("DisplayName") == "Torvane Servo Control"]


def registry_mentions():
    """Whether the machine's or the user's registry still names the program."""
    found = []
    for hive in ("HKLM", "HKCU"):
        exported = os.path.join(PREFIX, "exported.reg")
        run("reg", "export", hive, windows_path(exported), "/y")
        with open(exported, "rb") as f:
            text = f.read().decode("utf-16", "replace").lower()
        os.remove(exported)
        found += [hive] if "torvane" in text else []
    return found


def files_under(root):
    return {os.path.relpath(os.path.join(d, n), root) for d, dirs, files in os.walk(root) for n in dirs + files}


# The packed program, unzipped.
unpacked = os.path.join(os.path.dirname(PREFIX), "unpacked")
shutil.rmtree(unpacked, ignore_errors=True)
with zipfile.ZipFile(ZIP) as z:
    z.extractall(unpacked)
exe = os.path.join(unpacked, os.path.basename(ZIP)[:-len(".zip")], "torvane-servo.exe")
subsystem = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True).stdout
check("the packed program is a window program, no console",
      [line.split(None, 1)[1] for line in subsystem.splitlines() if line.startswith("Subsystem")], ["00000002\t(Windows GUI)"])
boot(PREFIX)
check("the packed program shows its window", window_shows(exe), True)

# The installer, in a fresh prefix.
boot(PREFIX)
before = files_under(DRIVE_C)
code, _ = run("msiexec", "/i", MSI, "/qn")
check("msiexec /i /qn succeeds", code, 0)
check("installed into Program Files", sorted(os.listdir(INSTALLED)) if os.path.isdir(INSTALLED) else [],
      sorted(["torvane-servo.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "libgcc_s_seh-1.dll",
              "libstdc++-6.dll", "libwinpthread-1.dll", "platforms", "LICENSE.txt", "LICENSES"]))
# Where Qt's source is, and how it was built: a kit of scripts/build-qt-windows
# says so itself, the one beside the project comes with its build script.
with zipfile.ZipFile(ZIP) as z:
    note = "SOURCE.txt" if any(n.endswith("/LICENSES/SOURCE.txt") for n in z.namelist()) else "build-qt6-mingw-6.8"
check("with the licences", sorted(os.listdir(os.path.join(INSTALLED, "LICENSES"))),
      sorted(["GPL-2.0-only.txt", "GPL-3.0-only.txt", "LGPL-3.0-only.txt", "README.txt", note]))
lnk = shortcut()
check("a Start-menu shortcut to the program, with its icon",
      (PROGRAM.encode() in lnk, "torvane_servo.ico".encode("utf-16-le") in lnk), (True, True))
check("an Apps & features entry", uninstall_entries(),
      [("Torvane Servo Control", "Torvane Servo Control developers", "1.0.0")])
check("the installed program shows its window", window_shows(PROGRAM, SHOT), True)

code, _ = run("msiexec", "/i", NEWER_MSI, "/qn")
check("a newer version installs over it", code, 0)
check("and replaces it: one entry, the newer version", uninstall_entries(),
      [("Torvane Servo Control", "Torvane Servo Control developers", "1.0.1")])
check("the upgraded program shows its window", window_shows(PROGRAM), True)

# The window keeps its one layout, scaled whole with the desktop, and every
# box and frame in it lies on whole pixels. Last, as each scale restarts
# Wine's server.
for percent in (100, 125, 150, 175, 200):
    picture = SHOT.replace(".png", f"-{percent}.png") if SHOT and percent != 100 else \
        os.path.join(os.path.dirname(PREFIX), f"window-{percent}.png")
    width, height, whole = window_at_scale(percent, picture)
    if percent == 100:
        normal = (width, height)
    print(f"at {percent} %: {width}x{height}")
    check(f"at {percent} % the window is scaled as a whole and fits the screen",
          (abs(width - normal[0] * percent / 100) <= 1, abs(height - normal[1] * percent / 100) <= 1, whole),
          (True, True, True))
    seams = subprocess.run([SEAMS, picture, str(percent / 100)], capture_output=True, text=True)
    check(f"at {percent} % no seams", seams.stdout.splitlines() if seams.returncode else [], [])
window_at_scale(100)

code, _ = run("msiexec", "/x", NEWER_MSI, "/qn")
check("msiexec /x /qn succeeds", code, 0)
check("no entry left", uninstall_entries(), [])
# Windows Installer's own cache folder stays, empty, as on any Windows.
check("no file left", sorted(files_under(DRIVE_C) - before - {"windows/Installer"}), [])
check("no shortcut left", shortcut(), b"")
check("nothing left in the registry", registry_mentions(), [])

stop()
print(f"{results['passed']} passed, {results['failed']} failed")
sys.exit(1 if results["failed"] else 0)
