#pragma once

#include <QString>
#include <QStringList>

// What some tests need and not every machine gives: a package builder's
// chroot (its / no mount point of its own) has no mount namespace to be
// had, and no session bus. Each says why not, in the same words for every
// test that depends on it; empty where the machine has it.

// Runs what follows it in a mount namespace of its own, private, so that
// nothing mounted there reaches this one (in a user namespace of its own
// too when not root).
QStringList InMountNamespace();
QString WhyNoMountNamespace();

// A D-Bus daemon of the test's own, on a session bus nobody else uses.
QStringList OwnBusDaemon();
QString WhyNoBusOfOurOwn();
