// Brings a game folder up to date from an update server with the engine alone: no window, no options,
// no report beyond a few lines. vendaria-update is the full program; this is the smallest one.
//
//   update_folder https://updates.example.com/game/ /path/to/game
//
// The run tells its host what happens (notices, the check's list, each file) and ends with an outcome,
// which decides the exit code. The host is called on this thread, which runs Qt's event loop meanwhile.
#include "engine/DownloadSettings.h"
#include "engine/DownloaderThread.h"
#include "engine/RunHost.h"
#include "formats/StateFile.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <memory>

namespace {

class PrintingHost final : public RunHost {
public:
    void Notice(const RunNotice& notice) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(notice.caption), qPrintable(notice.text));
    }
    bool FollowsTheRun() const override { return true; }
    // Not the launcher: a launcher the release offers is left alone.
    bool LauncherOffered(const File&) override { return false; }
    bool Checked(const std::vector<File>& list) override {
        std::printf("%zu file(s) to fetch\n", list.size());
        return true;
    }
    void FileDone(const File& record, bool matched) override {
        std::printf("%s %s\n", matched ? "fetched" : "mismatch", qPrintable(record.path));
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: update_folder ADDRESS FOLDER\n");
        return 2;
    }
    QString address = QString::fromLocal8Bit(argv[1]);
    if (!address.endsWith(u'/'))
        address += u'/';
    const QString folder = QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + u'/';
    // The manifest's paths are taken from the current folder.
    if (!QDir::setCurrent(folder)) {
        std::fprintf(stderr, "cannot enter %s\n", argv[2]);
        return 1;
    }

    PrintingHost host;
    DownloadSettings settings;
    settings.address = address;
    // data.dat, the release time the folder is current with, lies in this file's folder.
    settings.clientPath = QStringLiteral("game.exe");
    settings.host = &host;
    // Unsigned releases are taken; list raw Ed25519 keys here to require a signed files.xml.
    settings.releaseKeys = std::vector<QByteArray>{};

    std::uint64_t stored = ReadStateFileAt(StateFilePath(folder, settings.clientPath));
    const std::unique_ptr<TaskbarProgress> noTaskbar;
    TDownloaderThread run(true, stored, noTaskbar, settings);
    run.launcherFolder = folder;
    QObject::connect(&run, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    run.start();
    QCoreApplication::exec();
    run.wait();

    switch (run.Outcome().end) {
    case RunEnd::Current:
        std::printf("already current\n");
        return 0;
    case RunEnd::Updated:
        std::printf("updated\n");
        return 0;
    default:
        std::printf("not current\n");
        return 1;
    }
}
