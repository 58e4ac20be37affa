#pragma once

#include "PortNames.h"

// COM1 ... COM16 as Linux names them, for the device nodes in `deviceFolder`
// (/dev): COM1-COM4 the built-in UARTs, ttyS0-3, or on ARM boards, where no
// ttyS of that number exists, ttyAMA0-3; COM5-COM12 ttyUSB0-7; COM13-COM16
// ttyACM0-3.
PortNames LinuxPortNames(const std::string& deviceFolder, std::vector<std::string> lockDirectories,
                         std::string deviceInfo);
