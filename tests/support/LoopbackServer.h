#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The core of the tests' HTTP servers: cpp-httplib on 127.0.0.1 at a port the kernel picks, serving GET
// and POST from a thread of its own until the object ends. The handler runs on the server's threads.
class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit LoopbackServer(Handler handler);
    // HTTPS with this certificate chain and key (PEM files); std::runtime_error when they do not load.
    LoopbackServer(Handler handler, const std::string& certificateFile, const std::string& keyFile);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    // "http://<host>:<port>/" (https for the secure server).
    std::string Address(const std::string& host = "127.0.0.1") const;

private:
    void Start(Handler handler);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool secure_ = false;
};

// What a server was asked, in order; safe to add to from the server's threads.
template <typename Entry> class RequestLog {
public:
    void Add(Entry entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<Entry> All() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// A loopback port free at the moment of asking, for servers in other processes; they may still lose it to
// a race and should be retried on another.
int FreeLoopbackPort();
