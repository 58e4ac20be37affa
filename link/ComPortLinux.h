#pragma once

#include <string>

// Opens a device for reading and writing and takes its advisory lock, so that
// a second program doing the same is turned away. Returns the descriptor, or
// -1 with errno set; a missing path fails as a missing device does.
int OpenLocked(const std::string& path);
