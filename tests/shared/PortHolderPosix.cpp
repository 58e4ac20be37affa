/*
 * Keeps the descriptor from OpenLocked until destruction; a negative one means no hold.
 */
#include "PortHolder.h"
#include "ComPortLinux.h"

#include <unistd.h>

PortHolder::PortHolder(const QString& devicePath)
    : m_fd(OpenLocked(devicePath.toStdString()))
{
}

PortHolder::~PortHolder()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool PortHolder::Holding() const
{
    return m_fd >= 0;
}
