/*
 * Runs the launcher as a child process in temporary folders and watches it from outside, through
 * its exit code, standard error, log file and D-Bus signals. A release is built from files into an
 * output folder that a test can serve, and the copied launcher is stamped with that server's
 * address before it is started. The bus object counts the launcher's signals, and that count tells
 * a test how far the launcher has come. The waits for exit, run end and verdict go through one
 * loop that serves Qt events, because neither the signals nor the child's state would move without
 * it.
 */
#include "tests/e2e/LauncherProcess.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <functional>

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. The time is looked at between rounds, so a slow done() can overrun it.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// With --nofork the daemon stays the process that daemon_ holds, so the destructor's kill reaches
// it. With --print-address=1 it writes its address to standard output, where the constructor reads
// it. If it does not start or prints nothing in time, the address stays empty, which tests check
// before relying on the signals.
SessionBus::SessionBus() {
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
        return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Qt keeps the connection under this name after the local variable is gone. The name is shared
    // by the whole process, so the destructor has to release it before another SessionBus can
    // connect to its own daemon.
    QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("e2e-listener"));
    // The empty service and path match any sender, since the launcher's unique bus name is not
    // known beforehand.
    bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                QStringLiteral("Update"), this, SLOT(Update(QDBusMessage)));
}

SessionBus::~SessionBus() {
    QDBusConnection::disconnectFromBus(QStringLiteral("e2e-listener"));
    daemon_.kill();
    daemon_.waitForFinished(5000);
}

void SessionBus::Update(const QDBusMessage& message) {
    // The signal carries an application name and a property map; a message of another shape is
    // ignored.
    if (message.arguments().size() != 2)
        return;
    const QDBusArgument argument = message.arguments()[1].value<QDBusArgument>();
    QVariantMap properties;
    argument >> properties;
    // A map without the property counts as hidden too, because an invalid QVariant converts to
    // false.
    if (!properties.value(QStringLiteral("progress-visible")).toBool())
        ++hidden_;
}

// folder_ is computed from dir_, so dir_ has to stay declared before it. The programs are copied
// because stamping and removing resources rewrite the launcher file itself, and one test must not
// change the next one's program.
GameFolder::GameFolder(const QString& leaf) : folder_(leaf.isEmpty() ? dir_.path() : dir_.filePath(leaf)) {
    QDir().mkpath(folder_);
    QFile::copy(QStringLiteral(VENDARIA_E2E_LAUNCHER), Path(QStringLiteral("vendaria-launcher")));
    QFile::copy(Bin(QStringLiteral("vendaria-democlient")), Path(QStringLiteral("vendaria-democlient")));
    QDir().mkpath(home_.filePath(QStringLiteral("Desktop")));
}

QString GameFolder::Path(const QString& name) const {
    return name.isEmpty() ? folder_ : folder_ + u'/' + name;
}

// Writes the settings into this folder's copy of the launcher, so it belongs before Start. False
// means that the kit ended with a code other than 0.
bool GameFolder::Stamp(const QString& address) {
    return RunQuietly(Bin(QStringLiteral("vendaria-kit")),
                      {QStringLiteral("settings"), Path(QStringLiteral("vendaria-launcher")),
                       QStringLiteral("--address"), address, QStringLiteral("--shortcut-name"),
                       QStringLiteral("Vendaria"), QStringLiteral("--no-shortcut"), QStringLiteral("0"),
                       QStringLiteral("--client-path"), QStringLiteral("vendaria-democlient")}) == 0;
}

