#pragma once

#include <string>

// UUCP lock files, as other serial programs leave them in /var/lock.
// Longer files are not lock files.
constexpr int kLockFileMaxBytes = 32;

// The highest process id Linux hands out on any machine (PID_MAX_LIMIT).
constexpr long kMaxProcessId = 4194304;

// The process a lock file's content names, or 0 when it names none: up to
// ten digits with blanks and a newline (HDB UUCP, lockdev), or exactly the
// four bytes of a binary int (old programs). Numbers that no process can
// have (0, negative, above kMaxProcessId) are none.
long LockFileOwner(const std::string& content);
