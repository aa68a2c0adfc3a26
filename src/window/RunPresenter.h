#pragma once

#include "engine/RunHost.h"
#include "window/Fields.h"
#include "window/RunViews.h"
#include "window/TaskbarProgress.h"

#include <functional>
#include <memory>

class StatusTexts;

// The window's side of a run: turns the run's events into the status line, the two transfer lines, both
// bars, the taskbar entry and the buttons, its notices into message boxes, and its end into what the
// launcher does next. Every change goes through one Fields record applied in the fixed order. UI thread
// only, but for Notice (any thread, waits for the box).
class RunPresenter final : public RunHost {
public:
    struct Views {
        LabelView* status = nullptr;
        LabelView* download = nullptr;
        LabelView* speed = nullptr;
        ProgressBarView* file = nullptr;
        ProgressBarView* total = nullptr;
        ButtonView* start = nullptr;
        ButtonView* fullCheck = nullptr;
        const StatusTexts* texts = nullptr;
        // The window's holder; empty: no taskbar progress.
        const std::unique_ptr<TaskbarProgress>* taskbar = nullptr;
    };

    RunPresenter() { Bind({}); }
    // Parts left out are stand-ins that keep what they are given.
    void Bind(const Views& views);
    // Told first as a run ends, before the buttons come back: the window keeps the release time the
    // folder is current with.
    void SetOnEnded(std::function<void(const RunOutcome&)> onEnded) { onEnded_ = std::move(onEnded); }

    void Notice(const RunNotice& notice) override;
    void Status(const StatusEvent& status) override;
    void Step(const StepEvent& step) override;
    void Progress(const RunProgress& progress) override;
    void Ended(const RunOutcome& outcome) override;

private:
    // The changes, in the fixed order: file bar, total bar (and the taskbar's value), the three captions.
    void Apply(const Fields& f);
    void ApplyButtons(bool enabled);
    TaskbarProgress* Taskbar() const { return views_.taskbar != nullptr ? views_.taskbar->get() : nullptr; }

    Views views_;
    std::function<void(const RunOutcome&)> onEnded_;
    // The run went through its end step: the buttons come back with its outcome.
    bool endStepShown_ = false;
    PlainLabel ownLabels_[3];
    PlainBar ownBars_[2];
    PlainButton ownButtons_[2];
};