bool GameFolder::StampRaw(const QByteArray& record) {
    const QString file = home_.filePath(QStringLiteral("record.bin"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(record) != record.size())
        return false;
    // Flushes the record to disk before the kit, another process, opens the file.
    out.close();
    return RunQuietly(Bin(QStringLiteral("vendaria-kit")),
                      {QStringLiteral("settings-raw"), Path(QStringLiteral("vendaria-launcher")), file}) == 0;
}

bool GameFolder::RemoveResource(const QString& id) {
    return RunQuietly(Bin(QStringLiteral("vendaria-kit")),
                      {QStringLiteral("remove"), Path(QStringLiteral("vendaria-launcher")),
                       QStringLiteral("rcdata"), id}) == 0;
}

// Can be called again on the same folder: the game files, the home folder and the support log
// stay, while the collected errors and the old verdict go. Call Kill first if the launcher still
// runs, as replacing the QProcess ends the old one.
void GameFolder::Start(const SessionBus* bus, bool pressStart, const QString& closeFile) {
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home_.path()); // the desktop entry lands here
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral(".config")));
    // D-Bus clients may fall back to a socket in the runtime folder when no address is set; the
    // temporary home keeps them off the user's own session bus.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home_.filePath(QStringLiteral(".local/state")));
    if (bus)
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->Address());
    else
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // The environment starts as a copy of the test's own, so each switch is removed when it is not
    // wanted, or an inherited value would set off the hook.
    if (pressStart)
        env.insert(QStringLiteral("VENDARIA_TEST_PRESS_START"), QStringLiteral("1"));
    else
        env.remove(QStringLiteral("VENDARIA_TEST_PRESS_START"));
    if (closeFile.isEmpty())
        env.remove(QStringLiteral("VENDARIA_TEST_CLOSE_FILE"));
    else
        env.insert(QStringLiteral("VENDARIA_TEST_CLOSE_FILE"), closeFile);
    env.remove(QStringLiteral("__Quillgate__"));
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(Path());
    errors_.clear();
    // ClientVerdict takes the first text it finds, so a verdict left by an earlier client would
    // pass for this one's.
    QFile::remove(Path(QStringLiteral("democlient-verdict.txt")));
    process_->start(Path(QStringLiteral("vendaria-launcher")), {});
    process_->waitForStarted(10000);
}

int GameFolder::WaitForExit(int timeoutMs) {
    if (!WaitUntil([&] { return !Running(); }, timeoutMs))
        return -1;
    // Exit codes are not negative, so -1 for still running and -2 for a crash or kill cannot be
    // mistaken for one.
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -2;
}

// The count runs from the creation of the bus, not from Start: a first start needs 2, one for the
// window and one for the run's end, and a second start on the same bus needs 4.
bool GameFolder::WaitForRunEnd(const SessionBus& bus, int hidden, int timeoutMs) {
    WaitUntil([&] { return bus.ProgressHidden() >= hidden || !Running(); }, timeoutMs);
    // The loop also stops when the process ends, so the count decides and not the loop's result.
    return bus.ProgressHidden() >= hidden;
}

void GameFolder::Kill() {
    if (Running()) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

QString GameFolder::Errors() {
    // Reading drains the pipe, so the text is added to what earlier calls returned; Start empties
    // it.
    if (process_)
        errors_ += QString::fromUtf8(process_->readAllStandardError());
    return errors_;
}

QString GameFolder::SupportLog() const {
    const QDir logs(home_.filePath(QStringLiteral(".local/state/vendaria")));
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
    // Two logs give an empty text just as none does, so a launcher that names its log differently
    // on the next start is noticed.
    if (files.size() != 1)
        return {};
    QFile file(logs.filePath(files.front()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString GameFolder::ClientVerdict() const {
    QString verdict;
    WaitUntil(
        [&] {
            QFile file(Path(QStringLiteral("democlient-verdict.txt")));
            if (file.open(QIODevice::ReadOnly))
                verdict = QString::fromUtf8(file.readAll()).trimmed();
            // The client may have created the file without having written to it yet, so an empty
            // file means waiting on.
            return !verdict.isEmpty();
        },
        5000);
    return verdict;
}

Release::Release() {
    QDir().mkpath(dir_.filePath(QStringLiteral("game")));
    QDir().mkpath(dir_.filePath(QStringLiteral("out")));
}

// Adding a path again replaces its content, which is how a test makes the next version of a
// release before building again into the same output folder.
void Release::AddFile(const QString& path, const QByteArray& content, bool runBit) {
    const QString file = dir_.filePath(QStringLiteral("game/") + path);
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write(content);
    if (runBit)
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
}

bool Release::Build(const QStringList& options) {
    // The .bz2 protocol these tests speak: a release of .bz2 alone, unless the test asks for packs.
    const QStringList format = options.contains(QStringLiteral("--format"))
                                   ? QStringList()
                                   : QStringList{QStringLiteral("--format"), QStringLiteral("bz2")};
    return RunQuietly(
               Bin(QStringLiteral("vendaria-release")),
               QStringList{dir_.filePath(QStringLiteral("game")), dir_.filePath(QStringLiteral("out"))} +
                   format + options) == 0;
}

QString Release::Out(const QString& name) const {
    return name.isEmpty() ? dir_.filePath(QStringLiteral("out"))
                          : dir_.filePath(QStringLiteral("out/") + name);
}
