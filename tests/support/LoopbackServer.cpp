/*
 * Runs an HTTP or HTTPS server on a background thread for as long as its object lives. Both
 * constructors create the server and pass the handler to Start, which registers it, binds, starts
 * the thread and waits until the server runs; the destructor stops it and joins the thread. A
 * separate function asks the kernel for a free port without serving on it.
 */
#include "tests/support/LoopbackServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

LoopbackServer::LoopbackServer(Handler handler) : server_(std::make_unique<httplib::Server>()) {
    Start(std::move(handler));
}

LoopbackServer::LoopbackServer(Handler handler, const std::string& certificateFile,
                               const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str())), secure_(true) {
    // Checked before Start: no thread runs yet, so throwing here leaves nothing to join.
    if (!server_->is_valid())
        throw std::runtime_error("TLS server could not load its certificate");
    Start(std::move(handler));
}

void LoopbackServer::Start(Handler handler) {
    // A client busy writing what it got may not read for a while; the library's 5 s would cut it off.
    server_->set_write_timeout(600, 0);
    // A client may keep one connection for a whole run, as web servers let it (nginx: 1000 requests).
    server_->set_keep_alive_max_count(1000);
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    // Binding comes before the thread, so the port is known, or the failure thrown, on the
    // constructing thread.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("loopback server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    // Makes listen_after_bind return; without it the join would wait for ever.
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::Address(const std::string& host) const {
    return (secure_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + "/";
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, which lets the kernel choose; getsockname then reads back
    // its choice. The result stays 0 when a step fails.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}
