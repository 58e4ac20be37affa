#include "LineSettingsPosix.h"

#include <cerrno>

namespace LineSettings {

const int kTimedOutError = ETIMEDOUT;

void ApplyLine(termios& t)
{
    // Whole-field assignments so that nothing left over from an earlier user
    // of the device (echo, CR/LF mapping, flow control) survives.
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // HUPCL: the last close, ours or the probe's, drops DTR and RTS, which
    // the kernel raised on open.
    t.c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
    cfsetispeed(&t, kSpeed);
    cfsetospeed(&t, kSpeed);
    t.c_cc[VSTART] = kXonChar;
    t.c_cc[VSTOP] = kXoffChar;
}

void ApplyReadTimeouts(termios& t)
{
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

bool LineTaken(const termios& t)
{
    constexpr tcflag_t shape = CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL;
    return (t.c_cflag & shape) == (CS8 | HUPCL) && cfgetospeed(&t) == kSpeed && cfgetispeed(&t) == kSpeed
        && (t.c_iflag & (IXON | IXOFF | INPCK)) == 0;
}

} // namespace LineSettings
