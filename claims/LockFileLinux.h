#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// UUCP lock files in the lock directories (/var/lock, /run/lock): other
// programs' (minicom, picocom and their kind), and this program's own, so
// that those programs see its hold too.
//
// A lock file holds its device unless it is provably stale: it names a
// process number, and no process has that number now, or the one that has
// it started after the lock was written (kClockStepSeconds later, by the
// clock as it reads now). One that names nobody readably (empty, cut short,
// of another form, not a plain file, or another user's that we may not
// read) holds while it is young (kYoungSeconds either side of now), and an
// unreadable one also while its owner runs any process; otherwise it is
// stale.

// minicom and its kind take a lock in two steps, create then write, with an
// empty file between them: microseconds, or a fraction of a second on a
// machine under load. A lock left empty by a program that died between the
// two holds its port no longer than this.
constexpr int kYoungSeconds = 10;

// The wall clock can be set forward after a lock was written (NTP, most of
// all at boot on a machine whose clock does not keep time), which makes
// every process seem to have started later. A process number used again
// takes a whole round of the numbers, far longer than this. A lock dated
// before this boot, by the clock as it reads now, is not compared at all:
// the clock was set forward since (the lock folders are cleared at boot),
// or the folder outlives boots; its process then holds it while it lives.
constexpr int kClockStepSeconds = 600;

// The most entries the look at the lock folders reads, all folders
// together. A lock folder that everyone may write (/run/lock) can be filled
// with names by anyone; real ones hold a few files. Past it the look cannot
// tell about the rest, and those ports are offered: opening one still meets
// its flock and the exclusive open (TIOCEXCL).
constexpr int kMaxLockEntries = 10000;

// The name minicom and its kind give the lock file of a device they were
// given as `path`: without "/dev/", each "/" as "_" ("ttyUSB0",
// "serial_by-id_usb-FTDI_…", "pts_3"); a path elsewhere whole ("_tmp_x").
std::string LockName(const std::string& path);

// The names of the lock files that other programs leave for the device at
// `path`, whose other names are `links` (LinksTo): "LCK.." and the last
// part of the path or of the device's own path, "LCK.." and LockName of
// any of them, "LCK.MMM.mmm" by its numbers. Empty for no device.
std::vector<std::string> LockFileNames(const std::string& path, const std::vector<std::string>& links);

// Which of the devices (the keys of `names`, with their lock files' names)
// a lock file holds: each folder read once, folders that are one read once,
// past kMaxLockEntries no more.
std::set<std::string> HeldByLockFiles(const std::map<std::string, std::vector<std::string>>& names,
                                      const std::vector<std::string>& lockDirectories);

// Leaves a lock file for the device at `path`, naming this process, in the
// first of `lockDirectories` that takes it, as minicom would for that path
// ("LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3).
// Returns the file's path; empty, with `error` 0, where no directory takes
// it (none is writable, or a stale one there is another user's), or with
// `error` EAGAIN where one there holds the device. A stale one is taken
// over, only if it is still the very file judged stale.
std::string TakeLockFile(const std::string& path, const std::vector<std::string>& lockDirectories, int& error);

// Removes a lock file TakeLockFile left, if it still names this process.
void DropLockFile(const std::string& file);
