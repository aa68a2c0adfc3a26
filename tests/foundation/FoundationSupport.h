#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Helpers of the foundation tests: real processes and bytes made by an independent script.

struct ProcessResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (at most 20 s), in the given working folder.
ProcessResult RunProgram(const QString& program, const QStringList& args, const QString& folder = {});
// vendaria-kit of the build.
ProcessResult Kit(const QStringList& args);
QString BinPath(const QString& name);

// Runs python3 with the script; its standard output.
QByteArray Python(const QString& script);

// The documented scramble table, computed by python's hashlib (not by our code).
QByteArray ScrambleTableByPython();
// The unscrambled record of the texts of a python list expression, e.g. "['', 'a' * 600]", made by python.
QByteArray RecordByPython(const QString& pythonList);
// XOR with the table, restarting every 512 bytes, written out here.
QByteArray Scrambled(const QByteArray& bytes, const QByteArray& table);

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);
