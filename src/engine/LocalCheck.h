#pragma once

#include "formats/file_utils.h"

#include <vector>

class CheckDriver;

// The machine's logical processors: one check worker each.
int LogicalProcessors();

// Leaves in `files` only the entries to fetch, in order, closed by an end marker (nothing when every
// file is current), and hands their summed size to the driver. quickCheck: 1 trusts timestamps for
// ordinary entries, 0 hashes every present file. Returns at once, list untouched, on a stop request.
void CheckFiles(CheckDriver& driver, std::vector<File>& files, int quickCheck, double storedTimestamp,
                int workers = LogicalProcessors());
