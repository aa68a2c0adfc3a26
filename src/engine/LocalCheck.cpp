/*
 * Moves critical entries to the front, hands one list and one array of flags to a pool of checker
 * threads, waits for them all, and returns the entries whose flag is still 0.
 */
#include "engine/LocalCheck.h"

#include "engine/CheckerThread.h"
#include "engine/RunView.h"

#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

int LogicalProcessors() {
    return std::max(1, QThread::idealThreadCount());
}

std::vector<File> CheckFiles(RunView& driver, std::vector<File> files, int quickCheck, double storedTimestamp,
                             int workers) {
    if (driver.StopRequested())
        return {};

    // Critical files are verified first.
    std::size_t k = 0;
    while (k < files.size() && files[k].critical)
        ++k;
    // files[k] is the first ordinary entry, and each later critical one swaps with it: C1 n1 n2 C2
    // becomes C1 C2 n2 n1. Critical entries keep their order, ordinary ones may not.
    for (std::size_t i = k + 1; i < files.size(); ++i) {
        if (files[i].critical) {
            std::swap(files[k], files[i]);
            ++k;
        }
    }

    driver.Step(RunStep::Checking);
    driver.Status(RunStatus::Checking);
    driver.Progress(
        RunProgress{RunProgress::Phase::Check, -1, -1, 0, static_cast<std::int64_t>(files.size()), 0}, true);

    std::mutex lock;
    int nextIndex = 0;
    // Not std::vector<bool>: workers set flags of neighbouring entries at once.
    std::vector<char> current(files.size(), 0);
    {
        const auto progress = std::make_shared<CheckProgress>();
        std::vector<std::unique_ptr<TCheckerThread>> pool;
        // With no worker every flag would stay 0 and the whole list would be fetched, hence at
        // least one.
        for (int i = 0; i < std::max(1, workers); ++i)
            pool.push_back(std::make_unique<TCheckerThread>(driver, progress, lock, nextIndex, files, current,
                                                            quickCheck, storedTimestamp));
        // The flags are read and entries moved out below only once each worker has ended.
        while (!pool.empty()) {
            pool.back()->WaitFor();
            pool.pop_back();
        }
    }

    std::vector<File> toFetch;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (current[i] == 0)
            toFetch.push_back(std::move(files[i]));
    }

    driver.Status(RunStatus::Cleared);
    return toFetch;
}
