/*
 * Keeps what a run tells its front end, so that tests can ask about it afterwards. The driver's
 * events land in one list per kind, and the query methods search those lists, mostly from the
 * newest entry back. Notices take another path, through platform::MessageBox to the presenter of a
 * living BoxRecorder. The lists have no lock and rely on the events arriving on the UI thread,
 * which RunToEnd serves while the driver works; the boxes do have one. Lists grow from run to run
 * until Clear is called.
 */
#include "tests/engine/RunRecorder.h"

#include "engine/DownloaderThread.h"
#include "platform/ResourceBundle.h"
#include "platform/Resources.h"
#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <stdexcept>

namespace {

QString SourceFolder() {
    const QByteArray env = qgetenv("VENDARIA_SOURCE");
    return env.isEmpty() ? QStringLiteral(VENDARIA_SOURCE_DIR) : QString::fromLocal8Bit(env);
}

// A file carrying the shipped string table, read as the launcher's resources.
void UseShippedStrings() {
    // The table is converted once per process, but SetResourceFile runs on every call and so
    // selects this file again if another was set meanwhile.
    static const QString path = [] {
        QFile json(SourceFolder() + QStringLiteral("/resources/strings.json"));
        if (!json.open(QIODevice::ReadOnly))
            throw std::runtime_error("resources/strings.json not found");
        const QJsonObject table = QJsonDocument::fromJson(json.readAll()).object();
        platform::ResourceBundle bundle;
        for (auto it = table.begin(); it != table.end(); ++it) {
            // Each JSON key is a decimal id: the key "12" stores its text, as UTF-8, under string
            // resource 12.
            bundle.Put(static_cast<std::uint16_t>(platform::ResourceType::String),
                       platform::ResourceId::Number(static_cast<std::uint16_t>(it.key().toUInt())),
                       it.value().toString().toUtf8());
        }
        const QString file =
            QDir::tempPath() +
            QStringLiteral("/vendaria-update-strings-%1.bin").arg(QCoreApplication::applicationPid());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write the string table");
        out.write("stub");
        out.write(bundle.Serialize());
        return file;
    }();
    platform::SetResourceFile(path);
}

} // namespace

BoxRecorder::BoxRecorder() {
    platform::SetMessageBoxPresenter(
        [this](const QString& text, const QString& caption, platform::MbIcon icon) {
            std::lock_guard lock(mutex_);
            boxes_.push_back({text, caption, icon});
        });
}

BoxRecorder::~BoxRecorder() {
    platform::SetMessageBoxPresenter(nullptr);
}

// Returns a copy made under the lock, so the caller can walk it while further boxes arrive.
std::vector<Box> BoxRecorder::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

void BoxRecorder::Clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
}

RunRecorder::RunRecorder() {
    // The resource file is chosen first, because the texts are loaded from it.
    UseShippedStrings();
    texts.Load(0);
}

void RunRecorder::Notice(const RunNotice& notice) {
    platform::MessageBox(notice.text, notice.caption, notice.icon);
}

// No host is set here; the caller passes the recorder to the driver itself. The settings point at
// this object's texts, so it must outlive the run.
DownloadSettings RunRecorder::Settings(const std::string& address, const QString& clientPath,
                                       bool fullCheck) {
    DownloadSettings settings;
    settings.address = QString::fromStdString(address);
    settings.clientPath = clientPath;
    settings.fullCheck = fullCheck;
    settings.texts = &texts;
    return settings;
}

// Leaves follows and texts alone, as they are setup and not results of a run.
void RunRecorder::Clear() {
    statuses.clear();
    steps.clear();
    progress.clear();
    files.clear();
    outcomes.clear();
}

RunStatus RunRecorder::LastStatus() const {
    for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
        if (it->status != RunStatus::Cleared)
            return it->status;
    }
    return RunStatus::Cleared;
}

// Skips the same events as LastStatus, so the name and the status come from one event.
QString RunRecorder::LastName() const {
    for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
        if (it->status != RunStatus::Cleared)
            return it->name;
    }
    return QString();
}

// Unlike LastStatus, this uses the newest event even when it is Cleared.
QString RunRecorder::StatusLine() const {
    return statuses.empty() ? QString() : StatusCaption(&texts, statuses.back().status, statuses.back().name);
}

bool RunRecorder::Said(RunStatus status) const {
    return std::any_of(statuses.begin(), statuses.end(),
                       [status](const StatusEvent& e) { return e.status == status; });
}

bool RunRecorder::Reached(RunStep step) const {
    return std::any_of(steps.begin(), steps.end(), [step](const StepEvent& e) { return e.step == step; });
}

RunProgress RunRecorder::LastProgress(RunProgress::Phase phase) const {
    for (auto it = progress.rbegin(); it != progress.rend(); ++it) {
        if (it->phase == phase)
            return *it;
    }
    RunProgress none;
    none.phase = phase;
    return none;
}

// Searches from the oldest report, so the first one wins if a path was reported twice.
std::optional<FileReport> RunRecorder::FileReportOf(const QString& path) const {
    for (const FileReport& report : files) {
        if (report.record.path == path)
            return report;
    }
    return std::nullopt;
}

GameFolder::GameFolder() : previous_(QDir::currentPath()) {
    if (!dir_.isValid() || !QDir::setCurrent(dir_.path()))
        throw std::runtime_error("no temporary folder");
}

GameFolder::~GameFolder() {
    // Leaves the folder before dir_ is destroyed, since some systems refuse to remove a current
    // folder.
    QDir::setCurrent(previous_);
}

void RunToEnd(TDownloaderThread& driver) {
    driver.start();
    platform::WaitServingUiCalls([&driver] { return driver.isFinished(); });
    driver.wait();
    // Handles events still queued for this thread when the driver finished, so tests see their
    // effects.
    QCoreApplication::processEvents();
}

QString ShippedText(int n) {
    UseShippedStrings();
    return platform::LoadString(static_cast<std::uint16_t>(n));
}
