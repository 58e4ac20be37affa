#pragma once

#include <QByteArray>
#include <QtGlobal>

// A window suite started by hand where there is no display (a terminal over
// ssh, a container) runs on Qt's offscreen platform, as CTest runs it,
// rather than stopping at the xcb plugin. A display, or a platform named in
// QT_QPA_PLATFORM, is used as it is. Included once per suite: it acts
// before main().
#ifndef _WIN32
namespace {
const bool kOffscreenWithoutDisplay = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();
} // namespace
#endif
