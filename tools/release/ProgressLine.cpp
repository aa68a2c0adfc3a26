/*
 * Redraws a progress line about four times a second from a background thread, which the destructor
 * stops and joins before it prints the final state.
 */
#include "tools/release/ProgressLine.h"

#include <cstdio>
#include <unistd.h>

ProgressLine::ProgressLine(const ReleaseProgress& progress)
    : progress_(progress), start_(std::chrono::steady_clock::now()) {
    if (!isatty(STDERR_FILENO)) {
        return;
    }
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!stop_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) {
            Print();
        }
    });
}

ProgressLine::~ProgressLine() {
    if (!thread_.joinable()) {
        return;
    }
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the thread's
        // test of it and its wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
    Print();
    std::fputc('\n', stderr);
}

void ProgressLine::Print() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double done = double(progress_.bytesDone.load()) / 1e6;
    // The carriage return redraws in place; the trailing spaces cover leftovers of a slightly
    // longer line.
    std::fprintf(stderr, "\r%lld/%lld files, %.1f/%.1f MB, %.1f MB/s  ",
                 static_cast<long long>(progress_.filesDone.load()),
                 static_cast<long long>(progress_.filesTotal), done, double(progress_.bytesTotal) / 1e6,
                 seconds > 0 ? done / seconds : 0.0);
    std::fflush(stderr);
}
