/*
 * Decides which listed files must still be fetched. Workers draw positions from one index under a
 * common lock, then examine their own entry outside it. An entry left with a nonzero size is one
 * to download. Progress goes to the UI thread, either queued or waited for.
 */
#include "Units/engine/CheckerThread.h"

#include "Units/engine/DriverUi.h"
#include "Units/engine/HashFile.h"
#include "platform/Files.h"
#include "platform/UiThread.h"

// The thread member is declared last, so every other member is initialised before Execute starts
// using it.
TCheckerThread::TCheckerThread(ProgressBarView& progressBar_, QObject* uiContext_, std::mutex& lock_,
                               int& nextIndex_, std::vector<File>& files_, int quickCheck_,
                               double storedTimestamp_)
    : quickCheck(quickCheck_), storedTimestamp(storedTimestamp_), files(files_), nextIndex(nextIndex_),
      lock(lock_), progressBar(progressBar_), uiContext(uiContext_),
      alive(std::make_shared<std::atomic<bool>>(true)), thread([this] { Execute(); }) {}

TCheckerThread::~TCheckerThread() {
    WaitFor();
    // Queued updates hold their own reference to the flag, so they can still read it after this
    // object is gone.
    alive->store(false);
}

void TCheckerThread::WaitFor() {
    // The check lets WaitFor be called first and the destructor call it again.
    if (thread.joinable())
        thread.join();
}

void TCheckerThread::ShowProgress(bool wait) {
    ProgressBarView* bar = &progressBar;
    const std::int64_t position = currentIndex;
    if (wait) {
        platform::RunOnUiThread([bar, position] { bar->SetPosition(position); });
        return;
    }
    platform::QueueOnUiThread(uiContext, [bar, position, flag = alive] {
        if (flag->load())
            bar->SetPosition(position);
    });
}

void TCheckerThread::Execute() {
    // With 5 records the marker is 4: the index stops at 4, and each worker that reads 4 leaves.
    const int endMarker = static_cast<int>(files.size()) - 1;
    for (;;) {
        {
            std::lock_guard guard(lock);
            currentIndex = nextIndex;
            // Every worker must reach the end marker, so the index stops there.
            if (nextIndex != endMarker)
                ++nextIndex;
            ShowProgress(false);
        }
        if (currentIndex >= endMarker)
            return;
        // No lock is needed here, as each index below the marker is handed out once.
        File& file = files[static_cast<std::size_t>(currentIndex)];
        if (file.size == 0)
            continue;
        // Missing, or a link where the release has a file: fetched, and the link replaced.
        if (platform::IsLink(file.path) || !platform::FileExists(file.path))
            continue;
        if (file.once) {
            file.size = 0;
        } else if (file.critical || quickCheck == 0) {
            ShowProgress(true);
            if (FileMatchesEntry(file.path, file))
                file.size = 0;
        } else if (TimestampValue(file.timestamp) <= storedTimestamp) {
            // NaN on either side compares false: treated as newer
            file.size = 0;
        }
    }
}
