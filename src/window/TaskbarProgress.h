#pragma once

#include <cstdint>

// The progress shown on the launcher's taskbar entry. The window implements it where the desktop offers
// one; the driver is handed an empty holder otherwise and then shows no taskbar progress.
class TaskbarProgress {
public:
    enum class State { NoProgress, Indeterminate, Normal, Error, Paused };

    virtual ~TaskbarProgress() = default;
    virtual void SetProgressState(State state) = 0;
    virtual void SetProgressValue(std::uint64_t completed, std::uint64_t total) = 0;
};
