#include "window/RunPresenter.h"

#include "engine/ProgressTexts.h"
#include "formats/StatusTexts.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <QCoreApplication>

void RunPresenter::Bind(const Views& views) {
    views_ = views;
    for (auto [view, own] :
         {std::pair{&views_.status, &ownLabels_[0]}, std::pair{&views_.download, &ownLabels_[1]},
          std::pair{&views_.speed, &ownLabels_[2]}})
        *view = *view != nullptr ? *view : own;
    views_.file = views_.file != nullptr ? views_.file : &ownBars_[0];
    views_.total = views_.total != nullptr ? views_.total : &ownBars_[1];
    views_.start = views_.start != nullptr ? views_.start : &ownButtons_[0];
    views_.fullCheck = views_.fullCheck != nullptr ? views_.fullCheck : &ownButtons_[1];
}

void RunPresenter::Notice(const RunNotice& notice) {
    platform::MessageBox(notice.text, notice.caption, notice.icon);
}

void RunPresenter::Status(const StatusEvent& status) {
    Fields f;
    f.SetStatusText(StatusCaption(views_.texts, status.status, status.name));
    // The tag tells the language switch which text the caption is; a cleared caption keeps it.
    if (status.status == RunStatus::Downloading)
        f.SetStatusTag(-StatusTextNumber(status.status));
    else if (status.status != RunStatus::Cleared)
        f.SetStatusTag(StatusTextNumber(status.status));
    Apply(f);
}

void RunPresenter::Step(const StepEvent& step) {
    Fields f;
    switch (step.step) {
    case RunStep::Started:
        endStepShown_ = false;
        f.SetDownloadVisible(true).SetSpeedVisible(true);
        Apply(f);
        ApplyButtons(false);
        return;
    case RunStep::List:
        f.SetSpeedVisible(true).SetSpeedText(QString());
        break;
    case RunStep::ListReceived:
        f.SetSpeedText(QString()).SetDownloadVisible(false).SetSpeedVisible(false);
        break;
    case RunStep::Fetching:
        if (TaskbarProgress* taskbar = Taskbar())
            taskbar->SetProgressState(TaskbarProgress::State::Normal);
        f.SetDownloadVisible(true).SetSpeedVisible(true).SetSpeedText(QString());
        break;
    case RunStep::File:
        f.SetDownloadVisible(true).SetSpeedVisible(true);
        break;
    case RunStep::Ended:
        // Both bars end full, the transfer lines go; the status line stays as the run left it.
        f.SetDownloadVisible(false).SetSpeedVisible(false);
        f.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
        f.SetDownloadText(QString()).SetSpeedText(QString());
        Apply(f);
        if (TaskbarProgress* taskbar = Taskbar())
            taskbar->SetProgressState(TaskbarProgress::State::NoProgress);
        endStepShown_ = true;
        return;
    case RunStep::Checking:
    case RunStep::SelfUpdate:
        return;
    }
    Apply(f);
}

void RunPresenter::Progress(const RunProgress& progress) {
    Fields f;
    if (progress.fileBytes >= 0)
        f.SetFilePosition(progress.fileBytes);
    if (progress.fileSize >= 0)
        f.SetFileMax(progress.fileSize);
    if (progress.runBytes >= 0)
        f.SetTotalPosition(progress.runBytes);
    if (progress.runTotal >= 0)
        f.SetTotalMax(progress.runTotal);
    const std::int64_t totalMax = progress.runTotal >= 0 ? progress.runTotal : views_.total->Max();
    if (progress.runBytes >= 0 && progress.phase == RunProgress::Phase::List)
        f.SetDownloadText(ManifestProgressText(progress.runBytes, totalMax));
    else if (progress.runBytes >= 0 && progress.phase == RunProgress::Phase::Fetch)
        f.SetDownloadText(DownloadProgressText(progress.runBytes, totalMax));
    if (progress.speed >= 0)
        f.SetSpeedText(SpeedText(progress.speed));
    else if (progress.speed == RunProgress::kSpeedRestarted)
        f.SetSpeedText(QString());
    Apply(f);
}

void RunPresenter::Ended(const RunOutcome& outcome) {
    if (onEnded_)
        onEnded_(outcome);
    switch (outcome.end) {
    case RunEnd::LauncherReplaced:
        // The update script waits for this process to end before it puts the new launcher in place.
        QCoreApplication::quit();
        return;
    case RunEnd::FetchFailed:
        // The game is never started from a folder that is not current.
        platform::ExitProcess(0);
    case RunEnd::FolderFailed:
    case RunEnd::Unusable:
        platform::ExitProcess(1);
    default:
        break;
    }
    if (std::exchange(endStepShown_, false))
        ApplyButtons(true);
}

void RunPresenter::Apply(const Fields& f) {
    if (f.downloadVisibleSet)
        views_.download->SetVisible(f.downloadVisible);
    if (f.speedVisibleSet)
        views_.speed->SetVisible(f.speedVisible);
    if (f.filePositionSet)
        views_.file->SetPosition(f.filePosition);
    if (f.fileMaxSet)
        views_.file->SetMax(f.fileMax);
    if (f.totalPositionSet) {
        views_.total->SetPosition(f.totalPosition);
        if (TaskbarProgress* taskbar = Taskbar())
            taskbar->SetProgressValue(static_cast<std::uint64_t>(views_.total->Position()),
                                      static_cast<std::uint64_t>(views_.total->Max()));
    }
    if (f.totalMaxSet)
        views_.total->SetMax(f.totalMax);
    if (f.statusTagSet)
        views_.status->SetTag(f.statusTag);
    if (f.statusTextSet)
        views_.status->SetCaption(f.statusText);
    if (f.downloadTextSet)
        views_.download->SetCaption(f.downloadText);
    if (f.speedTextSet)
        views_.speed->SetCaption(f.speedText);
}

void RunPresenter::ApplyButtons(bool enabled) {
    views_.start->SetEnabled(enabled);
    views_.fullCheck->SetEnabled(enabled);
}
