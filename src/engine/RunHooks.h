#pragma once

#include "formats/file_utils.h"

#include <vector>

// What a front end without a window (vendaria-update) learns of a run and decides in it. The driver calls
// these on the UI thread. A run given hooks never replaces a launcher file and, after a failed fetch, ends
// the run instead of the program; the window passes none.
class RunHooks {
public:
    virtual ~RunHooks() = default;
    // The manifest names this launcher; it is left as it is.
    virtual void LauncherOffered(const File& entry) = 0;
    // The check is done: `list` is what would be fetched, closed by the end marker (empty when nothing is).
    // False ends the run before anything is fetched and data.dat stays as it was.
    virtual bool Checked(const std::vector<File>& list) = 0;
    // A file has been written; matched: its digest is the manifest's.
    virtual void FileDone(const File& record, bool matched) = 0;
};
