#pragma once

#include "LineSettings.h"

#include <windows.h>

// The board's line in Win32 terms.
namespace LineSettings {

// Binary 8N1 at 9600, no CTS/DSR watch, DTR and RTS held off, no XON/XOFF.
void ApplyLine(DCB& dcb);
// Reads return at once; a write gives up after the time-outs.
COMMTIMEOUTS Timeouts();

} // namespace LineSettings
