/*
 * Polls every 50 ms, on a timer the window owns, until the Start button exists and is enabled,
 * then stops the timer and emits one click.
 */
#include "tests/e2e/StartPressHook.h"

#include "window/MainWnd.h"

#include <QTimer>

void InstallStartPressHook(TMainForm* window) {
    if (window == nullptr || qEnvironmentVariable("VENDARIA_TEST_PRESS_START") != QLatin1String("1"))
        return;
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [window, timer] {
        if (window->StartBtn == nullptr || !window->StartBtn->Enabled())
            return;
        timer->stop();
        emit window->StartBtn->clicked();
    });
    timer->start(50);
}
