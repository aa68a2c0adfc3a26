/*
 * Answers the engine's HTTP requests with content chosen by a test and logs each request. The
 * handler turns the library's request into a Request, Handle picks a Reply, and a Source then
 * feeds its body to the library piece by piece. A hook gets the first say, followed by the batch
 * download, files put in memory, the served folder and finally a 404. Handlers run on the server's
 * threads, so mutex_ guards the files, folder and hook, while holdMutex_ guards only the flag that
 * frees stalled replies.
 */
#include "tests/engine/TestServer.h"

#include "tests/engine/TestData.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace {

std::string Slashed(std::string name) {
    for (char& ch : name) {
        if (ch == '\\')
            ch = '/';
    }
    return name;
}

// Empty parts are kept: "a*b*" gives "a", "b" and "", and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// A reply's body, wherever it is kept.
struct Source {
    // A file is opened once and measured by seeking to its end, so large files are streamed and
    // never held whole in memory.
    explicit Source(TestServer::Reply r) : reply(std::move(r)) {
        if (!reply.file.empty()) {
            stream.open(reply.file, std::ios::binary);
            stream.seekg(0, std::ios::end);
            fileSize = static_cast<std::size_t>(stream.tellg());
        }
    }
    const std::string& Text() const { return reply.shared ? *reply.shared : reply.body; }
    std::size_t Size() const { return reply.file.empty() ? Text().size() : fileSize; }
    bool Send(httplib::DataSink& sink, std::size_t offset, std::size_t length) {
        // A range past the end (the library does not refuse one) has nothing to send.
        if (offset >= Size())
            return false;
        // Sends at most 1 MiB per call. The library calls again with the next offset until the
        // promised length is out.
        length = std::min<std::size_t>({length, Size() - offset, 1 << 20});
        if (reply.file.empty())
            return sink.write(Text().data() + offset, length);
        buffer.resize(length);
        stream.seekg(static_cast<std::streamoff>(offset));
        stream.read(buffer.data(), static_cast<std::streamsize>(length));
        return sink.write(buffer.data(), length);
    }

    TestServer::Reply reply;
    std::ifstream stream;
    std::size_t fileSize = 0;
    std::vector<char> buffer;
};

} // namespace

TestServer::TestServer() : server_(std::make_unique<LoopbackServer>(MakeHandler())) {}

TestServer::TestServer(const std::string& certificateFile, const std::string& keyFile)
    : server_(std::make_unique<LoopbackServer>(MakeHandler(), certificateFile, keyFile)) {}

TestServer::~TestServer() {
    // Held replies let go first, so the server's threads can end.
    {
        std::lock_guard lock(holdMutex_);
        // Set under the mutex, so a thread just about to wait in Hold cannot miss the wake-up.
        ending_ = true;
    }
    holdEnded_.notify_all();
}

void TestServer::Hold() {
    std::unique_lock lock(holdMutex_);
    // Returns at once when the server is already ending, so a late stalled reply does not block
    // the shutdown.
    holdEnded_.wait(lock, [this] { return ending_; });
}

