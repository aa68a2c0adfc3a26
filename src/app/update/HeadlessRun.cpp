#include "app/update/HeadlessRun.h"

#include "app/update/Console.h"
#include "app/update/Options.h"
#include "engine/DownloadSettings.h"
#include "engine/DownloaderThread.h"
#include "engine/transfer/Transfer.h"
#include "formats/StateFile.h"
#include "formats/StatusTexts.h"
#include "platform/Exception.h"
#include "platform/FolderLock.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The run's settings as the engine takes them. The keys are always the run's own: this program carries
// none, and an empty list means the release is taken unsigned.
DownloadSettings MakeDownloadSettings(const HeadlessSettings& settings, const StatusTexts& texts,
                                      std::uint64_t stored) {
    DownloadSettings run;
    run.address = settings.address;
    run.clientPath = settings.clientPath;
    run.fullCheck = settings.full;
    run.launcherFolder = settings.dir;
    run.storedTimestamp = stored;
    run.texts = &texts;
    run.releaseKeys = settings.publicKeys;
    run.usePacks = settings.usePacks;
    return run;
}

// SIGINT and SIGTERM as readable events: blocked before any thread exists, so every thread inherits the
// mask and the signalFd wait in the descriptor for the event loop.
int SignalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

Console::Mode ModeFor(const HeadlessSettings& settings) {
    if (settings.json)
        return Console::Mode::Json;
    if (settings.quiet)
        return Console::Mode::Quiet;
    return isatty(STDOUT_FILENO) ? Console::Mode::Terminal : Console::Mode::Lines;
}

} // namespace

int RunHeadless(int argc, char** argv) {
    const int signalFd = SignalDescriptor();
    QCoreApplication app(argc, argv);
    const ParsedCommandLine parsed = ParseCommandLine(QCoreApplication::arguments());
    std::fputs(parsed.out.toLocal8Bit().constData(), stdout);
    std::fputs(parsed.err.toLocal8Bit().constData(), stderr);
    if (!parsed.settings)
        return parsed.exitCode;
    const HeadlessSettings& settings = *parsed.settings;
    if (!parsed.folderProblem.isEmpty()) {
        Console console(ModeFor(settings), settings.check, settings.launcher, settings.dir);
        console.Start(settings.address, QDir::toNativeSeparators(settings.dir), settings.full);
        console.Failure(parsed.folderProblem);
        console.EndWith(parsed.exitCode, QStringLiteral("failed"));
        return parsed.exitCode;
    }

    // The failure texts are the launcher's own: its string table when it carries one, ours otherwise. A
    // stamped launcher's certificate authorities apply the same way.
    StatusTexts texts;
    if (!settings.launcher.isEmpty()) {
        platform::SetResourceFile(settings.launcher);
        texts.Load(0);
    }
    if (texts.Size() == 0) {
        platform::SetResourceFile(QString());
        QFile table(QStringLiteral(":/update/strings.json"));
        if (table.open(QIODevice::ReadOnly))
            texts.LoadJson(table.readAll(), 0);
    }

    Console console(ModeFor(settings), settings.check, settings.launcher, settings.dir);
    console.SetTexts(&texts);
    platform::SetMessageBoxPresenter([&console](const QString& text, const QString& caption,
                                                platform::MbIcon icon) { console.Box(text, caption, icon); });
    console.Start(settings.address, QDir::toNativeSeparators(settings.dir), settings.full);

    // Manifest paths are resolved against the current folder, data.dat against the launcher's.
    std::uint64_t stored = 0;
    // The folder for this run alone while it lasts, against the launcher and other runs alike; a run that
    // finds it held does not wait. Without anything to lock with, the run reports what it cannot do itself.
    platform::FolderLock folderLock;
    try {
        if (!QDir::setCurrent(settings.dir))
            throw platform::Exception(QStringLiteral("cannot enter ") + settings.dir);
        folderLock = platform::FolderLock::Try(QStringLiteral("."));
        if (folderLock.GetState() == platform::FolderLock::State::Busy) {
            const QString text = QStringLiteral("another run is updating %1").arg(settings.dir);
            std::fprintf(stderr, "vendaria-update: %s\n", text.toLocal8Bit().constData());
            console.Failure(text);
            console.EndWith(kExitBusy, QStringLiteral("busy"));
            platform::SetMessageBoxPresenter({});
            return kExitBusy;
        }
        stored = ReadStateFileAt(StateFilePath(settings.dir, settings.clientPath));
    } catch (const platform::Exception& e) {
        platform::ShowExceptionBox(e.Message());
        const int code = console.End(RunOutcome{}, false);
        platform::SetMessageBoxPresenter({});
        return code;
    }

    int code = kExitFailed;
    {
        // Kept here: the thread forgets its interruption request once it has finished.
        std::atomic<bool> stopAsked = false;
        // A second stop request ends the process at once: the report still ends.
        platform::SetExitNotice([&console, &stopAsked](int exitCode) {
            console.EndWith(exitCode, stopAsked ? QStringLiteral("stopped") : QStringLiteral("failed"));
        });
        TDownloaderThread driver(MakeDownloadSettings(settings, texts, stored), console);

        QSocketNotifier stop(signalFd, QSocketNotifier::Read);
        QObject::connect(&stop, &QSocketNotifier::activated, &app, [&] {
            signalfd_siginfo info;
            while (::read(signalFd, &info, sizeof info) == sizeof info) {
                if (stopAsked) {
                    // Asked twice: the player wants out now. Nothing is recorded until every file came.
                    std::fputs("vendaria-update: stopped at once\n", stderr);
                    platform::ExitProcess(kExitFailed);
                }
                stopAsked = true;
                console.Stopping();
                driver.requestInterruption();
            }
        });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &app, [&console] { console.Tick(); });
        tick.start(200);
        QObject::connect(&driver, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        driver.start();
        QCoreApplication::exec();
        driver.wait();
        code = console.End(driver.Outcome(), stopAsked);
        platform::SetExitNotice({});
    }
    platform::SetMessageBoxPresenter({});
    if (signalFd >= 0)
        ::close(signalFd);
    return code;
}
