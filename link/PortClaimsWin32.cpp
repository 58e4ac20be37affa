#include "PortClaims.h"

// Windows opens a serial port for one program at a time: a port another
// program holds fails to open, and needs no looking for.

PortClaims::PortClaims(const std::vector<std::string>&, const std::vector<std::string>&) {}

bool PortClaims::Claimed(const std::string&) const
{
    return false;
}
