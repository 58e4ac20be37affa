#!/usr/bin/python3
"""USB serial chips played behind their real Linux drivers, through USB/IP.

Runs as root inside scripts/lib/vm's guest. Each chip is attached to the guest's
vhci_hcd over a socket pair, so the kernel's own ch341, cp210x and pl2303
drivers bind to it and make a ttyUSB of it. This program answers what those
drivers ask as the chip would, keeps what they tell it (speed as the chip
would run it, frame, DTR and RTS), and shifts the bytes it is given out of a
transmit FIFO at that speed, onto a pseudo-terminal that stands for the wire.

  usb_chips.py DIR CHIP [CHIP ...]        CHIP: ch341, cp210x or pl2303

For each chip, DIR/CHIP/ holds:
  wire     a link to the pseudo-terminal where the bytes arrive, each at the
           time it would leave the chip's shift register
  control  a FIFO: "stall" (the chip takes no more bytes from USB; what
           is in its FIFO still leaves), "go", "unplug" (detached from the
           bus), "plug"
  log      what the chip was told, one line each: "MS line BAUD FRAME flow=F",
           "MS dtr=D rts=R", "MS plug", "MS unplug" (MS: milliseconds since
           this program started, CLOCK_MONOTONIC)
  tty      the tty the driver made of it, once there

What is modelled and not the chip's: FIFO sizes (CP2102 640 bytes, from its
data sheet; CH340 32 and PL2303HX 256, chosen), no USB frame timing (a
transfer completes as soon as its bytes fit into the FIFO), nothing ever
received from the wire, modem inputs (CTS, DSR, DCD, RI) always off.
"""

import errno
import os
import selectors
import socket
import struct
import sys
import time
import tty

VHCI = "/sys/devices/platform/vhci_hcd.0"
CMD_SUBMIT, CMD_UNLINK, RET_SUBMIT, RET_UNLINK = 1, 2, 3, 4
DIR_IN = 1
EPIPE, ECONNRESET = 32, 104
START = time.monotonic()


def now_ms():
    return (time.monotonic() - START) * 1000


def string_descriptor(text):
    data = text.encode("utf-16-le")
    return bytes([2 + len(data), 3]) + data


def endpoint(address, attributes, size, interval=0):
    return struct.pack("<BBBBHB", 7, 5, address, attributes, size, interval)


BULK, INTERRUPT = 2, 3


