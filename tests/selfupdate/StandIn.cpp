#include "tests/selfupdate/StandIn.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <sys/wait.h>

bool WaitForFile(const QString& path, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(path)) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    // The writer may still be filling it.
    QThread::msleep(50);
    return true;
}

bool WaitForChild(long pid, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (r == pid || r < 0)
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
}

bool IsExecutable(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && (info.permissions() & QFileDevice::ExeOwner);
}
