#!/usr/bin/env python3
"""The window under X11 window managers, each on a virtual X display of its
own (Xvfb): the ones named that are installed.

  x11_test.py PROGRAM WM...      WM: openbox, xfwm4, kwin_x11, mutter

Checks, read from the X server: the window and its frame centred on the
screen (within 1 px); its size after the window manager's maximise request;
after its full-screen request, the window back from screen size, and its
size after. How long it was at screen size is printed. Prints one line per check and a closing
"N passed, N failed"; exits non-zero on a failure.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from desktop_checks import check, finish, session_bus, stop, wait_for

PROGRAM = os.path.abspath(sys.argv[1])
MANAGERS = sys.argv[2:]
TITLE = "8 Channel Serial Servo Control For Board Torvane V1.0"
SCREEN = (1280, 800)
COMMANDS = {"openbox": ["openbox"], "xfwm4": ["xfwm4", "--compositor=off"], "kwin_x11": ["kwin_x11"],
            "mutter": ["mutter", "--x11", "--replace"]}


class Display:
    """Xvfb, a session bus, and a window manager on them."""

    def __init__(self, manager):
        self.runtime = tempfile.mkdtemp(prefix="x11-run-")
        os.chmod(self.runtime, 0o700)
        # Xvfb takes a display number nobody uses and says which; it is
        # not to reset when a client leaves (the probe below), or the window
        # manager starting then finds no display.
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-noreset", "-screen", "0",
                                      f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"], pass_fds=[write],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as said:
            number = said.readline().strip()
        self.env = dict(os.environ, DISPLAY=f":{number}", XDG_RUNTIME_DIR=self.runtime, HOME=self.runtime,
                        QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        wait_for(lambda: self.run(["xdpyinfo"]).returncode == 0, 10)
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = session_bus(self.env)
        self.manager = subprocess.Popen(COMMANDS[manager], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        # A window manager is running once it says what it supports; one
        # that manages the window only later is caught below, where it
        # frames it.
        said = lambda: self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED"]).stdout
        self.ready = bool(wait_for(lambda: all(f in said() for f in ("_NET_SUPPORTING_WM_CHECK(WINDOW)",
                                                                     "_NET_SUPPORTED(ATOM)")), 20))
        self.program = None

    def run(self, command):
        return subprocess.run(command, capture_output=True, text=True, env=self.env)

    def start_program(self):
        self.program = subprocess.Popen([PROGRAM], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Its own window, not a frame of the window manager's that carries
        # its title (mutter draws frames as windows of another program).
        found = wait_for(lambda: self.run(["xdotool", "search", "--all", "--pid", str(self.program.pid), "--name",
                                           f"^{TITLE}$"]).stdout.split())
        return found[0] if found else None

    def geometry(self, window):
        """The window's client area and its frame's extents (left, right,
        top, bottom), as the X server and the window manager say."""
        info = self.run(["xwininfo", "-id", window]).stdout
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        extents = self.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"]).stdout
        numbers = [int(n) for n in re.findall(r"\d+", extents.split("=", 1)[1])] if "=" in extents else [0] * 4
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")), numbers

    def state(self, window):
        return self.run(["xprop", "-id", window, "_NET_WM_STATE"]).stdout

    def settled(self, window):
        """Waits until the window is framed (its frame's extents set) and
        placed (two reads of its geometry in a row the same); its geometry."""
        reads = []

        def same():
            if "=" not in self.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"]).stdout:
                return None
            reads.append(self.geometry(window))
            return reads[-1] if len(reads) > 1 and reads[-2] == reads[-1] else None

        return wait_for(same, 10) or self.geometry(window)

    def handled(self, window):
        """Waits until the window manager has handled every request sent
        before: it handles them in order, so the "above" state asked for
        after them shows once they are. The state is taken away again."""
        self.run(["wmctrl", "-i", "-r", window, "-b", "add,above"])
        done = bool(wait_for(lambda: "_NET_WM_STATE_ABOVE" in self.state(window), 10))
        self.run(["wmctrl", "-i", "-r", window, "-b", "remove,above"])
        return done and bool(wait_for(lambda: "_NET_WM_STATE_ABOVE" not in self.state(window), 10))

    def close(self):
        stop([self.program, self.manager, self.xvfb], self.bus_pid, [self.runtime])


def time_at_screen_size(display, window):
    """Asks for full screen the way a window manager's own menu does, and
    watches the window's size with xev: how long it was at screen size, in
    ms (0 if never)."""
    watcher = subprocess.Popen(["xev", "-id", window, "-event", "structure", "-event", "property"],
                               stdout=subprocess.PIPE, text=True, env=display.env, bufsize=1)
    sizes, marks = [], []

    def read():
        for line in watcher.stdout:
            m = re.search(r"width (\d+), height (\d+)", line)
            if m:
                sizes.append((time.monotonic(), int(m.group(1)), int(m.group(2))))
            if "_TORVANE_MARK" in line:
                marks.append(line)

    def marked():
        """A property of our own set on the window, until xev tells of it:
        xev has read every event before it."""
        count = len(marks)
        return wait_for(lambda: display.run(["xprop", "-id", window, "-f", "_TORVANE_MARK", "8s", "-set",
                                             "_TORVANE_MARK", str(count)]) and len(marks) > count, 10)

    threading.Thread(target=read, daemon=True).start()
    try:
        if not marked():
            return None
        display.run(["wmctrl", "-i", "-r", window, "-b", "add,fullscreen"])
        if not display.handled(window) or not marked():
            return None
        big = [s for s in sizes if s[1] > SCREEN[0] * 0.9 or s[2] > SCREEN[1] * 0.9]
        if not big:
            return 0
        small = lambda: [s for s in sizes if s[0] > big[0][0] and s[1] < SCREEN[0] * 0.9]
        back = wait_for(small, 10)
        return round((back[0][0] - big[0][0]) * 1000, 1) if back else float("inf")
    finally:
        watcher.kill()


for manager in MANAGERS:
    if not shutil.which(COMMANDS[manager][0]):
        print(f"SKIP  {manager}: not installed")
        continue
    display = Display(manager)
    try:
        check(f"{manager}: running", display.ready, True)
        window = display.start_program() if display.ready else None
        check(f"{manager}: the window shows", window is not None, True)
        if not window:
            continue
        # Set once the first frame is drawn; the taskbar and Alt+Tab show it.
        icon = wait_for(lambda: re.search(r"Icon \((\d+) x (\d+)\)", display.run(
            ["xprop", "-id", window, "_NET_WM_ICON"]).stdout), 10)
        check(f"{manager}: its icon, 32 x 32 first", icon.groups() if icon else None, ("32", "32"))
        display.settled(window)

        def centred():
            """The geometry, once the frame is centred: the program centres
            the window again once the window manager has framed it."""
            (x, y, width, height), (left, right, top, bottom) = at = display.geometry(window)
            frame = (x - left, y - top, width + left + right, height + top + bottom)
            # Twice the distance from the centre, in whole pixels.
            off = (abs(2 * frame[0] + frame[2] - SCREEN[0]), abs(2 * frame[1] + frame[3] - SCREEN[1]))
            return at if off[0] <= 2 and off[1] <= 2 else None

        placed = wait_for(centred, 10)
        (x, y, width, height), (left, right, top, bottom) = placed or display.geometry(window)
        print(f"  {manager}: client {x},{y} {width}x{height}, frame extents {left} {right} {top} {bottom}")
        check(f"{manager}: the window with its frame centred, within 1 px", placed is not None, True)
        display.run(["wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"])
        check(f"{manager}: its maximise request handled", display.handled(window), True)
        check(f"{manager}: after its maximise request the window keeps its size",
              display.settled(window)[0][2:], (width, height))
        # How long is a figure to read, not to assert: it is the machine's.
        ms = time_at_screen_size(display, window)
        check(f"{manager}: its full-screen request handled, xev watching", ms is not None, True)
        print(f"  {manager}: at screen size for {ms} ms after its full-screen request")
        check(f"{manager}: full screen turned down, if taken at all", ms != float("inf"), True)
        check(f"{manager}: and the window keeps its size", display.settled(window)[0][2:], (width, height))
    finally:
        display.close()

finish()
