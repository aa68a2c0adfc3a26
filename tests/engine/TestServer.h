#pragma once

#include "tests/support/LoopbackServer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// An update server on 127.0.0.1 for tests and benchmarks: GET of stored files (files.xml, "<path>.bz2"),
// POST "download.php" answering the stream of every listed name, and hooks to misbehave on purpose.
class TestServer {
public:
    struct Request {
        std::string method;
        std::string target;                  // as sent, still percent-encoded
        std::string path;                    // decoded, without the leading "/"
        std::vector<std::string> batchNames; // download.php: the decoded, decompressed name list
        std::string range;                   // the Range header, empty without one
        int clientPort = 0;                  // one a connection: requests of one port came over one
        std::chrono::steady_clock::time_point at;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::shared_ptr<const std::string> shared; // a stored body, sent without a copy
        std::string file;                          // a body read from disk while it is sent
        std::string contentType = "application/octet-stream";
        bool chunked = false;                  // no Content-Length, body in pieces
        int pauseMs = 0;                       // chunked: the wait before each piece, for a slow server
        std::optional<std::size_t> cutAfter;   // announce the whole body, send this much, drop the connection
        std::optional<std::size_t> stallAfter; // announce the whole body, send this much, then nothing more
        bool ignoreRange = false;              // the whole body with 200, whatever Range asks for
        std::vector<std::pair<std::string, std::string>> headers; // sent besides the usual ones
    };
    static Reply MakeReply(int status, std::string body,
                           std::string contentType = "application/octet-stream");

    // Runs first; a reply from it replaces the stored content.
    using Hook = std::function<std::optional<Reply>(const Request&)>;

    TestServer();
    // HTTPS with this certificate chain and key (PEM files).
    TestServer(const std::string& certificateFile, const std::string& keyFile);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return server_->Port(); }
    // "http://127.0.0.1:<port>/" (https for the secure server).
    std::string Address(const std::string& host = "127.0.0.1") const { return server_->Address(host); }

    // Stored under a name with "/" separators ("files.xml", "data/a.dat.bz2").
    void Put(const std::string& name, std::string bytes);
    void Remove(const std::string& name);
    // Names not stored are looked up below this folder.
    void ServeFolder(const std::string& folder);
    void SetHook(Hook hook);
    std::vector<Request> Requests() const;
    // TCP connections the requests since the last ClearRequests came over.
    std::size_t Connections() const;
    void ClearRequests();

    // For hooks and stalled replies: sends nothing until the server ends (a server that stopped answering).
    void Hold();

    // The reply download.php gives for a list of names (with "\" or "/"): each stored stream in turn; a
    // name that is not stored ends it with "Missing <name>".
    std::string BatchReply(const std::vector<std::string>& names) const;

private:
    LoopbackServer::Handler MakeHandler();
    std::optional<std::string> Load(const std::string& name) const;
    Reply Handle(Request request);

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::string>> files_;
    std::string folder_;
    RequestLog<Request> requests_;
    Hook hook_;
    std::mutex holdMutex_;
    std::condition_variable holdEnded_;
    bool ending_ = false;
    // Last, so it stops before what its handler reads goes.
    std::unique_ptr<LoopbackServer> server_;
};
