// One whole update run of a game folder against a server, as the launcher does it: the manifest, the
// check, the fetch (single files and batches), every window change applied on the UI thread per chunk.
// Usage: vendaria-update-bench ADDRESS GAME-FOLDER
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
    QDir().mkpath(folder);
    QDir::setCurrent(folder);
    FakeWindow window;
    std::uint64_t stored = 0;
    TDownloaderThread driver(true, stored, window.taskbar, window.Settings(argv[1]));
    driver.launcherFolder = folder;
    RunToEnd(driver);
    std::printf("%s\n", window.lblStatus.caption.toUtf8().constData());
    return window.lblStatus.tag == 6 || window.lblStatus.tag == 7 ? 0 : 1;
}
