#include "tests/e2e/CloseRequestHook.h"

#include "window/MainWnd.h"

#include <QFileInfo>
#include <QTimer>
#include <QWindow>

void InstallCloseRequestHook(TMainForm* window) {
    const QString trigger = qEnvironmentVariable("VENDARIA_TEST_CLOSE_FILE");
    if (window == nullptr || trigger.isEmpty())
        return;
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [window, timer, trigger] {
        if (!QFileInfo::exists(trigger))
            return;
        timer->stop();
        QWidget* top = window->window();
        // The way a window manager's close arrives: at the platform window, then the widget's close event.
        if (QWindow* handle = top->windowHandle())
            handle->close();
        else
            top->close();
    });
    timer->start(10);
}
