/*
 * Takes an exclusive, non-blocking flock on a folder's own descriptor and ties it to one movable
 * object, whose destructor closes the descriptor and so lets the lock go.
 */
#include "platform/FolderLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace platform {

FolderLock FolderLock::Try(const QString& folder) {
    FolderLock lock;
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return lock;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        lock.descriptor_ = descriptor;
        lock.state_ = State::Held;
        return lock;
    }
    // errno is read before close can change it; only a lock held elsewhere counts as Busy, any
    // other failure stays Unavailable.
    if (errno == EWOULDBLOCK)
        lock.state_ = State::Busy;
    ::close(descriptor);
    return lock;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), state_(other.state_) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        // The source is left with -1, so its destructor closes nothing.
        descriptor_ = std::exchange(other.descriptor_, -1);
        state_ = other.state_;
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

} // namespace platform
