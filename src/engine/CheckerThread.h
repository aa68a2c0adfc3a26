#pragma once

#include "formats/file_utils.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class RunView;

// What the workers of one check share to tell how far it got: when it last told (under the check's lock).
struct CheckProgress {
    std::int64_t lastPost = 0;
};

// One worker of the local check: takes entries from the shared index until none is left and marks each one
// it finds current in `current` (one flag an entry, each written only by the worker that took the entry).
// Starts running at construction.
class TCheckerThread {
public:
    // quickCheck: 1 trusts timestamps for ordinary entries, 0 hashes every present file. progress is shared
    // by the workers of the check.
    // A file that cannot be read is told through the driver.
    TCheckerThread(RunView& driver, std::shared_ptr<CheckProgress> progress, std::mutex& lock, int& nextIndex,
                   const std::vector<File>& files, std::vector<char>& current, int quickCheck,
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
    RunView& driver_;
    std::int64_t currentIndex_ = 0;
    std::shared_ptr<CheckProgress> progress_;
    std::int64_t frequency_;
    std::thread thread_;
};
