#include "platform/gui/MessageBoxDialog.h"

#include "platform/MessageBox.h"
#include "platform/UiThread.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>

namespace platform {
namespace {

QMessageBox::Icon DialogIcon(MbIcon icon) {
    switch (icon) {
    case MbIcon::Error:
        return QMessageBox::Critical;
    case MbIcon::Warning:
        return QMessageBox::Warning;
    case MbIcon::Information:
        return QMessageBox::Information;
    case MbIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Runs the box's own loop instead of exec(), which would make it application-modal.
void ShowDialog(const QString& text, const QString& caption, MbIcon icon) {
    QMessageBox box(DialogIcon(icon), caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

} // namespace

void InstallMessageBoxDialog() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    SetMessageBoxPresenter([](const QString& text, const QString& caption, MbIcon icon) {
        RunOnUiThread([&] { ShowDialog(text, caption, icon); });
    });
}

} // namespace platform
