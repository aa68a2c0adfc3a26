#include "engine/CheckerThread.h"

#include "engine/DriverUi.h"
#include "engine/HashFile.h"
#include "platform/Counter.h"
#include "platform/Files.h"
#include "platform/UiThread.h"

TCheckerThread::TCheckerThread(CheckDriver& driver_, std::shared_ptr<CheckProgress> progress_,
                               std::mutex& lock_, int& nextIndex_, const std::vector<File>& files_,
                               std::vector<char>& current_, int quickCheck_, double storedTimestamp_)
    : quickCheck(quickCheck_), storedTimestamp(storedTimestamp_), files(files_), current(current_),
      nextIndex(nextIndex_), lock(lock_), driver(driver_), progressBar(driver_.TotalBar()),
      progress(std::move(progress_)), frequency(platform::CounterFrequency()), thread([this] { Execute(); }) {
}

TCheckerThread::~TCheckerThread() {
    WaitFor();
}

void TCheckerThread::WaitFor() {
    if (thread.joinable())
        thread.join();
}

// Under the lock. A move of the bar for every entry, or a wait for the UI thread before every hash, made
// the workers as slow as the window's redraws: the bar is moved at most about 30 times a second, one move
// on its way at a time, and that move shows the newest index when it runs. Taking the index past the last
// entry always moves it, so the bar ends at the end of the list. The moves travel in order with the driver's
// own window changes, so none of them lands after the check has ended.
void TCheckerThread::ShowProgress() {
    CheckProgress& p = *progress;
    p.latest.store(currentIndex);
    const bool end = currentIndex >= static_cast<std::int64_t>(files.size());
    const std::int64_t now = platform::CounterNow();
    if (!end && now - p.lastPost < frequency / 30)
        return;
    if (p.posted.exchange(true))
        return; // the move on its way reads `latest` when it runs
    p.lastPost = now;
    platform::PostToUiThread([bar = &progressBar, shared = progress] {
        shared->posted.store(false);
        bar->SetPosition(shared->latest.load());
    });
}

void TCheckerThread::Execute() {
    const int end = static_cast<int>(files.size());
    for (;;) {
        {
            std::lock_guard guard(lock);
            currentIndex = nextIndex;
            // Every worker must take the index past the last entry, so the index stops there.
            if (nextIndex != end)
                ++nextIndex;
            ShowProgress();
        }
        if (currentIndex >= end)
            return;
        const auto index = static_cast<std::size_t>(currentIndex);
        const File& file = files[index];
        // Never fetched: nothing to check.
        if (file.size == 0)
            continue;
        // Missing, or a link where the release has a file: fetched, and the link replaced.
        if (platform::IsLink(file.path) || !platform::FileExists(file.path))
            continue;
        if (file.once) {
            current[index] = 1;
        } else if (file.critical || quickCheck == 0) {
            int openError = 0;
            if (FileMatchesEntry(file.path, file, &openError))
                current[index] = 1;
            else if (openError != 0)
                driver.Report(RunNotice{RunNotice::Kind::DiskFailure, file.path, QString::number(openError),
                                        platform::MbIcon::None, file.path, openError});
        } else if (TimestampValue(file.timestamp) <= storedTimestamp) {
            // NaN on either side compares false: treated as newer
            current[index] = 1;
        }
    }
}
