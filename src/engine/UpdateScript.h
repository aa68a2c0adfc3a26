#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

#include <sys/types.h>

// What the replacement script needs to know. Relative names resolve against the folder the script is
// started in, which is the launcher's current folder.
struct UpdateScriptValues {
    std::int64_t pid = 0;  // the process to end
    QString exe;           // the running executable's file name
    QString path;          // the new launcher, as the manifest names it ('\' separated)
    bool renameNew = true; // "<path>.new" is waiting to take the place of <path>
    QString scriptPath;    // where the script lies; it removes itself last
    int pauseSeconds = 2;  // while the old process ends
};

// Every value single-quoted for the shell, so a name holding quotes, "$(...)", backticks, ";" or line
// breaks is only ever a name. Lines end with LF; the text is UTF-8.
QByteArray UpdateScriptText(const UpdateScriptValues& values);

// Writes the script, replacing an existing file; raises platform::Exception when it cannot.
void WriteUpdateScript(const QString& scriptPath, const QByteArray& text);

// Runs `/bin/sh scriptPath` in a session of its own, detached from the launcher, in the current folder;
// not waited for. The child's id, or -1 with errno set.
pid_t StartUpdateScript(const QString& scriptPath);
