#!/usr/bin/env python3
"""scripts/lib/line-relay accounts for every byte: what one side of a line sent
either reached the other side's socket or is counted as dropped, whether it
did not fit, was held for a side that went away, or was still held when the
relay was told to stop.

  line_relay_test.py LINE_RELAY

Prints one line per check and a closing "N passed, N failed"; exits non-zero
on a failure.
"""
import fcntl
import os
import select
import signal
import socket
import subprocess
import struct
import sys
import tempfile
import termios
import time

RELAY = os.path.abspath(sys.argv[1])
SENT = 1 << 20  # far more than the relay holds for a side (64 KiB)
results = {"passed": 0, "failed": 0}


def check(name, got, expected):
    ok = got == expected
    results["passed" if ok else "failed"] += 1
    print(("PASS  " if ok else "FAIL  ") + name + ("" if ok else f": got {got!r}, expected {expected!r}"))


def wait_for(condition, seconds=10):
    end = time.monotonic() + seconds
    while not condition() and time.monotonic() < end:
        time.sleep(0.02)
    return condition()


def said(ready):
    with open(ready) as f:
        return {line.strip() for line in f}


def unsent(sock):
    """Bytes written to the socket that its peer has not read yet."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, struct.pack("i", 0)))[0]


def peer_gone(sock):
    """Whether the other end has closed, though data may still wait here."""
    poller = select.poll()
    poller.register(sock, select.POLLRDHUP)
    return any(events & select.POLLRDHUP for _, events in poller.poll(0))


def read_all(sock):
    got = 0
    while True:
        data = sock.recv(65536)
        if not data:
            return got
        got += len(data)


def run(how):
    """A sends SENT bytes to B, who reads none of them until B goes away
    (`how` = "leaves") or the relay is told to stop ("stopped"). Returns
    (bytes B's socket got, the relay's "A -> B" line)."""
    with tempfile.TemporaryDirectory() as folder:
        ready, stats = os.path.join(folder, "ready"), os.path.join(folder, "stats")
        a_path, b_path = os.path.join(folder, "a.sock"), os.path.join(folder, "b.sock")
        relay = subprocess.Popen([RELAY, ready, stats, f"A:{a_path}", f"B:{b_path}"])
        try:
            if not wait_for(lambda: os.path.exists(ready) and os.path.getsize(ready) > 0):
                return None, "the relay did not start"
            a, b = socket.socket(socket.AF_UNIX), socket.socket(socket.AF_UNIX)
            a.connect(a_path)
            b.connect(b_path)
            if not wait_for(lambda: {"A accepted", "B accepted"} <= said(ready)):
                return None, "the relay did not accept both sides"
            a.sendall(b"x" * SENT)
            # The relay has read it all, and holds what B has not taken.
            if not wait_for(lambda: unsent(a) == 0):
                return None, f"the relay left {unsent(a)} bytes unread"
            if how == "leaves":
                # B says it is gone, and once the relay has let it go, reads
                # what reached its socket.
                b.shutdown(socket.SHUT_WR)
                if not wait_for(lambda: peer_gone(b)):
                    return None, "the relay kept B after B left"
                got = read_all(b)
                a.close()
            else:
                relay.send_signal(signal.SIGTERM)
                relay.wait(10)
                got = read_all(b)
                a.close()
            b.close()
            relay.wait(10)
            with open(stats) as f:
                line = next((l.strip() for l in f if l.startswith("A -> B")), "")
            return got, line
        finally:
            if relay.poll() is None:
                relay.kill()


for how in ("leaves", "stopped"):
    got, line = run(how)
    if got is None:
        check(f"B {how}: {line}", False, True)
        continue
    dropped = int(line.split(", ")[1].split()[0]) if ", " in line else -1
    passed = int(line.split(": ")[1].split()[0]) if ": " in line else -1
    check(f"B {how}: the relay read all A sent", passed, SENT)
    check(f"B {how}: what B did not get is counted as dropped ({line})", got + dropped, SENT)

print(f"{results['passed']} passed, {results['failed']} failed")
sys.exit(1 if results["failed"] else 0)
