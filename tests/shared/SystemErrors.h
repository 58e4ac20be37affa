#pragma once

#include <QString>

// The numbers the system gives the link's failures, which the error box
// shows: errno on Linux, GetLastError on Windows (as Wine gives them).
namespace SystemErrors {
#ifdef _WIN32
constexpr int kNoDevice = 2;    // ERROR_FILE_NOT_FOUND
constexpr int kHeld = 5;        // ERROR_ACCESS_DENIED (Windows' drivers; Wine lets a second opener in)
constexpr int kClosed = 6;      // ERROR_INVALID_HANDLE
constexpr int kGone = 21;       // ERROR_NOT_READY
constexpr int kTimedOut = 1460; // ERROR_TIMEOUT
#else
constexpr int kNoDevice = 2;   // ENOENT
constexpr int kHeld = 11;      // EAGAIN (the advisory lock)
constexpr int kClosed = 9;     // EBADF
constexpr int kGone = 5;       // EIO
constexpr int kTimedOut = 110; // ETIMEDOUT
#endif
} // namespace SystemErrors

// A failure's text as the error box shows it.
inline QString Failure(const char* text, int error)
{
    return QString("%1 (win error code: %2)").arg(QLatin1String(text)).arg(error);
}
