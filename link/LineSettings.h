#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <termios.h>
#endif

// The board's line: 9600 bit/s, 8N1, no handshake of any kind, binary.
namespace LineSettings {

constexpr int kBitsPerSecond = 9600;
constexpr int kBitsPerByte = 10; // start, 8 data, stop
constexpr unsigned char kXonChar = 17;
constexpr unsigned char kXoffChar = 19;

// A write gives up after this much time: per byte, plus once.
constexpr int kWriteTimeoutPerByteMs = 100;
constexpr int kWriteTimeoutConstantMs = 1000;

#ifdef _WIN32

// The error number a write time-out is reported with.
constexpr int kTimedOutError = ERROR_TIMEOUT;
constexpr DWORD kInputQueueBytes = 1024;
constexpr DWORD kOutputQueueBytes = 1024;

// Binary 8N1 at 9600, no CTS/DSR watch, DTR and RTS held off, no XON/XOFF.
void ApplyLine(DCB& dcb);
// Reads return at once; a write gives up after the time-outs above.
COMMTIMEOUTS Timeouts();

#else

constexpr int kTimedOutError = ETIMEDOUT;
constexpr speed_t kSpeed = B9600;

// Raw 8N1 at kSpeed, no parity checking, no RTS/CTS, no XON/XOFF.
// Leaves VMIN and VTIME alone: those are the read time-outs.
void ApplyLine(termios& t);

// Reads return at once with whatever is there.
void ApplyReadTimeouts(termios& t);

// Whether a line read back from the driver is the one ApplyLine asked for:
// drivers may silently refuse parts of a request.
bool LineTaken(const termios& t);

#endif

} // namespace LineSettings
