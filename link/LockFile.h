#pragma once

#include <string>

// UUCP lock files, as other serial programs leave them in /var/lock.
// Longer files are not lock files.
constexpr int kLockFileMaxBytes = 32;

// The process a lock file's content names, or 0 when it names none: up to
// ten digits with blanks and a newline (HDB UUCP, lockdev), or exactly the
// four bytes of a binary int (old programs). Numbers that no process can
// have are none.
long LockFileOwner(const std::string& content);
