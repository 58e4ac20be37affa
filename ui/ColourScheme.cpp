#include "ColourScheme.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStyleHints>

#include <limits>

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr uint kPreferDark = 1; // 0: no preference, 2: prefer light

// A variant the portal may wrap once more.
uint Unwrapped(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt();
}

// Whether the platform theme follows the desktop's scheme itself: it says
// which it is (Qt 6.5 and later), or its colours are dark already.
bool ThemeFollows()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (QGuiApplication::styleHints()->colorScheme() != Qt::ColorScheme::Unknown)
        return true;
#endif
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

TColourScheme::TColourScheme(QDBusConnection bus, QObject* parent)
    : QObject(parent)
{
    if (ThemeFollows() || !bus.isConnected()) {
        m_settled = true;
        return;
    }
    m_light = QApplication::palette();
    // From whoever owns the portal's path: a sender named by its well-known
    // name is matched only once its owner is known, and a change that comes
    // before would be lost.
    // The slot's argument types must be known to D-Bus before it is hooked.
    qDBusRegisterMetaType<QDBusVariant>();
    bus.connect(QString(), kPath, kSettings, QStringLiteral("SettingChanged"), this,
                SLOT(SettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortal, kPath, kSettings, QStringLiteral("ReadOne"));
    read << kGroup << kKey;
    // Asked, not waited for: a portal started on demand can take seconds,
    // one that hangs never answers, and the window shows meanwhile. Its
    // answer counts whenever it comes (the longest wait libdbus knows).
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(read, std::numeric_limits<int>::max()), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        Answered(finished->reply());
        finished->deleteLater();
    });
}

void TColourScheme::Answered(const QDBusMessage& answer)
{
    m_settled = true;
    // A change heard meanwhile is newer than what was read.
    if (!m_changed && answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
        Follow(Unwrapped(answer.arguments().first()));
}

void TColourScheme::SettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group == kGroup && key == kKey) {
        m_changed = true;
        Follow(Unwrapped(value.variant()));
    }
}

void TColourScheme::Follow(uint preference)
{
    const bool dark = preference == kPreferDark;
    if (dark == m_dark)
        return;
    m_dark = dark;
    QApplication::setPalette(dark ? DarkPalette() : m_light);
}

QPalette TColourScheme::DarkPalette()
{
    // GNOME's dark style: light text on dark grey, its blue for selection.
    const QColor window(48, 48, 48), text(255, 255, 255), base(30, 30, 30), accent(53, 132, 228);
    QPalette p(text, window, QColor(72, 72, 72), QColor(20, 20, 20), QColor(36, 36, 36), text, base);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Midlight, QColor(60, 60, 60));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
    p.setColor(QPalette::ToolTipBase, QColor(56, 56, 56));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, QColor(120, 174, 237));
    const QColor muted(140, 140, 140);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    QColor placeholder = text;
    placeholder.setAlpha(128);
    p.setColor(QPalette::PlaceholderText, placeholder);
    return p;
}
