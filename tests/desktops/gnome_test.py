#!/usr/bin/env python3
"""The window on GNOME: GNOME Shell headless, on Wayland, as a user's session
runs it, at 100 % and at 125 %, and once with the dark style preferred.

  gnome_test.py PROGRAM WINDOW_SEAMS DESKTOP_FILE [SCREENSHOT]

Checks, read from the Shell itself (its Eval interface, opened by a one-line
extension that puts it in unsafe mode): the window's size after the Shell's
own maximise and full-screen requests; its app id against the desktop file;
the drop-down list wholly on screen; at 125 % the window's pixels, from the
Shell's screenshot, looked at by WINDOW_SEAMS; with "prefer-dark", a dark
window. SCREENSHOT, if given, receives the screen at 125 %. Needs root (the
Shell wants a system bus). Prints one line per check and a closing
"N passed, N failed"; exits non-zero on a failure.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from desktop_checks import check, finish, session_bus, stop, wait_for

PROGRAM, SEAMS, DESKTOP_FILE = (os.path.abspath(p) for p in sys.argv[1:4])
SHOT = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else ""
TITLE = "8 Channel Serial Servo Control For Board Torvane V1.0"
WIDTH, HEIGHT = 689, 448  # the window's one size, before scaling
EXTENSION = """import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
export default class UnsafeMode extends Extension {
    enable() { global.context.unsafe_mode = true; }
    disable() { global.context.unsafe_mode = false; }
}
"""

# The Shell's own view of our window: frame, app, state.
WINDOW = """(() => {
    const a = global.get_window_actors().find(a => a.meta_window.get_title() === %s);
    if (!a) return 'null';
    const w = a.meta_window, r = w.get_frame_rect(), b = w.get_buffer_rect();
    const app = imports.gi.Shell.WindowTracker.get_default().get_window_app(w);
    const m = global.display.get_monitor_geometry(w.get_monitor()), wa = w.get_work_area_current_monitor();
    return JSON.stringify({x: r.x, y: r.y, width: r.width, height: r.height, buffer: [b.width, b.height],
        app: app ? app.get_id() : null,
        wmClass: w.get_wm_class(), maximized: w.get_maximized() !== 0, fullscreen: w.is_fullscreen(),
        monitor: [m.x, m.y, m.width, m.height], workArea: [wa.x, wa.y, wa.width, wa.height]});
})()""" % json.dumps(TITLE)

# Every other window the program has on screen (its drop-down list).
POPUPS = """JSON.stringify(global.get_window_actors().map(a => a.meta_window)
    .filter(w => w.get_title() !== %s && w.get_pid() === %%d)
    .map(w => { const r = w.get_frame_rect(); return [r.x, r.y, r.width, r.height]; }))""" % json.dumps(TITLE)

# Keys as a user presses them, from a virtual keyboard of the Shell's own,
# by their evdev codes.
KEY_CODES = {"Tab": 15, "F4": 62}
KEYS = """(() => {
    const Clutter = imports.gi.Clutter;
    const seat = Clutter.get_default_backend().get_default_seat();
    if (!globalThis.torvaneKeyboard)
        globalThis.torvaneKeyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    const k = globalThis.torvaneKeyboard;
    let t = Math.max(imports.gi.GLib.get_monotonic_time(), globalThis.torvaneKeyTime || 0);
    const press = (key, down) => k.notify_key(t += 1000, key, down ? Clutter.KeyState.PRESSED : Clutter.KeyState.RELEASED);
    for (const keys of %s) {
        keys.forEach(key => press(key, true));
        keys.slice().reverse().forEach(key => press(key, false));
    }
    globalThis.torvaneKeyTime = t;
    return 'ok';
})()"""


class Session:
    """GNOME Shell, headless, on a session bus of its own."""

    def __init__(self, scale, dark):
        self.home = tempfile.mkdtemp(prefix="gnome-home-")
        self.runtime = tempfile.mkdtemp(prefix="gnome-run-")
        os.chmod(self.runtime, 0o700)
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime, GSETTINGS_BACKEND="keyfile",
                   XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland",
                   XDG_DATA_HOME=os.path.join(self.home, ".local/share"))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        extension = os.path.join(env["XDG_DATA_HOME"], "gnome-shell/extensions/unsafe@torvane")
        os.makedirs(extension)
        with open(os.path.join(extension, "metadata.json"), "w") as f:
            json.dump({"uuid": "unsafe@torvane", "name": "Unsafe mode", "shell-version": ["48"],
                       "description": "Opens Eval and the screenshot interface to the tests"}, f)
        with open(os.path.join(extension, "extension.js"), "w") as f:
            f.write(EXTENSION)
        # The package's desktop file, naming this build's program.
        applications = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(DESKTOP_FILE) as f, open(os.path.join(applications, os.path.basename(DESKTOP_FILE)), "w") as out:
            out.write("".join(f"Exec={PROGRAM}\n" if line.startswith("Exec=") else line for line in f))
        settings = os.path.join(self.home, ".config/glib-2.0/settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gnome/shell]\nenabled-extensions=['unsafe@torvane']\nwelcome-dialog-last-shown-version='999'\n")
            f.write("[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n")
            f.write("[org/gnome/desktop/interface]\ncolor-scheme='%s'\n" % ("prefer-dark" if dark else "default"))
            f.write("[org/gnome/desktop/notifications]\nshow-banners=false\n")
        env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = session_bus(env)
        self.env = env
        self.log = open(os.path.join(self.runtime, "shell.log"), "w")
        self.shell = subprocess.Popen(["gnome-shell", "--headless", "--wayland", "--no-x11",
                                       "--virtual-monitor", "1280x800"],
                                      env=env, stdout=self.log, stderr=subprocess.STDOUT)
        # The first start on a fresh system makes its caches: give it time.
        self.ready = bool(wait_for(lambda: self.eval("Main.layoutManager._startingUp") is False, 120))
        if self.ready and scale != 1:
            self.ready = self.set_scale(scale)
        if self.ready:
            self.eval("Main.overview.hide()")
            wait_for(lambda: self.eval("Main.overview.visible") is False, 10)
        self.program = None

    def eval(self, script):
        """What the Shell's Eval gives back, as a Python value; None when it
        fails."""
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                               "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", script],
                              capture_output=True, text=True, env=self.env)
        # (true, 'RESULT AS JSON')
        if done.returncode or not done.stdout.startswith("(true, "):
            return None
        text = done.stdout.strip()[len("(true, "):-1]
        if text[:1] in "'\"":
            text = text[1:-1].encode().decode("unicode_escape")
        try:
            return json.loads(text)
        except ValueError:
            return None

    def set_scale(self, scale):
        """The virtual monitor at `scale`, through the Shell's display configuration."""
        state = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig",
                                "--object-path", "/org/gnome/Mutter/DisplayConfig", "--method",
                                "org.gnome.Mutter.DisplayConfig.GetCurrentState"],
                               capture_output=True, text=True, env=self.env).stdout
        serial = state[1:state.index(",")].replace("uint32", "").strip()
        mode = state[state.index("'1280x800"):].split("'")[1]
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig",
                               "--object-path", "/org/gnome/Mutter/DisplayConfig", "--method",
                               "org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig", serial, "1",
                               f"[(0, 0, {scale}, uint32 0, true, [('Meta-0', '{mode}', @a{{sv}} {{}})])]", "{}"],
                              capture_output=True, text=True, env=self.env)
        return done.returncode == 0

    def start_program(self):
        # A keyboard first: a headless Shell has none to offer the program.
        self.keys([])
        env = dict(self.env, WAYLAND_DISPLAY="wayland-0", QT_QPA_PLATFORM="wayland")
        self.program = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return wait_for(self.window)

    def window(self):
        text = self.eval(WINDOW)
        return json.loads(text) if isinstance(text, str) and text != "null" else None

    def settled(self):
        """The window, once two reads in a row find it at the same place and
        size: placed, at its final size."""
        reads = []

        def same():
            reads.append(self.window())
            at = lambda w: w and (w["x"], w["y"], w["width"], w["height"], w["fullscreen"], w["maximized"])
            return reads[-1] if len(reads) > 1 and at(reads[-2]) == at(reads[-1]) else None

        return wait_for(same, 10) or self.window()

    def keys(self, combos):
        return self.eval(KEYS % json.dumps([[KEY_CODES[k] for k in combo] for combo in combos]))

    def screenshot(self, path):
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                               "/org/gnome/Shell/Screenshot", "--method", "org.gnome.Shell.Screenshot.Screenshot",
                               "false", "false", path], capture_output=True, text=True, env=self.env)
        return done.returncode == 0 and os.path.exists(path)

    def close(self):
        stop([self.program, self.shell], self.bus_pid, [self.home, self.runtime])
        self.log.close()


