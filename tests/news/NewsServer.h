#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
}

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
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    QStringList requests_;
};
