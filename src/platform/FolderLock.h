#pragma once

#include <QString>

namespace platform {

// One update of a game folder at a time, across every program that updates it: an exclusive flock on the
// folder itself. It leaves nothing behind, and the system lets go of it however the process ends.
class FolderLock {
public:
    enum class State {
        Held,       // this object holds the folder until it is destroyed
        Busy,       // another holder has it
        Unavailable // the folder cannot be opened or locked: nothing to lock with
    };

    // Tries once, without waiting.
    static FolderLock Try(const QString& folder);

    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    State GetState() const { return state_; }

private:
    int descriptor_ = -1;
    State state_ = State::Unavailable;
};

} // namespace platform
