#include "engine/UpdateScript.h"

#include "platform/Exception.h"
#include "platform/Files.h"

#include <QStringList>

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace {

// 'text' with each ' closed, escaped and reopened: the shell expands nothing inside.
QByteArray Quoted(const QByteArray& bytes) {
    QByteArray quoted = "'";
    for (const char c : bytes) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + '\'';
}

// A name the file system gets, never read as an option: relative ones start with "./".
QByteArray Operand(const QString& name) {
    const QByteArray native = platform::NativePath(name);
    return Quoted(native.startsWith('/') ? native : "./" + native);
}

} // namespace

QByteArray UpdateScriptText(const UpdateScriptValues& v) {
    // A NUL would cut a name short on its way to the shell.
    for (const QString* value : {&v.exe, &v.path, &v.scriptPath}) {
        if (value->contains(QChar(u'\0')))
            throw platform::Exception(QStringLiteral("Invalid file name"));
    }
    const QByteArray path = Operand(v.path);
    const QByteArray newPath = Operand(v.path + QStringLiteral(".new"));
    QByteArray text;
    text += "#!/bin/sh\n";
    // The old launcher leaves by itself once it has started this script; it is ended only when it is still
    // there after the pause.
    const QByteArray pid = QByteArray::number(qint64(v.pid));
    text += "n=0\n";
    text += "while kill -0 " + pid + " 2>/dev/null && [ $n -lt " + QByteArray::number(v.pauseSeconds * 10) +
            " ]; do sleep 0.1; n=$((n+1)); done\n";
    text += "kill " + pid + " 2>/dev/null\n";
    // The new file takes the old one's place in one rename, so the folder always holds a launcher; the old
    // file goes only when the new one has another name.
    if (v.renameNew)
        text += "mv -f -- " + newPath + " " + path + "\n";
    if (Operand(v.exe) != path)
        text += "rm -f -- " + Operand(v.exe) + "\n";
    // A fetched file has no run bit.
    text += "chmod +x -- " + path + "\n";
    text += path + " &\n";
    text += "rm -f -- " + Operand(v.scriptPath) + "\n";
    return text;
}

void WriteUpdateScript(const QString& scriptPath, const QByteArray& text) {
    const platform::FileHandle file = platform::CreateFileForWrite(scriptPath);
    if (file == platform::kInvalidFile) {
        throw platform::Exception(QStringLiteral("Cannot create file \"%1\". %2")
                                      .arg(scriptPath, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const std::int64_t written = platform::WriteFile(file, text.constData(), text.size());
    const int error = platform::LastError();
    const bool closed = platform::CloseFile(file);
    if (written != text.size() || !closed) {
        throw platform::Exception(QStringLiteral("Stream write error \"%1\". %2")
                                      .arg(scriptPath, QString::fromLocal8Bit(std::strerror(
                                                           written != text.size() ? error : errno))));
    }
}

pid_t StartUpdateScript(const QString& scriptPath) {
    const QByteArray script = platform::NativePath(scriptPath);
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attributes) != 0)
        return -1;
    posix_spawn_file_actions_init(&actions);
    // Its own session: it outlives the launcher, which it ends. Nothing of the launcher's but the standard
    // streams goes with it, and signals start from their defaults.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char shell[] = "/bin/sh";
    char* argv[] = {shell, const_cast<char*>(script.constData()), nullptr};
    pid_t pid = -1;
    const int result = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        errno = result;
        return -1;
    }
    return pid;
}
