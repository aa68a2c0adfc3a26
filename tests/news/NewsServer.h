#pragma once

#include "tests/support/LoopbackServer.h"

#include <QString>
#include <QStringList>

#include <memory>

// A web server on 127.0.0.1 with the test pages; it records the paths asked for.
class NewsServer {
public:
    NewsServer();
    ~NewsServer();
    NewsServer(const NewsServer&) = delete;
    NewsServer& operator=(const NewsServer&) = delete;

    // The address of a path on this server, e.g. Url("/news.html").
    QString Url(const QString& path) const;
    // Paths asked for so far, in order (the browser's own favicon requests left out).
    QStringList Requests() const;
    void ClearRequests();

private:
    RequestLog<QString> requests_;
    // Last, so it stops before the log its handler writes goes.
    std::unique_ptr<LoopbackServer> server_;
};