def pixels(picture):
    """Width, height and the RGB bytes of a picture."""
    data = subprocess.run(["convert", picture, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    magic, size, depth, rest = data.split(b"\n", 3)
    width, height = map(int, size.split())
    return width, height, rest


def crop_window(picture, scale, out):
    """The window's own area, from a picture of the screen, found by its
    first channel's readout: blue, within a one-line border, where the
    layout puts it (86, 154) at this scale."""
    width, height, rgb = pixels(picture)
    blue = bytes((0, 78, 152))
    at = next((i // 3 for i in range(0, len(rgb), 3) if rgb[i:i + 3] == blue), -1)
    if at < 0:
        return False
    border = max(1, int(scale))
    x = at % width - border - round(86 * scale)
    y = at // width - border - round(154 * scale)
    subprocess.run(["convert", picture, "-crop", f"{round(WIDTH * scale)}x{round(HEIGHT * scale)}+{x}+{y}",
                    "+repage", out], check=True)
    return True


def background(picture, window, scale):
    """The colour just inside the window's own area, top left."""
    width, _, rgb = pixels(picture)
    side = (window["width"] - WIDTH) // 2
    top = window["height"] - HEIGHT - side
    x, y = int((window["x"] + side + 6) * scale), int((window["y"] + top + 6) * scale)
    return list(rgb[3 * (y * width + x):3 * (y * width + x) + 3])


work = tempfile.mkdtemp(prefix="gnome-test-")
for scale, dark in ((1, False), (1.25, False), (1, True)):
    label = f"at {int(scale * 100)} %" + (", dark preferred" if dark else "")
    session = Session(scale, dark)
    try:
        check(f"{label}: GNOME Shell started, in unsafe mode", session.ready and session.eval("global.context.unsafe_mode"), True)
        if not session.ready:
            with open(os.path.join(session.runtime, "shell.log"), errors="replace") as f:
                print("  its last words:\n" + "".join("    " + line for line in f.readlines()[-40:]))
            continue
        window = session.start_program()
        check(f"{label}: the window shows", window is not None, True)
        if not window:
            continue
        window = session.settled()
        m = window["monitor"]
        check(f"{label}: its app id is the desktop file's", (window["wmClass"], window["app"]),
              ("torvane-servo", os.path.basename(DESKTOP_FILE)))
        area = window["workArea"]
        centre = (window["x"] * 2 + window["width"] - 2 * area[0] - area[2],
                  window["y"] * 2 + window["height"] - 2 * area[1] - area[3])
        check(f"{label}: placed in the middle of the screen by the Shell", all(abs(c) <= 2 for c in centre), True)
        picture = os.path.join(work, f"screen-{int(scale * 100)}{'-dark' if dark else ''}.png")
        if dark:
            # The portal answers at its own pace, started on demand: until
            # it has, the window is light.
            shots = []
            turned = wait_for(lambda: shots.append(session.screenshot(picture)) or (
                shots[-1] and sum(background(picture, window, scale)) < 3 * 100), 20)
            check(f"{label}: the Shell's screenshot", shots[-1], True)
            if SHOT:
                shutil.copy(picture, SHOT.replace(".png", "-dark.png"))
            check(f"{label}: the window turns dark", turned, True)
            continue
        size = (window["width"], window["height"])
        # The Shell takes a request at once, in the window's state (the reply
        # here: that state, right after), and sends it to the window, which
        # answers at its own pace; the state goes back once it has.
        request = "(() => { const w = global.get_window_actors().find(a => a.meta_window.get_title() === %s)" \
                  ".meta_window; %s; return %s; })()"
        taken = session.eval(request % (json.dumps(TITLE), "w.maximize(imports.gi.Meta.MaximizeFlags.BOTH)",
                                        "w.get_maximized() !== 0"))
        print(f"  {label}: the Shell took its maximise request: {taken}")
        wait_for(lambda: (session.window() or {}).get("maximized") is False, 10)
        after = session.settled()
        check(f"{label}: after the Shell's maximise request the window keeps its size",
              (after["width"], after["height"], after["maximized"]), (size[0], size[1], False))
        # The Shell does not offer full screen for a window of one size;
        # asked for it all the same, it takes it, and Qt 6.8 brings the
        # window back without its own title bar (its frame then is the
        # window's area alone).
        taken = session.eval(request % (json.dumps(TITLE), "w.make_fullscreen()", "w.is_fullscreen()"))
        print(f"  {label}: the Shell took its full-screen request: {taken}")
        wait_for(lambda: (session.window() or {}).get("fullscreen") is False, 10)
        after = session.settled()
        check(f"{label}: after the Shell's full-screen request the window is back at its size",
              (after["fullscreen"], (after["width"], after["height"]) in (size, (WIDTH, HEIGHT))), (False, True))
        if scale != 1:
            check(f"{label}: the Shell's screenshot", session.screenshot(picture), True)
            if SHOT:
                shutil.copy(picture, SHOT)
            own = os.path.join(work, "window.png")
            check(f"{label}: the window found in it", crop_window(picture, scale, own), True)
            seams = subprocess.run([SEAMS, own, str(scale)], capture_output=True, text=True)
            check(f"{label}: no seams", seams.stdout.splitlines() if seams.returncode else [], [])
        # The delay list, opened from the keyboard: Tab to it, F4. In one go:
        # the keys arrive in order, and Qt moves the focus at each Tab before
        # it reads the next key.
        session.keys([["Tab"]] * 18 + [["F4"]])
        popups = wait_for(lambda: json.loads(session.eval(POPUPS % session.program.pid) or "[]"), 5) or []
        print(f"  the list: {popups}; the monitor: {m}")
        check(f"{label}: the drop-down list opens", len(popups) > 0, True)
        check(f"{label}: wholly on screen", all(p[0] >= m[0] and p[1] >= m[1] and p[0] + p[2] <= m[0] + m[2]
                                              and p[1] + p[3] <= m[1] + m[3] for p in popups), True)
    finally:
        session.close()
shutil.rmtree(work, ignore_errors=True)

finish()
