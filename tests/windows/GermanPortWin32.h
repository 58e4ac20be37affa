#pragma once

#include <functional>
#include <string>

// Runs `use` while Device Manager's Ports class holds a device named in
// German, "Serielles USB-Ger\u00e4t (PORT)", whose port name is `portName`;
// false when it cannot be made.
bool WithGermanPort(const std::string& portName, const std::function<void()>& use);
