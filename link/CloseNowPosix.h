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
// - It is a real-time signal that nobody else uses: one left at its default
//   and not blocked in the closing thread (a blocked one may be read with
//   signalfd or sigwait), or one that still has the handler given here.
// - It gets a handler that does nothing, and keeps it: a signal still on its
//   way after its close must meet that handler, on any thread.
// - It is checked at every close. Once anyone else has changed it (default,
//   ignored, a handler of their own), it is theirs for good: left as it is,
//   never taken again, and another is taken. One blocked in the closing
//   thread is passed over for that close.
// - Nothing is ever unblocked, restored or sent to another thread.
// - With no such signal left, or a device that cannot stall, the close is a
//   plain close().
// What it cannot guard against: a handler changed by another thread while
// the close is under way.

// Closes `fd`, cutting the kernel's waits short where the device may have
// bytes still on their way.
void CloseNow(int fd);

// The signal the next close on this thread would use, taking one if need
// be; -1 when every real-time signal is someone else's.
int CloseSignal();
