/*
 * Holds a step's entries with their byte total, and steps past size-0 entries, which have no
 * stream.
 */
#include "engine/bz2/FetchPlan.h"

#include <utility>

FetchPlan::FetchPlan(std::vector<File> entries) : entries_(std::move(entries)) {
    for (const File& entry : entries_)
        totalBytes_ += entry.size;
}

std::size_t FetchPlan::After(std::size_t index) const {
    std::size_t next = index + 1;
    while (next < entries_.size() && entries_[next].size == 0)
        ++next;
    return next;
}
