// One Full check run of a game folder that is already current: the manifest, every file hashed on one
// worker per core, nothing fetched.
// Usage: vendaria-check-bench ADDRESS GAME-FOLDER
#include "engine/DownloaderThread.h"
#include "tests/engine/RunRecorder.h"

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
    RunRecorder host;
    DownloadSettings settings = host.Settings(argv[1]);
    settings.fullCheck = true;
    settings.launcherFolder = folder;
    TDownloaderThread driver(settings, host);
    RunToEnd(driver);
    std::printf("%s\n", host.StatusLine().toUtf8().constData());
    return host.LastStatus() == RunStatus::UpToDate ? 0 : 1;
}
