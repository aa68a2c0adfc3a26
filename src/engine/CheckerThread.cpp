#include "engine/CheckerThread.h"

#include "engine/HashFile.h"
#include "engine/RunView.h"
#include "platform/Counter.h"
#include "platform/Files.h"

TCheckerThread::TCheckerThread(RunView& driver, std::shared_ptr<CheckProgress> progress, std::mutex& lock,
                               int& nextIndex, const std::vector<File>& files, std::vector<char>& current,
                               int quickCheck, double storedTimestamp)
    : quickCheck_(quickCheck), storedTimestamp_(storedTimestamp), files_(files), current_(current),
      nextIndex_(nextIndex), lock_(lock), driver_(driver), progress_(std::move(progress)),
      frequency_(platform::CounterFrequency()), thread_([this] { Execute(); }) {}

TCheckerThread::~TCheckerThread() {
    WaitFor();
}

void TCheckerThread::WaitFor() {
    if (thread_.joinable())
        thread_.join();
}

// Under the lock. An event for every entry, or a wait for the UI thread before every hash, made the
// workers as slow as the window's redraws: the check tells how far it got at most about 30 times a second,
// and the run's queue joins what the front end has not taken yet. Taking the index past the last entry
// always tells, so the bar ends at the end of the list; the events travel in order with the driver's own,
// so none of them lands after the check has ended.
void TCheckerThread::ShowProgress() {
    CheckProgress& p = *progress_;
    const auto size = static_cast<std::int64_t>(files_.size());
    const bool end = currentIndex_ >= size;
    const std::int64_t now = platform::CounterNow();
    if (!end && now - p.lastPost < frequency_ / 30)
        return;
    p.lastPost = now;
    driver_.Progress(RunProgress{RunProgress::Phase::Check, -1, -1, currentIndex_, size, 0}, true);
}

namespace {

bool IsEmptyFile(const QString& path) {
    const std::optional<platform::FileStamp> stamp = platform::StampOf(path);
    return stamp && stamp->size == 0;
}

} // namespace

void TCheckerThread::Execute() {
    const int end = static_cast<int>(files_.size());
    for (;;) {
        {
            std::lock_guard guard(lock_);
            currentIndex_ = nextIndex_;
            // Every worker must take the index past the last entry, so the index stops there.
            if (nextIndex_ != end)
                ++nextIndex_;
            ShowProgress();
        }
        if (currentIndex_ >= end)
            return;
        const auto index = static_cast<std::size_t>(currentIndex_);
        const File& file = files_[index];
        // Missing, or a link where the release has a file: fetched, and the link replaced.
        if (platform::IsLink(file.path) || !platform::FileExists(file.path))
            continue;
        if (file.once) {
            current_[index] = 1;
        } else if (file.size == 0 && !IsEmptyFile(file.path)) {
            // An empty released file with content in its place: replaced, whatever the timestamps say.
        } else if (file.critical || quickCheck_ == 0) {
            int openError = 0;
            if (FileMatchesEntry(file.path, file, &openError))
                current_[index] = 1;
            else if (openError != 0)
                driver_.Report(RunNotice{RunNotice::Kind::DiskFailure, file.path, QString::number(openError),
                                         platform::MbIcon::None, file.path, openError});
        } else if (TimestampValue(file.timestamp) <= storedTimestamp_) {
            // NaN on either side compares false: treated as newer
            current_[index] = 1;
        }
    }
}
