/*
 * Gives the engine's tests a window without a screen: it hands a driver settings that point at
 * fake views, runs the driver to its end and records the message boxes. Status texts come from
 * strings.json, repacked once per process into a resource file that platform::LoadString reads. A
 * notice goes from BoxHost through platform::MessageBox to the presenter that BoxRecorder
 * installs, so the recorder has to exist before the run. The presenter, the resource file and the
 * current folder are shared by the whole process, so tests that overlap in one process would
 * disturb each other.
 */
#include "tests/engine/FakeWindow.h"

#include "engine/DownloaderThread.h"
#include "platform/ResourceBundle.h"
#include "platform/Resources.h"
#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace {

QString SourceFolder() {
    const QByteArray env = qgetenv("VENDARIA_SOURCE");
    return env.isEmpty() ? QStringLiteral(VENDARIA_SOURCE_DIR) : QString::fromLocal8Bit(env);
}

// A file carrying the shipped string table, read as the launcher's resources.
void UseShippedStrings() {
    // Built on the first call only; if the lambda throws, the static stays unset and the next call
    // tries again.
    static const QString path = [] {
        QFile json(SourceFolder() + QStringLiteral("/resources/strings.json"));
        if (!json.open(QIODevice::ReadOnly))
            throw std::runtime_error("resources/strings.json not found");
        const QJsonObject table = QJsonDocument::fromJson(json.readAll()).object();
        platform::ResourceBundle bundle;
        for (auto it = table.begin(); it != table.end(); ++it) {
            bundle.Put(static_cast<std::uint16_t>(platform::ResourceType::String),
                       platform::ResourceId::Number(static_cast<std::uint16_t>(it.key().toUInt())),
                       it.value().toString().toUtf8());
        }
        // The process id keeps test programs running side by side from overwriting each other's
        // table.
        const QString file =
            QDir::tempPath() +
            QStringLiteral("/vendaria-update-strings-%1.bin").arg(QCoreApplication::applicationPid());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write the string table");
        out.write("stub");
        out.write(bundle.Serialize());
        // Both files close as the lambda returns, so the table is flushed before its path is
        // handed out.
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

std::vector<Box> BoxRecorder::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

void BoxRecorder::Clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
}

FakeWindow::FakeWindow(bool withTaskbar) {
    UseShippedStrings();
    texts.Load(0);
    if (withTaskbar)
        taskbar = std::make_unique<FakeTaskbar>();
}

void BoxHost::Notice(const RunNotice& notice) {
    platform::MessageBox(notice.text, notice.caption, notice.icon);
}

// The settings keep pointers to this window's members, so the window must outlive any driver that
// uses them.
DownloadSettings FakeWindow::Settings(const std::string& address, const QString& clientPath, bool fullCheck) {
    DownloadSettings settings(QString::fromStdString(address), clientPath, fullCheck, &lblStatus,
                              &downloadStatus, &speedStatus, &file_progress, &total_progress, &StartBtn,
                              &FullCheckBtn, &texts);
    settings.host = &host;
    return settings;
}

GameFolder::GameFolder() : previous_(QDir::currentPath()) {
    if (!dir_.isValid() || !QDir::setCurrent(dir_.path()))
        throw std::runtime_error("no temporary folder");
}

GameFolder::~GameFolder() {
    QDir::setCurrent(previous_);
}

void RunToEnd(TDownloaderThread& driver) {
    driver.start();
    // The driver may wait for the UI thread to answer a call, so blocking in wait() straight away
    // could deadlock.
    platform::WaitServingUiCalls([&driver] { return driver.isFinished(); });
    driver.wait();
    QCoreApplication::processEvents();
}

QString ShippedText(int n) {
    UseShippedStrings();
    return platform::LoadString(static_cast<std::uint16_t>(n));
}
