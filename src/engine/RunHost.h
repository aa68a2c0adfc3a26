#pragma once

#include "engine/RunEvents.h"
#include "engine/zstd/PackFallback.h"
#include "formats/file_utils.h"
#include "platform/MessageBox.h"

#include <QString>

#include <cstdint>
#include <vector>

// Something the player must be told while a run goes on. The engine says what happened (kind) and gives the
// words; a front end presents them: the window as a message box, vendaria-update as a line on standard
// error and a JSON failure event.
struct RunNotice {
    enum class Kind {
        TransferFailed, // a request failed or its reply cannot be used ("Unable to download...")
        Unverified,     // the release cannot be verified: refused
        BadManifest,    // files.xml is no manifest
        HashMismatch,   // a written file is not what the manifest describes
        FileInUse,      // the file to replace is a running program
        DiskFailure,    // a file or folder cannot be made, opened or renamed; error holds errno
        DecodeFailed,   // the server's bzip2 data cannot be decoded
        TooLong,        // a name too long for the system was cut: a warning, the run goes on
        Unexpected,     // an error the run did not foresee
    };
    Kind kind = Kind::Unexpected;
    QString text;
    QString caption;
    platform::MbIcon icon = platform::MbIcon::Error;
    // The file or folder concerned, where there is one, and the system's error number.
    QString path;
    int error = 0;
};

// How a run ended.
enum class RunEnd {
    Current,          // every file was current: nothing fetched
    Updated,          // every file was fetched and matches
    Mismatched,       // every file came, some did not match (fetched again next time)
    CheckedOnly,      // the host took the check's list and wanted nothing fetched
    Failed,           // a failure before the files were fetched, told by a notice
    Refused,          // the release cannot be verified, told by a notice
    FetchFailed,      // a file request failed (or was stopped), told by a notice
    FolderFailed,     // a folder of the release cannot be made, told by a notice
    LauncherReplaced, // the new launcher is in place and its script runs: the program is to end
    Unusable,         // the run's settings cannot be used (an address without its closing "/"), told
    Stopped,          // the stop request ended the run after the check
};

struct RunOutcome {
    RunEnd end = RunEnd::Failed;
    // The last notice of the run, where one ended it.
    RunNotice notice;
    // The release time the folder is now current with (data.dat's value), as the run found or wrote it.
    std::uint64_t storedTimestamp = 0;
    // Files whose content did not match.
    int failedFiles = 0;
    // Files of the zstd route handed to the .bz2 route, in order, and why.
    std::vector<PackFallback> packFallbacks;
};

// The front end of a run: whoever started it learns here what the run has to tell and decides what the run
// may do. The window's presenter and vendaria-update's console implement it.
//
// Threads: Notice comes from the run's own threads (the driver, a check worker), possibly from two at once,
// and the caller waits until it returns: a box is closed before the run goes on. Every other call comes on
// the UI thread, in the order the run made it; the run waits for LauncherOffered, Checked and FileDone, and
// posts the events and Ended (its last act) without waiting.
class RunHost {
public:
    virtual ~RunHost() = default;

    virtual void Notice(const RunNotice& notice) = 0;

    // The run's events (RunEvents.h).
    virtual void Status(const StatusEvent& /*status*/) {}
    virtual void Step(const StepEvent& /*step*/) {}
    virtual void Progress(const RunProgress& /*progress*/) {}

    // True: the host follows the run file by file and decides (LauncherOffered, Checked, FileDone below);
    // the run waits for the UI thread at each. False: the run asks nothing, never waits for a busy window,
    // and replaces the launcher when the release offers another.
    virtual bool FollowsTheRun() const { return false; }
    // The manifest names a launcher. True: the run replaces the running program by it when it differs.
    virtual bool LauncherOffered(const File& /*entry*/) { return true; }
    // The check is done: `list` is what would be fetched. False ends the run before anything is fetched and
    // data.dat stays as it was.
    virtual bool Checked(const std::vector<File>& /*list*/) { return true; }
    // A file has been written, by this route, with these bytes fetched for it.
    virtual void FileDone(const FileReport& /*report*/) {}
    // The run has ended; every event it posted has been delivered.
    virtual void Ended(const RunOutcome& /*outcome*/) {}
};
