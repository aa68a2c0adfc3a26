// One whole update run of a game folder against a server, as the launcher does it: the manifest, the
// check, the fetch (single files and batches), every window change applied on the UI thread per chunk.
// Usage: vendaria-update-bench ADDRESS GAME-FOLDER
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
    QDir().mkpath(folder);
    QDir::setCurrent(folder);
    RunRecorder host;
    DownloadSettings settings = host.Settings(argv[1]);
    settings.launcherFolder = folder;
    TDownloaderThread driver(settings, host);
    RunToEnd(driver);
    std::printf("%s\n", host.StatusLine().toUtf8().constData());
    return host.LastStatus() == RunStatus::Complete || host.LastStatus() == RunStatus::UpToDate ? 0 : 1;
}
