// Runs the manifest parser or the local check on real files, for bench/manifest/run.sh.
//   manifest_bench parse <files.xml>
//   manifest_bench check <game folder> <files.xml> quick|full [stored timestamp]
#include "engine/LocalCheck.h"
#include "engine/RunView.h"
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

// No front end: the check's events go nowhere.
class QuietRun final : public RunView {
public:
    // The check is not asked to stop, so the measured time covers the whole list.
    bool StopRequested() const override { return false; }
    void Post(RunEvent, bool) override {}
    void Report(const RunNotice&) override {}
    QString StatusText(int) const override { return QString(); }
};

// Fills files and self from the manifest at path. Warnings are shown even when the parse succeeds;
// the result is false if the file cannot be opened or the parse fails.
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
    // An invalid value gets the exception box and other failures the XML error box; a good parse
    // passes both branches by.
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
        // The clock starts before Parse, so the figure includes opening the file and showing
        // warnings.
        const auto start = std::chrono::steady_clock::now();
        if (!Parse(QString::fromLocal8Bit(argv[2]), files, self))
            return 1;
        std::printf("parsed %zu entries in %.3f s\n", files.size(), Seconds(start));
        return 0;
    }
    if (mode == QStringLiteral("check") && (argc == 5 || argc == 6)) {
        // Made absolute before the current folder changes: a relative files.xml would otherwise be
        // looked up in the game folder.
        const QString manifest = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
        if (!QDir::setCurrent(QString::fromLocal8Bit(argv[2])) || !Parse(manifest, files, self))
            return 1;
        // CheckFiles takes over this copy, while files keeps its entries for the counts printed
        // below.
        std::vector<File> list(files.begin(), files.end());
        // Only the exact word quick passes 1 to CheckFiles; other text passes 0, as full does.
        const bool quick = QByteArray(argv[4]) == "quick";
        // Without the argument the stored timestamp is 1.0; atof turns text that is no number into
        // 0.
        const double stored = argc == 6 ? std::atof(argv[5]) : 1.0;
        QuietRun driver;
        // Started after the parse and the copy, so only the check itself is timed.
        const auto start = std::chrono::steady_clock::now();
        const std::vector<File> toFetch = CheckFiles(driver, std::move(list), quick ? 1 : 0, stored);
        const double seconds = Seconds(start);
        // The divisor is at least 1, so an empty manifest does not divide by zero. With 10000
        // entries in 0.5 s the line shows 50 us per entry.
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
