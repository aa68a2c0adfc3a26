#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// The development update server (scripts/serve) on 127.0.0.1 for one release folder, for end-to-end
// tests. The constructor picks a free port, starts the server in a process group of its own and waits
// until it answers (std::runtime_error when it does not within ten seconds); the destructor stops it.
class DevServer {
public:
    explicit DevServer(const QString& releaseDir);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // "http://127.0.0.1:PORT/": the launcher's base address for this release.
    QString BaseUrl() const;
    quint16 Port() const { return port_; }

    // Everything the server wrote so far: start-up lines and one line per request.
    QString Log() const;
    // The requests answered so far, in order, as "METHOD TARGET STATUS", e.g. "GET /files.xml 200" or
    // "POST /download.php 200" (the target as sent, "%2F" not decoded).
    QStringList Requests() const;

private:
    void Stop();

    QString logPath_;
    pid_t pid_ = -1;
    quint16 port_ = 0;
};
