/*
 * Starts a bus daemon and answers the colour scheme on it from a worker thread, while the
 * constructing thread gets a client connection. Setup, preference changes and teardown are queued
 * to the worker and waited for, so after construction m_preference is used only there. Qt's
 * connection names are process-wide, so one instance must be gone before the next is made.
 */
#include "StandInPortal.h"

#include "MachineAbilities.h"

#include <QDBusMessage>
#include <QTimer>

StandInPortal::StandInPortal(int preference, int answerDelayMs)
    : m_daemon(OwnBusDaemon())
    , m_preference(preference)
    , m_answerDelayMs(answerDelayMs)
{
    m_address = QString::fromLatin1(m_daemon.ReadLine(5000).trimmed());
    m_thread.start();
    moveToThread(&m_thread);
    // Waits for the worker, so the service is registered before the client connects. The thread
    // must already run, or this would block forever.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("portal"));
            if (m_preference >= 0) {
                bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                   QDBusConnection::ExportAllSlots);
                bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
            }
        },
        Qt::BlockingQueuedConnection);
    m_client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, QStringLiteral("client")));
}

StandInPortal::~StandInPortal()
{
    m_client.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    // Needs the worker's event loop still turning: after quit() this call would never return.
    QMetaObject::invokeMethod(
        this, [] { QDBusConnection::disconnectFromBus(QStringLiteral("portal")); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void StandInPortal::Prefer(int preference)
{
    QMetaObject::invokeMethod(
        this,
        [this, preference] {
            m_preference = preference;
            QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                              QStringLiteral("org.freedesktop.portal.Settings"),
                                                              QStringLiteral("SettingChanged"));
            changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                    << QVariant::fromValue(QDBusVariant(uint(preference)));
            QDBusConnection(QStringLiteral("portal")).send(changed);
        },
        Qt::BlockingQueuedConnection);
}

QDBusVariant StandInPortal::ReadOne(const QString& group, const QString& key)
{
    QDBusVariant value(QString{});
    if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
        value = QDBusVariant(uint(m_preference));
    if (m_answerDelayMs != 0) {
        // Qt now ignores the returned value. With a delay of 200 the reply leaves 200 ms later;
        // with -1 none is sent.
        setDelayedReply(true);
        if (m_answerDelayMs > 0) {
            // message() holds only during the call, so the reply is built now and kept by the
            // lambda.
            const QDBusMessage reply = message().createReply(QVariant::fromValue(value));
            QTimer::singleShot(m_answerDelayMs, this,
                               [reply] { QDBusConnection(QStringLiteral("portal")).send(reply); });
        }
    }
    return value;
}
