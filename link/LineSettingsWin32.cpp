/*
 * Fills in the Win32 structures that TComPort::Configure hands to the driver; it reads the port's
 * DCB first, so fields not set here keep their current values.
 */
#include "LineSettingsWin32.h"

namespace LineSettings {

const int kTimedOutError = ERROR_TIMEOUT;

void ApplyLine(DCB& dcb)
{
    dcb.BaudRate = kBitsPerSecond;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    // A quarter of the input queue each.
    dcb.XonLim = kInputQueueBytes / 4;
    dcb.XoffLim = kInputQueueBytes / 4;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = char(kXonChar);
    dcb.XoffChar = char(kXoffChar);
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
}

COMMTIMEOUTS Timeouts()
{
    COMMTIMEOUTS t{};
    // MAXDWORD with both read totals zero makes a read return with the bytes already queued, even
    // none.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    // A write of 10 bytes gets 10 * 100 + 1000 = 2000 ms.
    t.WriteTotalTimeoutMultiplier = kWriteTimeoutPerByteMs;
    t.WriteTotalTimeoutConstant = kWriteTimeoutConstantMs;
    return t;
}

} // namespace LineSettings
