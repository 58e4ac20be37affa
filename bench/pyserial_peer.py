"""Sends servo commands through pyserial, one byte a write, and prints the
seconds the sending took: pyserial_peer.py DEVICE COMMANDS"""
import sys
import time

import serial

port = serial.Serial(sys.argv[1], 9600, bytesize=8, parity="N", stopbits=1,
                     xonxoff=False, rtscts=False, dsrdtr=False, write_timeout=1.1)
commands = int(sys.argv[2])
start = time.perf_counter()
for i in range(commands):
    for byte in (i % 16, 1 + i % 8, 50 + i % 201, 20):
        port.write(bytes((byte,)))
        port.flush()
print(time.perf_counter() - start)
port.close()
