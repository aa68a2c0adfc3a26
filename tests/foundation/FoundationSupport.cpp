/*
 * Runs real programs for the tests and makes expected bytes without the code under test.
 * RunProgram does the process work; Kit and Python go through it, and the two script helpers go
 * through Python. A test typically builds a plain record, takes the table, joins them with
 * Scrambled and compares the result with what the kit stored. Failures inside the helpers are
 * reported to gtest but do not stop the calling test.
 */
#include "tests/foundation/FoundationSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

ProcessResult RunProgram(const QString& program, const QStringList& args, const QString& folder) {
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets Qt programs start on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessResult r;
    // On this path the result keeps its defaults, so the exit code is -1.
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << program.toStdString();
        return r;
    }
    if (!p.waitForFinished(20000)) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        p.kill();
        // Waits again so that the killed process has ended before its exit code and output are
        // read.
        p.waitForFinished();
    }
    r.exitCode = p.exitCode();
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString BinPath(const QString& name) {
    // The test programs sit in tests/ of the build folder, the programs in bin/.
    QString bin = qEnvironmentVariable("VENDARIA_BIN");
    if (bin.isEmpty())
        bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    return bin + u'/' + name;
}

ProcessResult Kit(const QStringList& args) {
    return RunProgram(BinPath(QStringLiteral("vendaria-kit")), args);
}

QByteArray Python(const QString& script) {
    const ProcessResult r = RunProgram(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

QByteArray ScrambleTableByPython() {
    // Static, so python runs once per test program. It yields 16 digests of 32 bytes, 512 in all.
    static const QByteArray table = Python(QStringLiteral(
        "import hashlib, sys\n"
        "sys.stdout.buffer.write(b''.join(hashlib.sha256(b'Vendaria settings scramble %d' % k).digest() "
        "for k in range(16)))\n"));
    return table;
}

QByteArray RecordByPython(const QString& pythonList) {
    return Python(QStringLiteral("import struct, sys\n"
                                 "out = b''\n"
                                 "for s in %1:\n"
                                 "    u = s.encode('utf-16-le')\n"
                                 "    out += struct.pack('<H', len(u) // 2) + u\n"
                                 "sys.stdout.buffer.write(out)\n")
                      .arg(pythonList));
}

QByteArray Scrambled(const QByteArray& bytes, const QByteArray& table) {
    QByteArray out = bytes;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ table[i % table.size()]);
    return out;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    EXPECT_EQ(f.write(bytes), bytes.size());
}
