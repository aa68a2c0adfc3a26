#pragma once

#include "engine/SelfImage.h"
#include "formats/file_utils.h"

#include <QByteArray>
#include <QString>

#include <vector>

class DownloadSink;
class RunView;
class Transfer;

// Replaces the launcher `self` when the manifest's self entry names another version of it: fetches the
// new executable through the download sink, checks its digest, writes update.sh beside the executable,
// starts it and asks the application to end. The request goes to `address` on the run's transfer, whose
// handle is released once the new executable is in place. With keys (the running launcher's, raw Ed25519),
// the new executable must carry at least one of them in its own bundle, so a self-update never takes
// verification away.
enum class SelfUpdateResult {
    Current,   // the launcher is the release's (or unreadable, so it cannot be compared): nothing done
    Replacing, // the script runs and the application is to end
    Failed,    // the update failed and was reported; Unverified when the new launcher was refused
    Unverified,
};
SelfUpdateResult SelfUpdate(RunView& run, Transfer& transfer, DownloadSink& sink, const QString& address,
                            File entry, const SelfImage& self, const std::vector<QByteArray>& keys = {});
