#pragma once

#include "platform/Files.h"

#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// A file's bytes mapped into memory. Its pages belong to the file, not to the process: a patch of a large
// file reads its base and writes its output through mappings, and the system pages them as it needs.
class MappedFile {
public:
    // The whole of an open file, or its first upTo bytes, for reading. Nothing on failure (LastError tells
    // why).
    static std::optional<MappedFile> ForRead(FileHandle file, std::int64_t upTo = INT64_MAX);
    // The file (open for reading and writing) resized to `size` bytes and mapped for writing; what is written
    // reaches the file.
    static std::optional<MappedFile> ForWrite(FileHandle file, std::int64_t size);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Null for a file of no bytes.
    const char* Data() const { return static_cast<const char*>(data_); }
    char* Data() { return static_cast<char*>(data_); }
    std::int64_t Size() const { return size_; }
    std::span<const std::uint8_t> Bytes() const {
        return {static_cast<const std::uint8_t*>(data_), static_cast<std::size_t>(size_)};
    }

private:
    MappedFile(void* data, std::int64_t size) : data_(data), size_(size) {}
    void* data_ = nullptr;
    std::int64_t size_ = 0;
};

} // namespace platform
