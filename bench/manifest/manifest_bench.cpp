// Runs the manifest parser or the local check on real files, for bench/manifest/run.sh.
//   manifest_bench parse <files.xml>
//   manifest_bench check <game folder> <files.xml> quick|full [stored timestamp]
#include "engine/DriverUi.h"
#include "engine/LocalCheck.h"
#include "formats/Manifest.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// No window: the UI-thread calls run on the calling thread, so the bar must take them from any thread.
class Bar : public ProgressBarView {
public:
    std::int64_t Position() const override { return position; }
    void SetPosition(std::int64_t p) override { position = p; }
    std::int64_t Max() const override { return max; }
    void SetMax(std::int64_t m) override { max = m; }

private:
    std::atomic<std::int64_t> position = 0;
    std::atomic<std::int64_t> max = 0;
};

class ConsoleDriver : public CheckDriver {
public:
    bool StopRequested() const override { return false; }
    void SetStatus(int) override {}
    void SetStatusText(const QString&) override {}
    void SetTotalMax(std::int64_t) override {}
    void SetTotalPosition(std::int64_t) override {}
    void Apply() override {}
    ProgressBarView& TotalBar() override { return bar; }
    void Report(const RunNotice&) override {}

    Bar bar;
};

bool Parse(const QString& path, ManifestSet& files, File& self) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return false;
    }
    const ManifestParseResult parsed = ParseManifest(file, files, self);
    // Without a presenter each box is a line on standard error.
    for (const QString& warning : parsed.warnings)
        platform::MessageBox(warning, kTooLongCaption, platform::MbIcon::Warning);
    if (parsed.status == ManifestStatus::InvalidValue)
        platform::ShowExceptionBox(parsed.message);
    else if (!parsed)
        platform::MessageBox(parsed.message, kXmlErrorCaption, platform::MbIcon::Error);
    return static_cast<bool>(parsed);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    ManifestSet files;
    File self;
    if (mode == QStringLiteral("parse") && argc == 3) {
        const auto start = std::chrono::steady_clock::now();
        if (!Parse(QString::fromLocal8Bit(argv[2]), files, self))
            return 1;
        std::printf("parsed %zu entries in %.3f s\n", files.size(), Seconds(start));
        return 0;
    }
    if (mode == QStringLiteral("check") && (argc == 5 || argc == 6)) {
        const QString manifest = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
        if (!QDir::setCurrent(QString::fromLocal8Bit(argv[2])) || !Parse(manifest, files, self))
            return 1;
        std::vector<File> list(files.begin(), files.end());
        const bool quick = QByteArray(argv[4]) == "quick";
        const double stored = argc == 6 ? std::atof(argv[5]) : 1.0;
        ConsoleDriver driver;
        const auto start = std::chrono::steady_clock::now();
        const std::vector<File> toFetch = CheckFiles(driver, std::move(list), quick ? 1 : 0, stored);
        const double seconds = Seconds(start);
        std::printf("checked %zu entries in %.3f s (%.2f us per entry) with %d workers; %zu to fetch\n",
                    files.size(), seconds,
                    seconds * 1e6 / static_cast<double>(std::max<std::size_t>(1, files.size())),
                    LogicalProcessors(), toFetch.size());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: manifest_bench parse <files.xml>\n"
                 "       manifest_bench check <game folder> <files.xml> quick|full [stored timestamp]\n");
    return 2;
}
