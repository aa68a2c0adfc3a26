#pragma once

#include "engine/DownloaderThread.h"
#include "engine/bz2/DownloadSink.h"
#include "platform/Counter.h"
#include "platform/UiThread.h"
#include "tests/engine/RunRecorder.h"
#include "tests/engine/TestData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A manifest record for the given content.
inline File Record(const QString& path, const std::string& content, std::uint64_t timestamp = 0) {
    File file;
    file.path = path;
    file.hash = Md5(content);
    file.size = static_cast<std::int64_t>(content.size());
    file.timestamp = timestamp;
    return file;
}

// A driver that is never started, in a fresh game folder, for calling the transfer callbacks directly.
class DriverFixture : public testing::Test {
protected:
    explicit DriverFixture(const std::string& address = "http://127.0.0.1:9/")
        : driver(SettingsFor(address), host), sink(driver) {}

    DownloadSettings SettingsFor(const std::string& address) {
        DownloadSettings settings = host.Settings(address);
        settings.launcherFolder = folder.Path();
        return settings;
    }

    // Starts a step over these records, as a fetch does.
    void Begin(std::vector<File> records) {
        plan = FetchPlan(std::move(records));
        sink.BeginStep(plan);
    }

    // Hands the reply to the sink in pieces of `chunk` bytes, then (when `end`) ends it as a request does;
    // false when the sink refused a piece or the reply failed (sink.LastResult() says how). The window then
    // catches up.
    bool Feed(const std::string& reply, std::size_t chunk, bool end = true) {
        bool accepted = true;
        for (std::size_t at = 0; at < reply.size() && accepted; at += chunk) {
            std::string piece = reply.substr(at, chunk);
            accepted = DownloadSink::WriteCallback(piece.data(), 1, piece.size(), &sink) == piece.size();
        }
        if (end)
            accepted = sink.Finish().Ok() && accepted;
        platform::WaitServingUiCalls([] { return true; });
        return accepted;
    }

    std::size_t CurrentIndex() const { return sink.Completed(); }

    GameFolder folder;
    RunRecorder host;
    BoxRecorder boxes;
    TDownloaderThread driver;
    DownloadSink sink;
    // The step's entries; the sink reads them until the next Begin.
    FetchPlan plan;
};
