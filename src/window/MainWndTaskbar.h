#pragma once

#include "window/TaskbarProgress.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <memory>

// Taskbar progress through the desktop's launcher entry signal (com.canonical.Unity.LauncherEntry,
// Update) on the session bus. Docks and task bars that know the signal show it on the entry of appUri.
class LauncherEntryProgress : public TaskbarProgress {
public:
    // Empty when there is no session bus: the launcher then shows no taskbar progress.
    static std::unique_ptr<LauncherEntryProgress> Create(const QString& appUri);

    void SetProgressState(State state) override;
    void SetProgressValue(std::uint64_t completed, std::uint64_t total) override;

    const QString& AppUri() const { return appUri_; }
    const QString& ObjectPath() const { return objectPath_; }

private:
    explicit LauncherEntryProgress(const QString& appUri);
    void Send(bool visible);

    QString appUri_;
    // Every value is a message on the bus: a few a second, the latest one sent when the pause is over.
    QElapsedTimer sinceValue_;
    std::unique_ptr<QTimer> pendingValue_;
    QString objectPath_;
    double progress_ = 0.0;
};

// "application://<name>.desktop" for a desktop entry name, with "vendaria-launcher" for an empty one.
QString LauncherAppUri(const QString& desktopEntryName);
