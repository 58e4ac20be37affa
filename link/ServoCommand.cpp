/*
 * Drops unread input, then writes the command's fields in the board's order, turning a short write
 * into an EComPort with the time-out code.
 */
#include "ServoCommand.h"
#include "ComPort.h"
#include "LineSettings.h"

void SendServoCommand(TComPort& port, const ServoCommand& command)
{
    port.DiscardInput();
    const uint8_t bytes[] = {command.Address, command.Channel, command.Position, command.Delay};
    for (uint8_t byte : bytes) {
        if (port.Write(&byte, 1) < 1)
            throw EComPort("Write timed out", LineSettings::kTimedOutError);
    }
}
