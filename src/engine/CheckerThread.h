#pragma once

#include "formats/file_utils.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CheckDriver;
class ProgressBarView;

// What the workers of one check share to move the total bar: the newest index taken (written under the
// check's lock, so it only grows) and whether a move is already on its way to the UI thread.
struct CheckProgress {
    std::atomic<std::int64_t> latest = 0;
    std::atomic<bool> posted = false;
    std::int64_t lastPost = 0; // under the check's lock
};

// One worker of the local check: takes entries from the shared index until none is left and marks each one
// it finds current in `current` (one flag an entry, each written only by the worker that took the entry).
// Starts running at construction.
class TCheckerThread {
public:
    // quickCheck: 1 trusts timestamps for ordinary entries, 0 hashes every present file. progress is shared
    // by the workers of the check.
    // A file that cannot be read is told through the driver.
    TCheckerThread(CheckDriver& driver, std::shared_ptr<CheckProgress> progress, std::mutex& lock,
                   int& nextIndex, const std::vector<File>& files, std::vector<char>& current, int quickCheck,
                   double storedTimestamp);
    // Waits for the worker.
    ~TCheckerThread();
    TCheckerThread(const TCheckerThread&) = delete;
    TCheckerThread& operator=(const TCheckerThread&) = delete;

    void WaitFor();

private:
    void Execute();
    void ShowProgress();

    int quickCheck_;
    double storedTimestamp_;
    const std::vector<File>& files_;
    std::vector<char>& current_;
    int& nextIndex_;
    std::mutex& lock_;
    CheckDriver& driver_;
    ProgressBarView& progressBar_;
    std::int64_t currentIndex_ = 0;
    std::shared_ptr<CheckProgress> progress_;
    std::int64_t frequency_;
    std::thread thread_;
};
