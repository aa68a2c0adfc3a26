// One Full check run of a game folder that is already current: the manifest, every file hashed on one
// worker per core, nothing fetched.
// Usage: vendaria-check-bench ADDRESS GAME-FOLDER
#include "engine/DownloaderThread.h"
#include "tests/engine/FakeWindow.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ADDRESS GAME-FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + u'/';
    QDir::setCurrent(folder);
    FakeWindow window;
    std::uint64_t stored = 0;
    DownloadSettings settings = window.Settings(argv[1]);
    settings.fullCheck = true;
    TDownloaderThread driver(true, stored, window.taskbar, settings);
    driver.launcherFolder = folder;
    RunToEnd(driver);
    std::printf("%s\n", window.lblStatus.caption.toUtf8().constData());
    // Text 7: every file was current.
    return window.lblStatus.tag == 7 ? 0 : 1;
}
