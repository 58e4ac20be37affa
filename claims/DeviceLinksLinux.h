#pragma once

// The other names of the devices: the links that lead to them (udev's
// /dev/serial/by-id/..., a Raspberry Pi's /dev/serial0, a rule's own
// /dev/arduino), which other programs may have been given instead of the
// device's own path.

#include <map>
#include <string>
#include <vector>

// For each of `paths`, the links that lead to it, as absolute paths. Found
// from the devices outward, by reading /dev and each path's own folder:
// every link's text is read (readlink) and compared as a path, none is
// followed, and no folder on another file system (/dev/shm, /dev/pts), nor
// shm, mqueue or fd, is entered. So nothing anyone else may write (a
// world-writable folder, a mount whose server has stopped) is ever looked
// into. Past kMaxEntries entries the look stops: links it did not reach are
// not known.
std::map<std::string, std::vector<std::string>> LinksTo(const std::vector<std::string>& paths);

// Enough for the biggest /dev (a few thousand entries on a server with
// hundreds of disks), and read in a few milliseconds.
constexpr int kMaxDeviceEntries = 20000;
