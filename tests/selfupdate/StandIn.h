#pragma once

#include <QProcess>
#include <QString>

#include <cstdint>
#include <string>

// The old launcher's process for a script to end: a sleeping child that the test can ask about. It leaves
// by itself after `seconds`.
class OldProcess {
public:
    explicit OldProcess(const QString& seconds = QStringLiteral("60")) {
        process_.start(QStringLiteral("sleep"), {seconds});
        process_.waitForStarted(5000);
    }
    ~OldProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    std::int64_t Pid() const { return process_.processId(); }
    // Whether it was ended by a signal within the time.
    bool Ended(int timeoutMs = 5000) {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs))
            return false;
        return process_.exitStatus() == QProcess::CrashExit;
    }
    // Whether it left by itself, with exit code 0, within the time.
    bool LeftByItself(int timeoutMs = 5000) {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs))
            return false;
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    bool Running() const { return process_.state() == QProcess::Running; }

private:
    QProcess process_;
};

// What the script starts in the old one's place: it notes the folder it was started in.
inline const std::string kNewLauncher = "#!/bin/sh\npwd > started\n";

// Polls for a file for up to timeoutMs.
bool WaitForFile(const QString& path, int timeoutMs = 5000);
// waitpid with a time limit; false when the child is still running then.
bool WaitForChild(long pid, int timeoutMs = 10000);
bool IsExecutable(const QString& path);
