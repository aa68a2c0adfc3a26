// What the news panel costs at start-up: creates both launcher windows from a stamped launcher, as the
// launcher does (no update run), and prints the time the foreground window's creation took, the memory
// and the threads of the process once the event loop has run, then exits.
#include "platform/Resources.h"
#include "window/MainWnd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

QByteArray Status(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(qstrlen(field)) + 1).trimmed();
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vendaria-news-bench STAMPED-LAUNCHER\n");
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    platform::SetResourceFile(QString::fromLocal8Bit(argv[1]));
    MainFormOptions options;
    options.runStarter = [](TMainForm&, bool) {};
    std::unique_ptr<TMainForm> mainForm(TMainForm::CreateForm(nullptr, options));
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<TMainForm> mainFormFG(TMainForm::CreateForm(mainForm.get(), options));
    const qint64 created = timer.elapsed();
    QTimer::singleShot(0, &app, [&] {
        std::printf("foreground window created in %lld ms; then VmRSS %s, threads %s\n",
                    static_cast<long long>(created), Status("VmRSS:").constData(),
                    Status("Threads:").constData());
        app.quit();
    });
    app.exec();
    mainFormFG.reset();
    mainForm.reset();
    return 0;
}
