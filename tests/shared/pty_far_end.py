#!/usr/bin/env python3
"""The far end of a serial line for the window's tests built for Windows.
Under Wine a Windows program cannot make a pseudo-terminal; this helper,
started by the test on the Linux side, makes one for it:

  pty_far_end.py LINK FOLDER

makes a pseudo-terminal and links LINK to its device, then talks through
FOLDER: writes the device's path to "node" once the link is there, appends
every byte the program sends to "received", and carries out the command a
file "command" holds (suspend, resume: the line's output; sync: take in
what is on its way; vanish: unplug), removing the file when done. Ends after vanish, or when FOLDER goes.
"""
import os
import select
import sys
import termios

link, folder = sys.argv[1:3]
master, slave = os.openpty()
node = os.ttyname(slave)
if os.path.lexists(link):
    os.remove(link)
os.symlink(node, link)
received = open(os.path.join(folder, "received"), "ab", buffering=0)
with open(os.path.join(folder, "node.part"), "w") as f:
    f.write(node)
os.rename(os.path.join(folder, "node.part"), os.path.join(folder, "node"))

command_file = os.path.join(folder, "command")


def take_in(wait):
    """Moves what the line brought to "received"; True if there was any."""
    if not select.select([master], [], [], wait)[0]:
        return False
    received.write(os.read(master, 4096))
    return True


def sync():
    while take_in(0.001):
        pass


actions = {
    "suspend": lambda: termios.tcflow(slave, termios.TCOOFF),
    "resume": lambda: termios.tcflow(slave, termios.TCOON),
    "sync": sync,
}
while os.path.isdir(folder):
    take_in(0.001)
    if not os.path.exists(command_file):
        continue
    with open(command_file) as f:
        command = f.read().strip()
    if command == "vanish":
        break
    actions[command]()
    os.remove(command_file)

# Unplugged: the path leads nowhere, and the device is gone.
if os.path.lexists(link):
    os.remove(link)
os.close(slave)
os.close(master)
received.close()
if os.path.exists(command_file):
    os.remove(command_file)
