#pragma once

#include "engine/DownloaderThread.h"
#include "tests/engine/RunRecorder.h"
#include "tests/engine/TestData.h"
#include "tests/engine/TestServer.h"
#include "tools/release/ReleaseBuilder.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Game-like bytes: noise in runs, so chunks differ and compress a little.
inline std::string GameLikeBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes = NoiseBytes(size, seed);
    for (std::size_t i = 0; i < size; i += 4096)
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), std::min<std::size_t>(1024, size - i),
                    'g');
    return bytes;
}

// The bytes with `length` of them at `at` replaced by noise of the seed.
inline std::string Overwrite(std::string bytes, std::size_t at, std::size_t length, std::uint32_t seed) {
    bytes.replace(at, length, NoiseBytes(length, seed));
    return bytes;
}

// A game folder released by the real release tool (packs, indexes, patches and .bz2 by default), served on
// the loopback server, and a player's folder brought up to date from it by the real driver.
class PackScene {
public:
    PackScene() { server.ServeFolder(Out()); }

    std::string Out() const { return temp_.filePath(QStringLiteral("out/")).toStdString(); }
    std::string Source(const std::string& relative) const {
        return temp_.filePath(QStringLiteral("game/")).toStdString() + relative;
    }

    // The game folder holds exactly these files, released a little later than the last release.
    void Publish(const std::map<std::string, std::string>& files, ReleaseOptions options = {}) {
        QDir(temp_.filePath(QStringLiteral("game"))).removeRecursively();
        for (const auto& [path, bytes] : files) {
            QDir().mkpath(QString::fromStdString(Source(path)).section(u'/', 0, -2));
            WriteWholeFile(Source(path), bytes);
        }
        options.gameDir = temp_.filePath(QStringLiteral("game"));
        options.outDir = temp_.filePath(QStringLiteral("out"));
        ReleaseEnvironment environment;
        now_ += 100;
        environment.now = [now = now_] { return now; };
        environment.threads = 2;
        environment.showProgress = false;
        BuildRelease(options, environment);
    }

    // One run of the driver; `prepare` may change its settings.
    void Update(bool usePacks = true, bool fullCheck = false) {
        server.ClearRequests();
        host = std::make_unique<RunRecorder>();
        host->follows = true;
        DownloadSettings settings = host->Settings(server.Address(), QStringLiteral("game.exe"), fullCheck);
        settings.usePacks = usePacks;
        settings.launcherFolder = folder.Path();
        settings.storedTimestamp = stored;
        if (limits)
            settings.limits = *limits;
        TDownloaderThread driver(settings, *host);
        running_ = &driver;
        RunToEnd(driver);
        running_ = nullptr;
        stored = driver.Outcome().storedTimestamp;
        outcome = driver.Outcome();
    }

    // Why each file the zstd route handed to the .bz2 route in the last run went back: the reason, or the
    // reply's kind and status ("HTTP error 404").
    std::vector<std::string> FellBack() const {
        std::vector<std::string> why;
        for (const PackFallback& f : outcome.packFallbacks)
            why.push_back(f.reason == FallbackReason::Reply
                              ? std::string(ReplyKindName(f.reply)) + " " + std::to_string(f.status)
                              : std::string(FallbackReasonName(f.reason)));
        return why;
    }

    // A run whose release objects (z/) answer nothing past their headers, with a short silence limit: a
    // server that stalls on them.
    void UpdateWithStalledObjects() {
        limits = TransferLimits{std::chrono::milliseconds(5000), std::chrono::milliseconds(2000)};
        server.SetHook([this](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
            if (r.path.rfind("z/", 0) != 0)
                return std::nullopt;
            TestServer::Reply reply;
            reply.file = Out() + r.path;
            reply.stallAfter = 0;
            return reply;
        });
        Update();
        server.SetHook(nullptr);
    }

    // Asks the run under way to stop, as closing the window does; from any thread.
    void StopRun() {
        if (TDownloaderThread* driver = running_.load())
            driver->requestInterruption();
    }

    // Bytes of file bodies the last run asked for: packs, indexes, patches, .bz2 (every request but the
    // manifest), by what the server holds and the ranges asked for.
    std::int64_t FileBytesFetched() const {
        std::int64_t bytes = 0;
        for (const TestServer::Request& r : server.Requests()) {
            if (r.path == "files.xml" || r.path == "files.xml.sig")
                continue;
            const std::int64_t size = static_cast<std::int64_t>(ReadWholeFile(Out() + r.path).size());
            long long from = 0, to = -1;
            if (!r.range.empty() && std::sscanf(r.range.c_str(), "bytes=%lld-%lld", &from, &to) >= 1)
                bytes += (to < 0 ? size - 1 : std::min<long long>(to, size - 1)) - from + 1;
            else
                bytes += size;
        }
        return bytes;
    }

    // "GET z/....zst bytes=..." lines of the last run, the manifest left out, with the object's kind only.
    std::vector<std::string> Asked() const {
        std::vector<std::string> asked;
        for (const TestServer::Request& r : server.Requests()) {
            if (r.path == "files.xml")
                continue;
            const std::size_t dot = r.path.rfind('.');
            std::string what = r.path.rfind("z/", 0) == 0 ? "z/*" + r.path.substr(dot) : r.path;
            asked.push_back(r.method + " " + what + (r.range.empty() ? "" : " " + r.range));
        }
        return asked;
    }

    TestServer server;
    GameFolder folder;
    // What the last run told.
    std::unique_ptr<RunRecorder> host = std::make_unique<RunRecorder>();
    BoxRecorder boxes;
    std::uint64_t stored = 0;
    std::optional<TransferLimits> limits; // the run's own when not set
    RunOutcome outcome;                   // of the last run

private:
    QTemporaryDir temp_;
    double now_ = 1.7e9;
    std::atomic<TDownloaderThread*> running_{nullptr};
};
