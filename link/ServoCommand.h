#pragma once

#include <cstdint>

class TComPort;

// One servo command as the board reads it: four bytes, no framing around them.
struct ServoCommand {
    uint8_t Address;  // board address, 0-15
    uint8_t Channel;  // 1-8
    uint8_t Position; // 50-250, 150 is the centre
    uint8_t Delay;    // step delay
};

// Writes the bytes one write call each, in order. A byte that is refused or
// not sent in time ends the command there: the board has no framing to
// resynchronise on, so a lost byte is a failure, never a silent short count.
void SendServoCommand(TComPort& port, const ServoCommand& command);
