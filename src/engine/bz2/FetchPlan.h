#pragma once

#include "formats/file_utils.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The entries one step of transfers brings onto the disk, in the order their streams come, and the bytes
// they add up to. Nothing changes it while the step runs, so the transfer thread and the sink's delivery
// thread both read it without a lock; where the step stands is the sink's to say (DownloadSink::Completed).
class FetchPlan {
public:
    FetchPlan() = default;
    explicit FetchPlan(std::vector<File> entries);

    const std::vector<File>& Entries() const { return entries_; }
    std::size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    const File& operator[](std::size_t index) const { return entries_[index]; }
    // The expected size of the step.
    std::int64_t TotalBytes() const { return totalBytes_; }

    // Where the step stands once entry `index` is complete: the next entry that has a stream, or Size().
    // An entry of size 0 has none, unless it is where a step starts.
    std::size_t After(std::size_t index) const;

private:
    std::vector<File> entries_;
    std::int64_t totalBytes_ = 0;
};
