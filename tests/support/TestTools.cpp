/*
 * Reads and writes whole files and runs programs for tests. Both runners start a process, wait up
 * to two minutes and turn its end into one code through ExitCode; Exec feeds input and captures
 * output, while RunQuietly forwards it.
 */
#include "tests/support/TestTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

constexpr int kToolTimeoutMs = 120000;

int ExitCode(const QProcess& process, bool finished) {
    return finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

QString Bin(const QString& name) {
    return qEnvironmentVariable("VENDARIA_BIN") + u'/' + name;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as failure too, not just a file that would not open.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

ToolResult Exec(const QString& program, const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    // Signals the end of input; a program that reads until then would otherwise wait until the
    // timeout.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(kToolTimeoutMs);
    return {ExitCode(process, finished), process.readAllStandardOutput(), process.readAllStandardError()};
}

int RunQuietly(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(kToolTimeoutMs);
    return ExitCode(process, finished);
}
