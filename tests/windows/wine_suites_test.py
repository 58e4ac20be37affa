#!/usr/bin/env python3
"""The window's QtTest suites, built for Windows, under Wine on Qt's offscreen
platform:

  wine_suites_test.py QT PROGRAM_FOLDER SUITE.exe...

QT is the Qt for Windows the suites were built with (its DLLs and plugins),
PROGRAM_FOLDER the packed program's folder (the compiler's runtime DLLs).
Run inside scripts/stages/wine-sandbox; no display is needed. WINEPREFIX names a
prefix to make afresh. Prints each suite's totals and skips, and the whole report of one
that fails; exits non-zero when one fails.
"""
import os
import sys

from wineprefix import boot, run, stop, windows_path

qt, program_folder, *suites = (os.path.abspath(p) for p in sys.argv[1:])
boot(os.path.abspath(os.environ["WINEPREFIX"]))
# Wine keeps this machine's QT_ variables from Windows programs; WINEQT_
# ones reach them as QT_.
env = {
    "WINEQT_QPA_PLATFORM": "offscreen",
    "WINEQT_PLUGIN_PATH": windows_path(os.path.join(qt, "plugins")),
    # The fonts the window is laid out for, as on Linux.
    "WINEQT_QPA_FONTDIR": windows_path("/usr/share/fonts/truetype/liberation2"),
    "WINEPATH": ";".join(windows_path(p) for p in (os.path.join(qt, "bin"), program_folder)),
}
failed = []
for suite in suites:
    report = os.path.splitext(suite)[0] + "-wine.txt"
    if os.path.exists(report):
        os.remove(report)
    # QtTest's console output is lost when redirected under Wine: a file.
    code, said = run(suite, "-o", windows_path(report) + ",txt", env=env, timeout=900)
    text = open(report, encoding="utf-8", errors="replace").read() if os.path.exists(report) else said
    if code != 0:
        failed.append(f"{os.path.basename(suite)} (exit {code})")
        print(text, flush=True)
    else:
        # What was skipped, and why, and the totals.
        print(os.path.basename(suite), *(line for line in text.splitlines() if line.startswith(("SKIP", "Totals"))),
              sep="\n  ", flush=True)
stop()
print("failed: " + ", ".join(failed) if failed else f"all {len(suites)} suites passed")
sys.exit(1 if failed else 0)
