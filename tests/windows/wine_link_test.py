#!/usr/bin/env python3
"""The link as a Windows program under Wine: pseudo-terminals made here stand
in for the board, mapped as COM ports in the Wine prefix; what the program
writes and how it set the line are read back on this side.

  wine_link_test.py WIN_LINK_CHECK_EXE     (inside scripts/stages/wine-sandbox)

WINEPREFIX names a prefix to make afresh. Prints one line per
check and a closing "N passed, N failed"; exits non-zero on a failure.
"""
import fcntl
import os
import queue
import select
import struct
import subprocess
import sys
import termios
import threading
import time

from wineprefix import WINE, boot

EXE = os.path.abspath(sys.argv[1])
boot(os.path.abspath(os.environ["WINEPREFIX"]))
DOSDEVICES = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
results = {"passed": 0, "failed": 0}


def check(name, got, expected):
    ok = got == expected
    results["passed" if ok else "failed"] += 1
    print(("PASS  " if ok else "FAIL  ") + name + ("" if ok else f": got {got!r}, expected {expected!r}"))


class Port:
    """A pseudo-terminal plugged in as COMn."""

    def __init__(self, name):
        self.link = os.path.join(DOSDEVICES, name.lower())
        self.master, self.slave = os.openpty()
        os.set_blocking(self.master, False)
        self.unplug_link()
        os.symlink(os.ttyname(self.slave), self.link)

    def unplug_link(self):
        if os.path.lexists(self.link):
            os.remove(self.link)

    def read(self, count=4096, timeout=1.0):
        got = b""
        end = time.monotonic() + timeout
        while len(got) < count and time.monotonic() < end:
            if select.select([self.master], [], [], max(0, end - time.monotonic()))[0]:
                try:
                    got += os.read(self.master, count - len(got))
                except OSError:
                    break
        return got

    def vanish(self):
        self.unplug_link()
        os.close(self.slave)
        os.close(self.master)


def line_rates(fd):
    """The line's input and output rates in bit/s, as numbers. Wine 10 sets
    them through termios2 (BOTHER, the rate in c_ispeed and c_ospeed), Wine 8
    as B9600: the kernel keeps the rates either way."""
    tcgets2 = 0x802C542A  # struct termios2 is 44 bytes on Linux
    raw = fcntl.ioctl(fd, tcgets2, bytes(44))
    return struct.unpack_from("II", raw, 36)


def lines_of(process, timeout=60):
    """Its output's next line, each time called: read on a thread of its own,
    so that a program that stops talking fails its check instead of hanging
    the run."""
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in process.stdout], daemon=True).start()

    def next_line():
        try:
            return lines.get(timeout=timeout).strip()
        except queue.Empty:
            return f"(nothing within {timeout} s)"
    return next_line


def said(*args):
    result = subprocess.run([WINE, EXE, *args], capture_output=True, text=True, timeout=60)
    return result.stdout.strip().splitlines()


for n in range(1, 17):
    link = os.path.join(DOSDEVICES, f"com{n}")
    if os.path.lexists(link):
        os.remove(link)

com1 = Port("COM1")
check("servo commands arrive whole", (said("send", "COM1"), com1.read(12).hex()),
      (["ok"], "0b03c814" "0008fa00" "0f0132ff"))
line = termios.tcgetattr(com1.slave)
iflag, oflag, cflag, lflag = line[:4]
check("9600 bit/s", line_rates(com1.slave), (9600, 9600))
check("8 data bits, no parity, 1 stop bit, no RTS/CTS",
      cflag & (termios.CSIZE | termios.PARENB | termios.CSTOPB | termios.CRTSCTS), termios.CS8)
check("no XON/XOFF", iflag & (termios.IXON | termios.IXOFF), 0)
check("binary", (oflag & termios.OPOST, lflag & (termios.ICANON | termios.ECHO)), (0, 0))

check("missing port", said("open", "COM2"), ["Unable to open com port (win error code: 2)"])
check("write with no port open", said("closed"), ["WriteFile function failed (win error code: 6)"])
check("Open and Close twice each", said("twice", "COM1"), ["ok"])

com3 = Port("COM3")
check("SetPort reopens under the new name", (said("setport", "COM1", "COM3"), com3.read(4).hex(), com1.read(timeout=0.2)),
      (["ok"], "01020304", b""))

termios.tcflow(com3.slave, termios.TCOOFF)
started = time.monotonic()
stalled = said("send", "COM3")
waited = time.monotonic() - started
termios.tcflow(com3.slave, termios.TCOON)
check("a stalled line times out", stalled, ["Write timed out (win error code: 1460)"])
print(f"stalled line gave up after {waited:.1f} s (the write time-out is 1.1 s)")
com3.read(timeout=0.3)

com12 = Port("COM12")
# COM10 and above too: the probe opens every port in the device namespace.
check("the probe lists the ports there are", said("probe"), ["COM1 COM3 COM12"])

check("a port's name outside ASCII reaches the list as UTF-8",
      [bytes.fromhex(line).decode("utf-8", "replace") for line in said("describe", "COM9")],
      ["COM9: Serielles USB-Gerät (COM9)"])

gone = subprocess.Popen([WINE, EXE, "gone", "COM1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
next_line = lines_of(gone)
first = next_line()
com1.vanish()
gone.stdin.write("go\n")
gone.stdin.flush()
failure = next_line()
closing = next_line()
com1 = Port("COM1")
gone.stdin.write("go\n")
gone.stdin.close()
out = next_line()
gone.wait(timeout=60)
check("far end gone while open", (first, failure.startswith("WriteFile function failed (win error code: ")),
      ("open", True))
print("far end gone reports:", failure)
check("Close lets go of a port whose far end is gone", closing, "closed")
check("the port plugged in again opens and works", (out.strip(), com1.read(4).hex()), ("ok", "05060708"))

print(f"{results['passed']} passed, {results['failed']} failed")
sys.exit(1 if results["failed"] else 0)
