#pragma once

#include "engine/RunHost.h"

// The window's side of a run: notices as message boxes, and the ends of a run after which the launcher
// does not go on.
class WindowRunHost final : public RunHost {
public:
    void Notice(const RunNotice& notice) override;
    void Ended(const RunOutcome& outcome) override;
};