LoopbackServer::Handler TestServer::MakeHandler() {
    return [this](const httplib::Request& in, httplib::Response& out) {
        Request request;
        request.method = in.method;
        request.target = in.target;
        // Drops the leading slash: "/z/a.zst" becomes "z/a.zst", the form used for names in
        // files_.
        request.path = in.path.empty() ? in.path : in.path.substr(1);
        request.range = in.get_header_value("Range");
        request.clientPort = in.remote_port;
        request.at = std::chrono::steady_clock::now();
        if (in.method == "POST" && in.has_param("files")) {
            // The batch form field is a bzip2-compressed list of names joined by '*'.
            const std::string list = Bunzip2(in.get_param_value("files"));
            request.batchNames = Split(list, '*');
        }
        Reply reply = Handle(std::move(request));
        // The library answers a Range itself, from any body whose length it knows; an error's body is sent
        // whole, as web servers send it.
        if (reply.ignoreRange || reply.status != 200)
            const_cast<httplib::Request&>(in).ranges.clear();
        // A body cut to the range asked for is a 206, as every web server sends it.
        out.status = reply.status == 200 && !in.ranges.empty() ? 206 : reply.status;
        for (const auto& [name, value] : reply.headers)
            out.set_header(name.c_str(), value);
        // Shared because the providers below run after this handler has returned; the last of them
        // to go frees the body and its file.
        auto source = std::make_shared<Source>(std::move(reply));
        const std::string type = source->reply.contentType;
        // Empty bodies are dealt with first, so the branches below have at least one byte to send.
        // Among those, cutAfter wins over stallAfter, and both win over chunked.
        if (source->Size() == 0) {
            out.set_content(std::string(), type);
        } else if (source->reply.cutAfter) {
            const std::size_t cut = std::min(*source->reply.cutAfter, source->Size());
            // The full length is announced but the body stops early. With 1000 bytes and cutAfter
            // 300, the client is promised 1000, gets 300, and then the false return drops the
            // connection.
            out.set_content_provider(source->Size(), type,
                                     [source, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= cut)
                                             return false;
                                         return source->Send(sink, offset, cut - offset);
                                     });
        } else if (source->reply.stallAfter) {
            const std::size_t stall = std::min(*source->reply.stallAfter, source->Size());
            out.set_content_provider(
                source->Size(), type,
                [this, source, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // Bytes before the stall point go out normally, then the connection stays open
                    // and silent until the server is destroyed. A stallAfter of 0 sends the
                    // headers alone.
                    if (offset < stall)
                        return source->Send(sink, offset, stall - offset);
                    Hold();
                    return false;
                });
        } else if (source->reply.chunked) {
            // No length is announced here, so the end has to be marked with done(). The pause
            // comes before each piece of up to 4096 bytes, which makes a slow download.
            out.set_chunked_content_provider(type, [source](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= source->Size()) {
                    sink.done();
                    return true;
                }
                if (source->reply.pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(source->reply.pauseMs));
                return source->Send(sink, offset, 4096);
            });
        } else {
            out.set_content_provider(
                source->Size(), type,
                [source](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return source->Send(sink, offset, length);
                });
        }
    };
}

void TestServer::Put(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    // Replies share ownership of the bytes, so replacing or removing a file does not disturb one
    // still being sent.
    files_[Slashed(name)] = std::make_shared<const std::string>(std::move(bytes));
}

void TestServer::Remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    files_.erase(Slashed(name));
}

void TestServer::SetHook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<TestServer::Request> TestServer::Requests() const {
    return requests_.All();
}

std::size_t TestServer::Connections() const {
    // Each connection has its own client port, so requests sharing a port reused one connection.
    // Only requests since the last ClearRequests count.
    std::set<int> ports;
    for (const Request& request : requests_.All())
        ports.insert(request.clientPort);
    return ports.size();
}

void TestServer::ClearRequests() {
    requests_.Clear();
}

void TestServer::ServeFolder(const std::string& folder) {
    std::lock_guard lock(mutex_);
    folder_ = folder;
}

std::optional<std::string> TestServer::Load(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(Slashed(name));
    // Files put in memory hide files of the same name in the folder.
    if (found != files_.end())
        return *found->second;
    // Names containing ".." are refused, which keeps lookups inside the served folder.
    if (folder_.empty() || name.find("..") != std::string::npos)
        return std::nullopt;
    std::ifstream in(folder_ + "/" + Slashed(name), std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TestServer::BatchReply(const std::vector<std::string>& names) const {
    std::string body;
    for (const std::string& name : names) {
        const auto bytes = Load(name);
        if (!bytes) {
            // The batch ends at the first missing name, still with status 200: if "a" holds "AA"
            // and "x" is absent, the names a, x, b give "AAMissing x".
            body += "Missing " + name;
            break;
        }
        body += *bytes;
    }
    return body;
}

TestServer::Reply TestServer::Handle(Request request) {
    // Logged before anything is decided, so requests answered by the hook or with a 404 are
    // counted too.
    requests_.Add(request);
    Hook hook;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the hook runs without mutex_ held; it may then call Put or SetHook
        // without deadlocking. A hook that returns nothing leaves the request to the normal
        // lookup.
        hook = hook_;
    }
    if (hook) {
        if (auto reply = hook(request))
            return *reply;
    }
    if (request.method == "POST" && request.path == "download.php")
        return MakeReply(200, BatchReply(request.batchNames));
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        const auto found = files_.find(request.path);
        if (found != files_.end()) {
            reply.shared = found->second;
            return reply;
        }
        if (!folder_.empty() && request.path.find("..") == std::string::npos) {
            const std::string file = folder_ + "/" + request.path;
            // Only tests that the file can be opened; Source opens it again to send it.
            if (std::ifstream(file, std::ios::binary)) {
                reply.file = file;
                return reply;
            }
        }
    }
    // As web servers word it: not well-formed XML (the <hr> is never closed).
    return MakeReply(404,
                     "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n<center><h1>404 Not "
                     "Found</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
                     "text/html");
}

TestServer::Reply TestServer::MakeReply(int status, std::string body, std::string contentType) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}
