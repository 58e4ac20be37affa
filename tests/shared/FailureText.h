#pragma once

#include "Failures.h"

#include <QString>

#include <functional>

// What a failure of the action says, or an empty text when it succeeds.
inline QString FailureText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return QString::fromStdString(e.Message());
    }
    return QString();
}
