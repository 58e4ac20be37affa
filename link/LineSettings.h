#pragma once

#include <termios.h>

// The board's line: 9600 bit/s, 8N1, no handshake of any kind, binary.
namespace LineSettings {

constexpr speed_t kSpeed = B9600;
constexpr int kBitsPerSecond = 9600;
constexpr int kBitsPerByte = 10; // start, 8 data, stop
constexpr unsigned char kXonChar = 17;
constexpr unsigned char kXoffChar = 19;

// A write gives up after this much time: per byte, plus once.
constexpr int kWriteTimeoutPerByteMs = 100;
constexpr int kWriteTimeoutConstantMs = 1000;

// Raw 8N1 at kSpeed, no parity checking, no RTS/CTS, no XON/XOFF.
// Leaves VMIN and VTIME alone: those are the read time-outs.
void ApplyLine(termios& t);

// Reads return at once with whatever is there.
void ApplyReadTimeouts(termios& t);

// Whether a line read back from the driver is the one ApplyLine asked for:
// drivers may silently refuse parts of a request.
bool LineTaken(const termios& t);

} // namespace LineSettings
