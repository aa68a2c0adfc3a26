#pragma once

#include "tests/support/TestTools.h"

#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// Serves this process's events until done() holds: false when timeoutMs went by first.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

// A session bus of this test program's own: the launcher's taskbar signal tells when a run has ended,
// since a run has no other visible end on standard error.
class SessionBus : public QObject {
    Q_OBJECT

public:
    SessionBus();
    ~SessionBus() override;
    QString Address() const { return address_; }
    // Update signals with progress-visible false: one when the window is created, one at each run's end.
    int ProgressHidden() const { return hidden_; }

public slots:
    void Update(const QDBusMessage& message);

private:
    QProcess daemon_;
    QString address_;
    int hidden_ = 0;
};

// A game folder with a copy of the tests' launcher (the shipped one with the Start press hook) and the
// stand-in client, and that launcher run in it on the offscreen platform.
class GameFolder {
public:
    // leaf: the game folder's own name, inside a temporary folder (default: the temporary folder itself).
    explicit GameFolder(const QString& leaf = QString());
    QString Path(const QString& name = QString()) const;
    // The launcher's home folder, with an empty Desktop folder in it.
    QString Home(const QString& name) const { return home_.filePath(name); }
    // vendaria-kit settings with this address; the client is the stand-in client.
    bool Stamp(const QString& address);
    bool StampRaw(const QByteArray& record);
    // vendaria-kit remove ... rcdata NAME-OR-NUMBER: a bundle that lacks one of its parts.
    bool RemoveResource(const QString& id);

    // Starts the launcher; pressStart makes the test hook press Start once a run has enabled it, and a
    // closeFile makes the test hook send the window manager's close once that file exists.
    void Start(const SessionBus* bus, bool pressStart = false, const QString& closeFile = QString());
    // Waits for the process to end: its exit code, or -1 when it is still running after timeoutMs.
    int WaitForExit(int timeoutMs = 60000);
    // Waits until the bus has seen `hidden` progress-hidden signals; false when the process ended first
    // or the time ran out.
    bool WaitForRunEnd(const SessionBus& bus, int hidden, int timeoutMs = 60000);
    bool Running() const { return process_ && process_->state() != QProcess::NotRunning; }
    void Kill();
    QString Errors(); // standard error so far
    // The support log of this game folder (the only one under the home's state folder); empty when none.
    QString SupportLog() const;
    // The stand-in client's verdict line, waited for up to five seconds: it runs on after the launcher.
    QString ClientVerdict() const;

private:
    QTemporaryDir dir_;
    QString folder_;
    QTemporaryDir home_;
    std::unique_ptr<QProcess> process_;
    QString errors_;
};

// A release built with vendaria-release from files the test writes.
class Release {
public:
    Release();
    // runBit: the file has its owner's run bit in the game folder.
    void AddFile(const QString& path, const QByteArray& content, bool runBit = false);
    // vendaria-release GAMEDIR OUTDIR and these options.
    bool Build(const QStringList& options = {});
    QString Out(const QString& name = QString()) const;

private:
    QTemporaryDir dir_;
};
