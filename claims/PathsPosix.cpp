/*
 * Takes a path's last part by text alone, and follows links by asking the file system.
 */
#include "PathsPosix.h"

#include <cstdlib>

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    // A path ending in a slash, such as "/dev/", gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Resolved(const std::string& path)
{
    std::string resolved;
    // Given no buffer, realpath allocates one, which is ours to free once copied.
    if (char* real = path.empty() ? nullptr : realpath(path.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    return resolved;
}
