#pragma once

#include "LineSettings.h"

#include <termios.h>

// The board's line in termios terms.
namespace LineSettings {

constexpr speed_t kSpeed = B9600;

// Raw 8N1 at kSpeed, no parity checking, no RTS/CTS, no XON/XOFF.
// Leaves VMIN and VTIME alone: those are the read time-outs.
void ApplyLine(termios& t);

// Reads return at once with whatever is there.
void ApplyReadTimeouts(termios& t);

// Whether a line read back from the driver is the one ApplyLine asked for:
// drivers may silently refuse parts of a request.
bool LineTaken(const termios& t);

} // namespace LineSettings
