#include "PortClaims.h"

// Windows opens a serial port for one program at a time: a port another
// program holds fails to open, and needs no looking for.

struct PortClaims::View {};

PortClaims::PortClaims(std::vector<std::string>, std::vector<std::string>)
    : m_view(std::make_unique<View>())
{
}

PortClaims::~PortClaims() = default;

void PortClaims::LookAhead()
{
}

void PortClaims::Refresh()
{
}

bool PortClaims::Claimed(const std::string&) const
{
    return false;
}
