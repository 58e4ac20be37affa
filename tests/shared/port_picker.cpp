// Loaded into the real program with LD_PRELOAD by the signal test: once the
// window shows, it picks COM5 from the port list as a user does (the list
// drops down, then the entry is chosen). The program itself is left as
// built.

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QWidget>

namespace {

void Pick()
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* ports = window->findChild<QComboBox*>(QStringLiteral("ComboPort"));
            if (!window->isVisible() || !ports)
                continue;
            poll->stop();
            ports->showPopup();
            ports->hidePopup();
            const int entry = ports->findText(QStringLiteral("COM5"));
            ports->setCurrentIndex(entry);
            emit ports->activated(entry);
            return;
        }
    });
    poll->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Pick)
