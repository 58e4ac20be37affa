#pragma once

#include <stdexcept>
#include <string>

// Failures are raised, never returned as codes; the window shows their text
// in its error box.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message)
        : std::runtime_error(message)
    {
    }
    std::string Message() const { return what(); }
};

// A failure of the serial link. The suffix keeps the form users of the
// board's own Windows program know, with the system's errno as the number.
class EComPort : public Exception {
public:
    EComPort(const std::string& text, int errorCode)
        : Exception(text + " (win error code: " + std::to_string(errorCode) + ")")
        , m_code(errorCode)
    {
    }
    int Code() const { return m_code; }

private:
    int m_code;
};
