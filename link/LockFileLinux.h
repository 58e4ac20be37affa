#pragma once

#include <string>
#include <vector>

// UUCP lock files in the lock directories (/var/lock, /run/lock): other
// programs' (minicom, picocom and their kind), and this program's own, so
// that those programs see its hold too.

// Whether a live process has left a lock file for the device at `path`,
// by whatever name it gave the device: "LCK.." and the path's last part or
// the device's own ("LCK..ttyUSB0"), "LCK..serial_by-id_usb-FTDI_…" for a
// path that leads to it (minicom's form: the path without "/dev/", each
// "/" as "_"), or "LCK.MMM.mmm" by its numbers.
bool LockedByLiveProcess(const std::string& path, const std::vector<std::string>& lockDirectories);

// Leaves a lock file for the device at `path`, naming this process, in the
// first of `lockDirectories` that takes it, as minicom would for that path
// ("LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3).
// Returns the file's path; empty, with `error` 0, where no directory takes
// it (none is writable), or with `error` EAGAIN where a live process has
// one there already. A stale one, naming a process that has ended, is
// taken over.
std::string TakeLockFile(const std::string& path, const std::vector<std::string>& lockDirectories, int& error);

// Removes a lock file TakeLockFile left, if it still names this process.
void DropLockFile(const std::string& file);
