#pragma once

#include "ChildProcess.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QThread>

#include <memory>

// The desktop portal's settings as GNOME's answers them, on a bus of its
// own, for as long as it lives: color-scheme set to `preference` (-1: no
// portal at all), read `answerDelayMs` after it is asked (a portal started
// on demand; below 0: never, a portal that hangs). It answers from a
// thread of its own, as another process would.
class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit StandInPortal(int preference, int answerDelayMs = 0);
    ~StandInPortal() override;

    // The bus as the program sees it, and its address for another program.
    const QDBusConnection& Bus() const { return *m_client; }
    QString Address() const { return m_address; }
    // The user switches: the portal says so.
    void Prefer(int preference);

public slots:
    QDBusVariant ReadOne(const QString& group, const QString& key);

private:
    ChildProcess m_daemon;
    QString m_address;
    QThread m_thread;
    std::unique_ptr<QDBusConnection> m_client;
    int m_preference;
    int m_answerDelayMs;
};
