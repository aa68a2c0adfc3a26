#pragma once

#include "engine/SelfImage.h"
#include "engine/transfer/TransferLimits.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class StatusTexts;

// What a front end asks of an update run: a value, copied by the run.
struct DownloadSettings {
    QString address;    // ends with "/"; every request address is built by appending to it
    QString clientPath; // relative to the launcher's folder; only its folder part is used, for data.dat
    bool fullCheck = false;
    // The folder data.dat lies below (ending with '/'); empty: the running program's own.
    QString launcherFolder;
    // data.dat's release time as the front end read it (the bit pattern of a double; 0: none).
    std::uint64_t storedTimestamp = 0;
    // The words of the notices that come from the status table (the current language's); none: empty.
    const StatusTexts* texts = nullptr;
    // The run's requests keep to these; the window keeps the defaults.
    TransferLimits limits;
    // Files the release offers as zstd packs come that way (patches, reused chunks, whole packs) before
    // .bz2; off: .bz2 alone, as launchers before packs.
    bool usePacks = true;
    // Release keys (raw Ed25519) checked instead of the ones stamped into the running program, for a front
    // end that updates on another launcher's behalf; an empty list turns the check off. Unset for the
    // launcher.
    std::optional<std::vector<QByteArray>> releaseKeys;
    // The launcher a self-update replaces; unset: the running one.
    std::function<SelfImage()> selfImage;
    // The run takes the current folder's lock (platform::FolderLock) itself and waits while another update
    // holds it; off for a front end that holds the lock already.
    bool waitForFolder = false;
};
