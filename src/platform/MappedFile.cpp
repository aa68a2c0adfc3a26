#include "platform/MappedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace platform {

std::optional<MappedFile> MappedFile::ForRead(FileHandle file, std::int64_t upTo) {
    struct stat info {};
    if (::fstat(file, &info) != 0)
        return std::nullopt;
    // Never past the end: a file that shrank gives what it still holds.
    const std::int64_t size = std::clamp<std::int64_t>(upTo, 0, info.st_size);
    if (size == 0)
        return MappedFile(nullptr, 0);
    void* data = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, file, 0);
    if (data == MAP_FAILED)
        return std::nullopt;
    // Read front to back, as a patch mostly does.
    ::madvise(data, std::size_t(size), MADV_SEQUENTIAL);
    return MappedFile(data, size);
}

std::optional<MappedFile> MappedFile::ForWrite(FileHandle file, std::int64_t size) {
    if (size < 0 || ::ftruncate(file, size) != 0)
        return std::nullopt;
    if (size == 0)
        return MappedFile(nullptr, 0);
    // A page the disk has no room for would end the process when written: the room is taken now, and a
    // full disk is an error here. File systems without the call fall back to the sparse file.
    if (const int error = ::posix_fallocate(file, 0, size);
        error != 0 && error != EOPNOTSUPP && error != EINVAL) {
        errno = error;
        return std::nullopt;
    }
    void* data = ::mmap(nullptr, std::size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (data == MAP_FAILED)
        return std::nullopt;
    return MappedFile(data, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr)
            ::munmap(data_, std::size_t(size_));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr)
        ::munmap(data_, std::size_t(size_));
}

} // namespace platform
