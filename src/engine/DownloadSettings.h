#pragma once

#include "engine/SelfImage.h"
#include "engine/transfer/TransferLimits.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class ButtonView;
class LabelView;
class ProgressBarView;
class RunHost;
class StatusTexts;

// What the window hands to an update run; the driver keeps its own copy.
struct DownloadSettings {
    QString address;    // ends with "/"; every request address is built by appending to it
    QString clientPath; // relative to the launcher's folder; only its folder part is used, for data.dat
    bool fullCheck = false;
    LabelView* lblStatus = nullptr;
    LabelView* downloadStatus = nullptr;
    LabelView* speedStatus = nullptr;
    ProgressBarView* file_progress = nullptr;
    ProgressBarView* total_progress = nullptr;
    ButtonView* StartBtn = nullptr;
    ButtonView* FullCheckBtn = nullptr;
    StatusTexts* texts = nullptr;
    // The run's requests keep to these; the window keeps the defaults.
    TransferLimits limits;
    // Files the release offers as zstd packs come that way (patches, reused chunks, whole packs) before
    // .bz2; off: .bz2 alone, as launchers before packs.
    bool usePacks = true;
    // Whoever started the run: told what happens and how it ended (RunHost.h).
    RunHost* host = nullptr;
    // Release keys (raw Ed25519) checked instead of the ones stamped into the running program, for a front
    // end that updates on another launcher's behalf; an empty list turns the check off. Unset for the
    // launcher.
    std::optional<std::vector<QByteArray>> releaseKeys;
    // The launcher a self-update replaces; unset: the running one.
    std::function<SelfImage()> selfImage;
    // The run takes the current folder's lock (platform::FolderLock) itself and waits while another update
    // holds it; off for a front end that holds the lock already.
    bool waitForFolder = false;

    DownloadSettings() = default;
    DownloadSettings(const QString& address_, const QString& clientPath_, bool fullCheck_,
                     LabelView* lblStatus_, LabelView* downloadStatus_, LabelView* speedStatus_,
                     ProgressBarView* file_progress_, ProgressBarView* total_progress_, ButtonView* StartBtn_,
                     ButtonView* FullCheckBtn_, StatusTexts* texts_)
        : address(address_), clientPath(clientPath_), fullCheck(fullCheck_), lblStatus(lblStatus_),
          downloadStatus(downloadStatus_), speedStatus(speedStatus_), file_progress(file_progress_),
          total_progress(total_progress_), StartBtn(StartBtn_), FullCheckBtn(FullCheckBtn_), texts(texts_) {}
};