class Chip:
    """What every chip shares: descriptors, the FIFO, the wire, the log."""

    vendor = product = 0
    bcd_usb = 0x0110
    bcd_device = 0x0100
    max_packet0 = 64
    strings = {}  # index -> text
    manufacturer = product_string = serial = 0  # string indexes
    fifo_size = 64
    bulk_out = 0x02
    bulk_in = 0x82
    out_packet = 64

    def __init__(self, name, folder):
        self.name = name
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.log_file = open(os.path.join(folder, "log"), "a", buffering=1)
        master, slave = os.openpty()
        tty.setraw(slave)
        os.set_blocking(master, False)
        self.wire, self.wire_slave = master, slave
        link = os.path.join(folder, "wire")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(slave), link)
        control = os.path.join(folder, "control")
        if not os.path.exists(control):
            os.mkfifo(control)
        self.control_fd = os.open(control, os.O_RDWR | os.O_NONBLOCK)
        self.sock = None
        self.port = None
        self.stalled = False
        self.reset()

    # The chip's state after power-up.
    def reset(self):
        self.fifo = bytearray()
        self.next_leave = None  # when the FIFO's first byte is out
        self.held_out = []  # OUT transfers waiting for room: [seqnum, data]
        self.held_in = {}  # IN transfers nobody has data for: seqnum -> ep
        self.inbuf = bytearray()
        self.baud = 0.0
        self.frame = ""
        self.flow = "none"
        self.dtr = self.rts = False
        self.logged_line = self.logged_lines = None

    def log(self, text):
        self.log_file.write(f"{now_ms():.1f} {text}\n")

    def note_line(self):
        line = (round(self.baud, 2), self.frame, self.flow)
        if self.baud and self.frame and line != self.logged_line:
            self.logged_line = line
            self.log(f"line {self.baud:.2f} {self.frame} flow={self.flow}")

    def note_lines(self):
        lines = (self.dtr, self.rts)
        if lines != self.logged_lines:
            self.logged_lines = lines
            self.log(f"dtr={int(self.dtr)} rts={int(self.rts)}")

    def frame_bits(self):
        if not self.frame:
            return 10
        data, parity, stop = int(self.frame[0]), self.frame[1] != "N", float(self.frame[2:])
        return 1 + data + int(parity) + stop

    # Descriptors.
    def device_descriptor(self):
        return struct.pack("<BBHBBBBHHHBBBB", 18, 1, self.bcd_usb, 0, 0, 0, self.max_packet0,
                           self.vendor, self.product, self.bcd_device,
                           self.manufacturer, self.product_string, self.serial, 1)

    def endpoints(self):
        return b""

    def config_descriptor(self):
        eps = self.endpoints()
        interface = struct.pack("<BBBBBBBBB", 9, 4, 0, 0, len(eps) // 7, 0xFF, 0, 0, 0)
        total = 9 + len(interface) + len(eps)
        return struct.pack("<BBHBBBBB", 9, 2, total, 1, 1, 0, 0x80, 50) + interface + eps

    # Control requests: (status, data). None for one this chip does not know.
    def standard(self, rtype, request, value, index, length, data):
        if request == 6:  # GET_DESCRIPTOR
            kind, number = value >> 8, value & 0xFF
            if kind == 1:
                return 0, self.device_descriptor()[:length]
            if kind == 2:
                return 0, self.config_descriptor()[:length]
            if kind == 3 and number == 0:
                return 0, bytes([4, 3, 0x09, 0x04])[:length]
            if kind == 3 and number in self.strings:
                return 0, string_descriptor(self.strings[number])[:length]
            return -EPIPE, b""
        if request == 0:  # GET_STATUS
            return 0, bytes(2)[:length]
        if request == 8:  # GET_CONFIGURATION
            return 0, b"\x01"[:length]
        if request in (1, 3, 9, 11):  # CLEAR/SET_FEATURE, SET_CONFIGURATION/INTERFACE
            return 0, b""
        return None

    def vendor_request(self, rtype, request, value, index, length, data):
        return None

    def control(self, setup, data):
        rtype, request, value, index, length = struct.unpack("<BBHHH", setup)
        kind = (rtype >> 5) & 3
        answer = self.standard(rtype, request, value, index, length, data) if kind == 0 \
            else self.vendor_request(rtype, request, value, index, length, data)
        if answer is None:
            self.log(f"unknown request {rtype:02x} {request:02x} {value:04x} {index:04x} {length}")
            return -EPIPE, b""
        return answer

    # The FIFO: bytes taken from OUT transfers, shifted out at the baud rate.
    def take(self):
        while self.held_out and not self.stalled:
            seqnum, data, taken = self.held_out[0]
            while taken < len(data):
                chunk = min(self.out_packet, len(data) - taken)
                if self.fifo_size - len(self.fifo) < chunk:
                    break
                if not self.fifo:
                    self.next_leave = time.monotonic() + self.byte_time()
                self.fifo += data[taken:taken + chunk]
                taken += chunk
            self.held_out[0][2] = taken
            if taken < len(data):
                return
            self.held_out.pop(0)
            self.reply(seqnum, 0, len(data))

    def byte_time(self):
        return self.frame_bits() / (self.baud or 9600)

    def shift(self):
        if not self.fifo:
            return
        t = time.monotonic()
        out = 0
        while out < len(self.fifo) and self.next_leave <= t:
            out += 1
            self.next_leave += self.byte_time()
        if out:
            try:
                os.write(self.wire, bytes(self.fifo[:out]))
            except BlockingIOError:
                pass  # nobody drains the wire: lost, as on a line
            del self.fifo[:out]
            self.take()

    def wake_in(self):
        if not self.fifo:
            return None
        return max(self.next_leave - time.monotonic(), 0)

    def purge_out(self):
        self.fifo.clear()

    # USB/IP.
    def reply(self, seqnum, status, length, data=b""):
        header = struct.pack(">IIIII", RET_SUBMIT, seqnum, 0, 0, 0)
        header += struct.pack(">iiiii", status, length, 0, 0, 0) + bytes(8)
        self.send(header + data)

    def send(self, message):
        if self.sock is not None:
            try:
                self.sock.sendall(message)
            except OSError:
                pass

    def received(self, data):
        self.inbuf += data
        while len(self.inbuf) >= 48:
            command, seqnum, _, direction, ep = struct.unpack(">IIIII", self.inbuf[:20])
            if command == CMD_UNLINK:
                (victim,) = struct.unpack(">I", self.inbuf[20:24])
                del self.inbuf[:48]
                self.unlink(seqnum, victim)
                continue
            _, length, _, packets, _ = struct.unpack(">iiiii", self.inbuf[20:40])
            setup = bytes(self.inbuf[40:48])
            payload = length if direction != DIR_IN else 0
            if len(self.inbuf) < 48 + payload:
                return
            data = bytes(self.inbuf[48:48 + payload])
            del self.inbuf[:48 + payload]
            self.submit(seqnum, direction, ep, length, setup, data)

    def submit(self, seqnum, direction, ep, length, setup, data):
        if ep == 0:
            status, answer = self.control(setup, data)
            # Logged before the driver hears back, so that what the caller
            # did is in the log once its call returns.
            self.note_line()
            self.note_lines()
            if direction == DIR_IN:
                self.reply(seqnum, status, len(answer), answer)
            else:
                self.reply(seqnum, status, len(data) if status == 0 else 0)
        elif direction == DIR_IN:
            self.held_in[seqnum] = ep  # nothing ever comes from the wire
        else:
            self.held_out.append([seqnum, data, 0])
            self.take()

    def unlink(self, seqnum, victim):
        status = 0
        if victim in self.held_in:
            del self.held_in[victim]
            status = -ECONNRESET
        for i, (s, _, _) in enumerate(self.held_out):
            if s == victim:
                # What already went into the FIFO stays there, as in the chip.
                del self.held_out[i]
                status = -ECONNRESET
                break
        header = struct.pack(">IIIII", RET_UNLINK, seqnum, 0, 0, 0)
        self.send(header + struct.pack(">i", status) + bytes(24))

    def plug(self):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        self.port = free_port()
        with open(os.path.join(VHCI, "attach"), "w") as f:
            f.write(f"{self.port} {theirs.fileno()} {0x10000 + self.port + 2} 2")
        theirs.close()
        self.reset()
        self.sock = ours
        self.log("plug")

    def unplug(self):
        if self.sock is None:
            return
        try:
            with open(os.path.join(VHCI, "detach"), "w") as f:
                f.write(str(self.port))
        except OSError:
            pass
        self.sock.close()
        self.sock = None
        self.log("unplug")


def free_port():
    with open(os.path.join(VHCI, "status")) as f:
        for line in f.read().splitlines()[1:]:
            fields = line.split()
            if fields[0] == "hs" and fields[2] == "004":
                return int(fields[1])
    raise RuntimeError("no free vhci_hcd port")


class CH340(Chip):
    vendor, product, bcd_device = 0x1A86, 0x7523, 0x0264
    strings = {2: "USB Serial"}
    product_string = 2
    fifo_size = 32
    out_packet = 32

    def reset(self):
        super().reset()
        self.registers = {}

    def endpoints(self):
        return endpoint(0x82, BULK, 32) + endpoint(0x02, BULK, 32) + endpoint(0x81, INTERRUPT, 8, 1)

    def decode(self):
        r = self.registers
        if 0x12 in r and 0x13 in r:
            ps, fact = r[0x12] & 3, (r[0x12] >> 2) & 1
            divisor = 0x100 - r[0x13]
            if divisor:
                self.baud = 48e6 / ((1 << (12 - 3 * ps - fact)) * divisor)
        if 0x18 in r:
            lcr = r[0x18]
            parity = "N" if not lcr & 0x08 else "OEMS"[(lcr >> 4) & 3]
            self.frame = f"{5 + (lcr & 3)}{parity}{2 if lcr & 0x04 else 1}"

    def vendor_request(self, rtype, request, value, index, length, data):
        if request == 0x5F:  # version
            return 0, b"\x31\x00"[:length]
        if request == 0xA1:  # serial init
            return 0, b""
        if request == 0x9A:  # write two registers
            self.registers[value & 0xFF] = index & 0xFF
            self.registers[value >> 8] = index >> 8
            self.decode()
            return 0, b""
        if request == 0x95:  # read two registers
            if value == 0x0706:  # modem inputs, active low: none
                return 0, b"\xff\xee"[:length]
            return 0, bytes([self.registers.get(value & 0xFF, 0), self.registers.get(value >> 8, 0)])[:length]
        if request == 0xA4:  # modem control, active low
            self.dtr, self.rts = not value & 0x20, not value & 0x40
            return 0, b""
        return None


class CP2102(Chip):
    vendor, product, bcd_device = 0x10C4, 0xEA60, 0x0100
    strings = {1: "Silicon Labs", 2: "CP2102 USB to UART Bridge Controller", 3: "0001"}
    manufacturer, product_string, serial = 1, 2, 3
    fifo_size = 640
    bulk_out, bulk_in = 0x01, 0x81

    def reset(self):
        super().reset()
        self.line_ctl = 0x0800
        self.flow_ctl = bytes(16)
        self.enabled = False
        self.baud = 9600.0
        self.decode_line()

    def endpoints(self):
        return endpoint(0x81, BULK, 64) + endpoint(0x01, BULK, 64)

    def decode_line(self):
        stop = {0: "1", 1: "1.5", 2: "2"}.get(self.line_ctl & 0x0F, "?")
        parity = "NOEMS"[(self.line_ctl >> 4) & 0x0F] if (self.line_ctl >> 4) & 0x0F < 5 else "?"
        self.frame = f"{self.line_ctl >> 8}{parity}{stop}"
        control, replace = struct.unpack("<II", self.flow_ctl[:8])
        self.flow = "rtscts" if control & 0x08 else "xonxoff" if replace & 0x03 else "none"

    def vendor_request(self, rtype, request, value, index, length, data):
        if request == 0xFF and value == 0x370B:  # part number
            return 0, b"\x02"[:length]
        if request == 0x00:
            self.enabled = bool(value)
            return 0, b""
        if request == 0x1E and len(data) == 4:
            self.baud = float(struct.unpack("<I", data)[0])
            return 0, b""
        if request == 0x1D:
            return 0, struct.pack("<I", int(self.baud))[:length]
        if request == 0x03:
            self.line_ctl = value
            self.decode_line()
            return 0, b""
        if request == 0x04:
            return 0, struct.pack("<H", self.line_ctl)[:length]
        if request == 0x13 and len(data) == 16:
            self.flow_ctl = data
            self.decode_line()
            return 0, b""
        if request == 0x14:
            return 0, self.flow_ctl[:length]
        if request == 0x07:  # modem control, with masks
            if value & 0x0100:
                self.dtr = bool(value & 0x01)
            if value & 0x0200:
                self.rts = bool(value & 0x02)
            return 0, b""
        if request == 0x08:
            return 0, bytes([int(self.dtr) | int(self.rts) << 1])[:length]
        if request == 0x10:  # comm status: errors, holds, in queue, out queue, ...
            return 0, struct.pack("<IIIIBBB", 0, 0, 0, len(self.fifo), 0, 0, 0)[:length]
        if request == 0x12:  # purge
            if value & 0x05:
                self.purge_out()
            return 0, b""
        if request in (0x05, 0x19, 0x17):  # break, special characters, event mode
            return 0, b""
        return None


class PL2303HX(Chip):
    vendor, product, bcd_device = 0x067B, 0x2303, 0x0300
    strings = {1: "Prolific Technology Inc.", 2: "USB-Serial Controller"}
    manufacturer, product_string = 1, 2
    fifo_size = 256
    bulk_in = 0x83

    def reset(self):
        super().reset()
        self.registers = {}
        self.line = struct.pack("<IBBB", 9600, 0, 0, 8)
        self.decode_line()

    def endpoints(self):
        return endpoint(0x81, INTERRUPT, 10, 1) + endpoint(0x02, BULK, 64) + endpoint(0x83, BULK, 64)

    def decode_line(self):
        rate, stop, parity, bits = struct.unpack("<IBBB", self.line)
        if rate & 0x80000000:  # divisor form: 12 MHz * 32 / mantissa / 4^exponent
            mantissa = (self.line[1] & 1) << 8 | self.line[0]
            exponent = self.line[1] >> 1
            self.baud = 12e6 * 32 / max(mantissa, 1) / (1 << (2 * exponent))
        else:
            self.baud = float(rate)
        self.frame = f"{bits}{'NOEMS'[parity] if parity < 5 else '?'}{['1', '1.5', '2'][stop] if stop < 3 else '?'}"
        flow = self.registers.get(0, 0) & 0xF0
        self.flow = "xonxoff" if flow == 0xC0 else "rtscts" if flow & 0x40 else "none"

    def vendor_request(self, rtype, request, value, index, length, data):
        if request == 0x01 and rtype == 0xC0:  # vendor read
            return 0, bytes([self.registers.get(value & 0x7F if value < 0x100 else value, 0)])[:length]
        if request == 0x01 and rtype == 0x40:  # vendor write
            self.registers[value] = index & 0xFF
            self.decode_line()
            return 0, b""
        if request == 0x20 and len(data) == 7:  # SET_LINE
            self.line = data
            self.decode_line()
            return 0, b""
        if request == 0x21:  # GET_LINE
            return 0, self.line[:length]
        if request == 0x22:  # SET_CONTROL
            self.dtr, self.rts = bool(value & 1), bool(value & 2)
            return 0, b""
        if request == 0x23:  # break
            return 0, b""
        return None


CHIPS = {"ch341": CH340, "cp210x": CP2102, "pl2303": PL2303HX}


def wait_for_tty(chip, timeout=20.0):
    """The ttyUSB the driver made of the chip just plugged in."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for name in sorted(os.listdir("/sys/class/tty")):
            if not name.startswith("ttyUSB"):
                continue
            usb = os.path.realpath(f"/sys/class/tty/{name}/device/../..")
            try:
                with open(os.path.join(usb, "idVendor")) as f:
                    vendor = int(f.read(), 16)
                with open(os.path.join(usb, "idProduct")) as f:
                    product = int(f.read(), 16)
            except OSError:
                continue
            if (vendor, product) == (chip.vendor, chip.product) and os.path.exists(f"/dev/{name}"):
                return name
        pump(0.05)
    raise RuntimeError(f"{chip.name}: no tty appeared")


chips = []
selector = selectors.DefaultSelector()


def watch(chip):
    selector.register(chip.sock, selectors.EVENT_READ, ("usb", chip))


def handle_control(chip):
    try:
        words = os.read(chip.control_fd, 4096).decode().split()
    except BlockingIOError:
        return
    for word in words:
        if word == "stall":
            chip.stalled = True
            chip.log("stall")
        elif word == "go":
            chip.stalled = False
            chip.log("go")
            chip.take()
        elif word == "unplug" and chip.sock is not None:
            selector.unregister(chip.sock)
            chip.unplug()
        elif word == "plug" and chip.sock is None:
            chip.plug()
            watch(chip)


def pump(timeout):
    waits = [w for w in (c.wake_in() for c in chips) if w is not None]
    for key, _ in selector.select(min([timeout] + waits)):
        kind, chip = key.data
        if kind == "control":
            handle_control(chip)
            continue
        try:
            data = chip.sock.recv(65536)
        except OSError as e:
            data = b"" if e.errno != errno.EAGAIN else None
        if data is None:
            continue
        if not data:  # the host let go of it
            selector.unregister(chip.sock)
            chip.sock.close()
            chip.sock = None
            chip.log("unplug")
            continue
        chip.received(data)
    for chip in chips:
        chip.shift()


def main():
    folder, names = sys.argv[1], sys.argv[2:]
    if not names or any(n not in CHIPS for n in names):
        sys.exit("usage: usb_chips.py DIR CHIP [CHIP ...]   CHIP: " + ", ".join(CHIPS))
    for name in names:
        chip = CHIPS[name](name, os.path.join(folder, name))
        chips.append(chip)
        selector.register(chip.control_fd, selectors.EVENT_READ, ("control", chip))
    # One at a time, so that they get their ttyUSB numbers in this order.
    for chip in chips:
        chip.plug()
        watch(chip)
        tty_name = wait_for_tty(chip)
        with open(os.path.join(chip.folder, "tty"), "w") as f:
            f.write(tty_name + "\n")
    with open(os.path.join(folder, "ready"), "w") as f:
        f.write("ready\n")
    while True:
        pump(1.0)


if __name__ == "__main__":
    main()
