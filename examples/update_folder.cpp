// Brings a game folder up to date from an update server with the engine alone: a request in, an outcome
// out. vendaria-update is the full program; this is the smallest one.
//
//   update_folder https://updates.example.com/game/ /path/to/game
#include "engine/DownloaderThread.h"
#include "formats/StateFile.h"

#include <QDir>

#include <cstdio>

// Told on this thread as the run goes: here only what the player must know, and each file.
struct PrintingHost final : RunHost {
    void Notice(const RunNotice& notice) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(notice.caption), qPrintable(notice.text));
    }
    bool FollowsTheRun() const override { return true; }
    bool LauncherOffered(const File&) override { return false; } // not a launcher: leave it alone
    void FileDone(const FileReport& file) override {
        std::printf("%s by %s\n", qPrintable(file.record.path), qPrintable(FileRouteName(file.route)));
    }
};

int main(int argc, char** argv) {
    if (argc != 3 || !QDir::setCurrent(QString::fromLocal8Bit(argv[2]))) // released paths are taken from here
        return std::fprintf(stderr, "usage: update_folder ADDRESS/ FOLDER\n"), 2;
    DownloadSettings request;
    request.address = QString::fromLocal8Bit(argv[1]);
    request.clientPath = QStringLiteral("game.exe"); // data.dat lies beside it
    request.launcherFolder = QDir::currentPath() + u'/';
    request.storedTimestamp = ReadStateFileAt(StateFilePath(request.launcherFolder, request.clientPath));
    request.releaseKeys = std::vector<QByteArray>{}; // raw Ed25519 keys here require a signed release
    PrintingHost host;
    const RunOutcome outcome = TDownloaderThread(request, host).Execute();
    std::printf("%s\n",
                outcome.end == RunEnd::Updated || outcome.end == RunEnd::Current ? "current" : "not current");
    return outcome.end == RunEnd::Updated || outcome.end == RunEnd::Current ? 0 : 1;
}
