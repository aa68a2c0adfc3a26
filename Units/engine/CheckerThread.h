#pragma once

#include "Units/formats/file_utils.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ProgressBarView;
class QObject;

// One worker of the local check: takes entries from the shared index until it reaches the end marker and
// sets `size` to 0 on every entry it finds current. Starts running at construction.
class TCheckerThread {
public:
    // quickCheck: 1 trusts timestamps for ordinary entries, 0 hashes every present file. uiContext lives on
    // the UI thread and carries the queued progress updates.
    TCheckerThread(ProgressBarView& progressBar, QObject* uiContext, std::mutex& lock, int& nextIndex,
                   std::vector<File>& files, int quickCheck, double storedTimestamp);
    // Waits for the worker; its progress updates still queued are dropped.
    ~TCheckerThread();
    TCheckerThread(const TCheckerThread&) = delete;
    TCheckerThread& operator=(const TCheckerThread&) = delete;

    void WaitFor();

private:
    void Execute();
    void ShowProgress(bool wait);

    int quickCheck;
    double storedTimestamp;
    std::vector<File>& files;
    int& nextIndex;
    std::mutex& lock;
    ProgressBarView& progressBar;
    std::int64_t currentIndex = 0;
    QObject* uiContext;
    std::shared_ptr<std::atomic<bool>> alive;
    std::thread thread;
};
