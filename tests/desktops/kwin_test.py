#!/usr/bin/env python3
"""The window on KDE's KWin, on Wayland, headless (kwin_wayland --virtual).

  kwin_test.py PROGRAM KWIN_KEYS DESKTOP_FILE

Checks, read from KWin itself through its scripting interface: the window's
place and size, and its size after KWin's own maximise and full-screen
requests; its app id against the desktop file; the drop-down list, opened
from the keyboard (KWIN_KEYS presses the keys), wholly on screen. Prints one line per check and a
closing "N passed, N failed"; exits non-zero on a failure.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from desktop_checks import check, finish, session_bus, stop, wait_for

PROGRAM, KEYS, DESKTOP_FILE = (os.path.abspath(p) for p in sys.argv[1:4])
TAB, F4 = 15, 62  # evdev codes
TITLE = "8 Channel Serial Servo Control For Board Torvane V1.0"
SCREEN = (1280, 800)
# Every window KWin has, one line each, as JSON after a tag.
WINDOWS = """for (const w of workspace.stackingOrder) {
    const g = w.frameGeometry;
    print("%s " + JSON.stringify({caption: w.caption, desktop: w.desktopFileName, pid: w.pid, x: g.x, y: g.y,
        width: g.width, height: g.height, popup: w.popupWindow, maximized: w.maximizeMode != 0,
        fullscreen: w.fullScreen}));
}"""


class Session:
    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="kwin-home-")
        self.runtime = tempfile.mkdtemp(prefix="kwin-run-")
        os.chmod(self.runtime, 0o700)
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime, XDG_CURRENT_DESKTOP="KDE",
                   XDG_SESSION_TYPE="wayland", XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   QT_LOGGING_RULES="js=true")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        # The package's desktop file, naming this build's program.
        applications = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(DESKTOP_FILE) as f, open(os.path.join(applications, os.path.basename(DESKTOP_FILE)), "w") as out:
            out.write("".join(f"Exec={PROGRAM}\n" if line.startswith("Exec=") else line for line in f))
        env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = session_bus(env)
        self.env = env
        self.programs = []
        self.runs = 0
        self.log_path = os.path.join(self.runtime, "kwin.log")
        self.log = open(self.log_path, "w")
        # The tests' key presser may use KWin's fake input, as a session's
        # trusted tools do.
        kwin_env = dict(env, KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
        self.kwin = subprocess.Popen(["kwin_wayland", "--virtual", "--width", str(SCREEN[0]), "--height",
                                      str(SCREEN[1]), "--socket", "kwin-test", "--no-lockscreen",
                                      "--no-global-shortcuts"], env=kwin_env, stdout=self.log, stderr=subprocess.STDOUT)
        self.ready = bool(wait_for(lambda: os.path.exists(os.path.join(self.runtime, "kwin-test"))
                                   and self.windows() is not None, 60))

    def script(self, text):
        """Runs a KWin script; the lines it printed after its tag, once it
        has printed its last (None if it never did)."""
        self.runs += 1
        tag = f"TORVANE{self.runs}"
        path = os.path.join(self.runtime, f"script{self.runs}.js")
        with open(path, "w") as f:
            f.write((text + '\nprint("%s END");\n').replace("%s", tag))
        loaded = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                                 "/Scripting", "--method", "org.kde.kwin.Scripting.loadScript", path, tag],
                                capture_output=True, text=True, env=self.env)
        number = "".join(c for c in loaded.stdout if c.isdigit())
        if loaded.returncode or not number:
            return None
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                        f"/Scripting/Script{number}", "--method", "org.kde.kwin.Script.run"],
                       capture_output=True, env=self.env)

        def printed():
            with open(self.log_path, errors="replace") as f:
                lines = [line.split(tag + " ", 1)[1].strip() for line in f if tag + " " in line]
            return lines if lines[-1:] == ["END"] else None

        lines = wait_for(printed, 10)
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                        "--method", "org.kde.kwin.Scripting.unloadScript", tag], capture_output=True, env=self.env)
        return lines[:-1] if lines else None

    def windows(self):
        lines = self.script(WINDOWS)
        return None if lines is None else [json.loads(line) for line in lines]

    def ours(self):
        return next((w for w in self.windows() or [] if w["caption"] == TITLE), None)

    def settled(self):
        """The window, once two reads in a row find it at the same place and
        size: placed, at its final size."""
        reads = []

        def same():
            reads.append(self.ours())
            at = lambda w: w and (w["x"], w["y"], w["width"], w["height"])
            return reads[-1] if len(reads) > 1 and at(reads[-2]) == at(reads[-1]) else None

        return wait_for(same, 10) or self.ours()

    def start(self, command):
        env = dict(self.env, WAYLAND_DISPLAY="kwin-test", QT_QPA_PLATFORM="wayland")
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.programs.append(process)
        return process

    def close(self):
        stop(self.programs + [self.kwin], self.bus_pid, [self.home, self.runtime])
        self.log.close()


session = Session()
try:
    check("KWin started, its scripting answers", session.ready, True)
    if session.ready:
        program = session.start([PROGRAM])
        window = wait_for(session.ours)
        check("the window shows", window is not None, True)
        if window:
            window = session.settled()
            check("its app id is the desktop file's", window["desktop"] + ".desktop", os.path.basename(DESKTOP_FILE))
            centre = (window["x"] * 2 + window["width"] - SCREEN[0], window["y"] * 2 + window["height"] - SCREEN[1])
            check("placed in the middle of the screen by KWin", all(abs(c) <= 2 for c in centre), True)
            size = (window["width"], window["height"])
            request = "for (const w of workspace.stackingOrder) if (w.caption == %s) { %s print(\"%%s \" + %s); }"
            # KWin turns down at once what it does not offer, and sends
            # nothing to the window.
            said = session.script(request % (json.dumps(TITLE), "w.setMaximize(true, true);", "w.maximizable"))
            check("KWin turns its maximise request down", said, ["false"])
            after = session.settled()
            check("after KWin's maximise request the window keeps its size",
                  (after["width"], after["height"], after["maximized"]), (size[0], size[1], False))
            # Full screen it takes, and sends to the window, which answers at
            # its own pace; keys sent after it reach the window after it, and
            # the window has answered once the list they open shows.
            said = session.script(request % (json.dumps(TITLE), "w.fullScreen = true;", "w.fullScreenable"))
            print(f"  KWin offers full screen: {said}")
            # The delay list, opened from the keyboard: Tab to it, F4.
            keys = subprocess.run([KEYS] + [str(TAB)] * 18 + [str(F4)], capture_output=True, text=True,
                                  env=dict(session.env, WAYLAND_DISPLAY="kwin-test"))
            check("keys pressed through KWin's fake input", (keys.returncode, keys.stderr), (0, ""))
            popups = wait_for(lambda: [w for w in session.windows() or [] if w["pid"] == program.pid and w["popup"]], 10)
            after = session.settled()
            check("after KWin's full-screen request the window keeps its size",
                  (after["width"], after["height"], after["fullscreen"]), (size[0], size[1], False))
            print(f"  the list: {popups}")
            check("the drop-down list opens", bool(popups), True)
            check("wholly on screen", all(p["x"] >= 0 and p["y"] >= 0 and p["x"] + p["width"] <= SCREEN[0]
                                          and p["y"] + p["height"] <= SCREEN[1] for p in popups or []), True)
finally:
    session.close()

finish()
