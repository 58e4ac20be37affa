#pragma once

#include <string>

// The last part of a path.
std::string BaseName(const std::string& path);
// Where a path leads, links followed; empty when nowhere.
std::string Resolved(const std::string& path);
