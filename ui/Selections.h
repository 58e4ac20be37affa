#pragma once

#include "Failures.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// A selection's text that does not read as a decimal number.
class EConvertError : public Exception {
public:
    explicit EConvertError(const std::string& text)
        : Exception("'" + text + "' is not a valid integer value")
    {
    }
};

// The entries of the board address and step delay lists, and what a shown
// text yields.

QStringList AddressEntries(); // "  0" ... "  9", "  A" ... "  F", " "
QStringList DelayEntries();   // 1-180, 190-230, 234-255 right-aligned in four, "", " "

// A decimal number after any leading blanks, with an optional sign and
// nothing after the digits. Raises EConvertError.
int StrToInt(const QString& text);

// Digits read as numbers, letters A-F as 10-15, anything else 0.
uint8_t BoardAddress(const QString& shown);
// Raises EConvertError when the text has no number.
uint8_t StepDelay(const QString& shown);
