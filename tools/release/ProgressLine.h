#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Counters the workers advance, and a line on a terminal that shows them while the work runs.
struct ReleaseProgress {
    std::atomic<std::int64_t> filesDone{0};
    std::atomic<std::int64_t> bytesDone{0};
    std::int64_t filesTotal = 0;
    std::int64_t bytesTotal = 0;
};

class ProgressLine {
public:
    // Shows nothing unless standard error is a terminal.
    explicit ProgressLine(const ReleaseProgress& progress);
    ~ProgressLine(); // the last state, then a line end
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void Print() const;

    const ReleaseProgress& progress_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};
