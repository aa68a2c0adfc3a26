#pragma once

#include "formats/StatusTexts.h"
#include "formats/file_utils.h"

#include <QString>

#include <cstdint>
#include <variant>

// What a run tells its front end while it goes on: typed events, never window texts. The front ends (the
// window's presenter, vendaria-update's console) turn them into captions, bars and lines.

// The way a file came.
enum class FileRoute {
    Patch,  // a patch from the content the folder held
    Chunks, // the chunks the folder held, the others fetched by ranges
    Pack,   // its whole zstd pack (alone or within a group of small files)
    Bz2,    // its .bz2, alone or in a batch
    Empty,  // made here: an entry of size 0 needs no request
};

// "patch", "chunks", "pack", "bz2", "empty".
QString FileRouteName(FileRoute route);

// The status line.
struct StatusEvent {
    RunStatus status = RunStatus::Cleared;
    QString name; // the file of RunStatus::Downloading
};

// Where the run stands.
enum class RunStep {
    Started,      // the run has begun: the transfer lines show, the buttons wait for its end
    List,         // files.xml is being fetched
    ListReceived, // files.xml came: the transfer lines go until files are fetched
    Checking,     // the folder is checked
    Fetching,     // files are fetched (one step for the zstd objects, one for .bz2)
    File,         // one file starts to come, by `route`
    SelfUpdate,   // the new launcher is fetched
    Ended,        // the run's last step: bars full, transfer lines gone
};

struct StepEvent {
    RunStep step = RunStep::Started;
    QString path;                     // RunStep::File and SelfUpdate: the entry's path
    FileRoute route = FileRoute::Bz2; // RunStep::File
};

// How far the run is: one value for every phase. A value below 0 is not known (and leaves what shows).
struct RunProgress {
    enum class Phase {
        List,  // files.xml: bytes of it
        Check, // files checked of the list
        Fetch, // bytes of the step's files
    };
    Phase phase = Phase::Fetch;
    std::int64_t fileBytes = -1; // of the current file
    std::int64_t fileSize = -1;
    std::int64_t runBytes = -1; // of the phase
    std::int64_t runTotal = -1;
    std::int64_t received = 0; // bytes the server sent in this phase
    // Bytes a second from the run's speed meter when it took a new sample; kSpeedRestarted when a transfer
    // began and there is none yet; kNoSpeed otherwise.
    double speed = kNoSpeed;

    static constexpr double kNoSpeed = -2.0;
    static constexpr double kSpeedRestarted = -1.0;
};

// A file of the list has been written. matched: its digest is the manifest's.
struct FileReport {
    File record;
    FileRoute route = FileRoute::Bz2;
    std::int64_t bytes = 0; // bytes fetched for it (its share of a batch or a group counted as its own size)
    bool matched = true;
};

using RunEvent = std::variant<StatusEvent, StepEvent, RunProgress>;
