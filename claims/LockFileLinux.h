#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// UUCP lock files in the lock directories (/var/lock, /run/lock): other
// programs' (minicom, cu, picocom and their kind), and this program's own,
// so that those programs see its hold too.
//
// A lock file naming a live process holds its device, unless the lock is
// not young, we may look into that process (it is ours, or we are root),
// and it holds no descriptor on the device. No clock is asked whether the
// process is the lock's: a clock set forward would make every live holder
// look like a process number used again. A lock naming no process that
// exists is stale. One that names nobody readably
// (empty, cut short, of another form, not a plain file, or another user's
// that we may not read) holds while it is young, and an unreadable one also
// while its owner runs any process; otherwise it is stale.

// minicom and its kind take a lock in two steps, create then write, with an
// empty file between them, and open the device after that: microseconds,
// or a fraction of a second on a machine under load. A lock left empty by a
// program that died between the two, or one whose process has not opened
// the device, holds its port no longer than this, either side of now.
constexpr int kYoungSeconds = 10;

// The name minicom gives the lock file of a device it was given as `path`:
// without "/dev/", each "/" as "_" ("ttyUSB0", "serial_by-id_usb-FTDI_…",
// "pts_3"); a path elsewhere whole ("_tmp_x").
std::string LockName(const std::string& path);

// The names of the lock files that other programs leave for the device at
// `path`, whose other names are `links` (LinksTo): for the path, the
// device's own path and each link, "LCK.." and its last part (cu, lockdev,
// picocom) and "LCK.." and its LockName (minicom); and "LCK.MMM.mmm" by the
// device's numbers (SVR4). Empty for no device.
std::vector<std::string> LockFileNames(const std::string& path, const std::vector<std::string>& links);

// Which of the devices (the keys of `names`, with their lock files' names)
// a lock file holds. Each name is looked up in each folder (folders that are
// one, once), never found by reading the folder.
std::set<std::string> HeldByLockFiles(const std::map<std::string, std::vector<std::string>>& names,
                                      const std::vector<std::string>& lockDirectories);

// Leaves a lock file for the device at `path`, naming this process, in the
// first of `lockDirectories` that takes it, as minicom would for that path
// ("LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3).
// Returns the file's path; empty, with `error` 0, where no directory takes
// it (none is writable, or a stale one there is another user's), or with
// `error` EAGAIN where one there holds the device. A stale one is taken
// over, only if it is still the very file judged stale. The file goes when
// DropLockFile is called, or else when the program exits.
std::string TakeLockFile(const std::string& path, const std::vector<std::string>& lockDirectories, int& error);

// Removes a lock file TakeLockFile left, if it still names this process.
void DropLockFile(const std::string& file);
