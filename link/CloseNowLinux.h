#pragma once

// Closing a serial device without the kernel's closing wait.
//
// A USB driver cannot call back a transfer it has already handed to the
// adapter, and the kernel waits up to 30 s for it on close: on a stalled line
// that would freeze the window. Some drivers (pl2303) also sleep for the
// adapter's own buffer, 0.27 s at 9600 bit/s and 2 s at speed 0, though what
// Close leaves there was flushed. Both waits give way to a signal, after
// which the driver cancels the transfer. Only root may shorten the kernel's
// wait (closing_wait), and closing on another thread would leave the port
// busy for as long. So the close is cut short by a signal to the closing
// thread, repeated every 10 ms while close() runs.
//
// That signal reaches beyond the call, so it keeps to these rules:
// - It is a real-time signal that nobody else uses: one taken only when it
//   is at its default and not one the program reads itself (with signalfd
//   or sigwait), that is, not blocked in the main thread, nor in every
//   thread, nor in the thread taking it unless that thread blocks every
//   real-time signal (a worker keeping signals away, not reading them).
//   Where the threads' masks cannot be known (no /proc, or an emulator's
//   /proc showing its own), not blocked in the thread taking it. It is
//   taken at the first open, on the opening thread, as well as at need.
// - It gets a handler that does nothing, and keeps it: a signal still on its
//   way after its close must meet that handler, on any thread.
// - It is checked at every close. Once anyone else has taken it over (set it
//   to default, ignored it, given it a handler of their own, or blocked it
//   and had one sent), it is theirs for good: left as it is, never taken
//   again, and another is taken.
// - A closing thread that blocks it (a worker that blocks every signal) has
//   it let through for that close alone, and for the moment it is first
//   tried there; nothing else is ever unblocked, restored or sent to another
//   thread.
// - With no such signal left, or a device that cannot stall, the close is a
//   plain close().
// What it cannot guard against: the signal taken over by another thread
// while the close is under way.

// Closes `fd`, cutting the kernel's waits short where the device may have
// bytes still on their way.
void CloseNow(int fd);

// The signal the next close would use, taking one if need be; -1 when
// every real-time signal is someone else's or blocked in this thread.
int CloseSignal();
