#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPalette>

class QDBusMessage;
class QDBusVariant;

// The desktop's preference for light or dark, where Qt does not follow it
// by itself. GNOME says it only through the desktop portal
// (org.freedesktop.appearance color-scheme), and Qt's platform theme there
// reports no scheme: the window would stay light. Asked of the portal at
// start, without waiting (applied whenever it answers), and followed as it
// changes, it is applied as a dark palette of GNOME's own dark colours, and taken back as the palette there was. Left
// alone where the platform theme follows the scheme itself (KDE's, with
// its own colours) or no portal answers.
class TColourScheme : public QObject {
    Q_OBJECT

public:
    explicit TColourScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    bool Dark() const { return m_dark; }
    // Whether the question asked at start has had its answer, or has failed
    // (no portal, no bus), or was never asked: until then Dark() is what
    // the window started with.
    bool Settled() const { return m_settled; }

    // What the application's palette becomes on a dark preference.
    static QPalette DarkPalette();

private slots:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void Answered(const QDBusMessage& answer);
    void Follow(uint preference);

    QPalette m_light;
    bool m_dark = false;
    bool m_changed = false;
    bool m_settled = false;
};
