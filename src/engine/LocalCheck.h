#pragma once

#include "formats/file_utils.h"

#include <vector>

class RunView;

// The machine's logical processors: one check worker each.
int LogicalProcessors();

// The entries of `files` to fetch, in the order checked (critical entries first): an absent file always,
// an entry of size 0 too when its file is not empty. quickCheck: 1 trusts timestamps for ordinary
// entries, 0 hashes every present file. Returns nothing at once, before looking at any file, on a stop
// request.
std::vector<File> CheckFiles(RunView& driver, std::vector<File> files, int quickCheck, double storedTimestamp,
                             int workers = LogicalProcessors());
