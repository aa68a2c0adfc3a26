#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A program of this build, from the folder CTest hands over in VENDARIA_BIN.
QString Bin(const QString& name);

// The file's bytes; empty when it cannot be read.
QByteArray ReadAll(const QString& path);
// Writes the file whole, making its folders first.
bool WriteAll(const QString& path, const QByteArray& bytes);

struct ToolResult {
    int code = -1; // -1 when the program did not start, crashed or ran past two minutes
    QByteArray out;
    QByteArray err;
};
// Runs a program to its end with `input` on its standard input, keeping what it writes.
ToolResult Exec(const QString& program, const QStringList& arguments, const QByteArray& input = {});
// Runs a program to its end, its output going to the test's own: its exit code, or -1 as above.
int RunQuietly(const QString& program, const QStringList& arguments);
