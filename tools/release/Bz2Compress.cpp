/*
 * Compresses a file with bzip2 while computing the MD5 and SHA-256 of its uncompressed content,
 * and decodes a compressed file to get the same figures from it. HashSourceFile, CompressFile and
 * DecodeFile work block by block, so their memory use does not grow with the file. Digests
 * collects the hashes into a CompressResult, whose size counts uncompressed bytes. The first two
 * stop at a byte limit and add to an atomic progress counter as they go. I/O and bzip2 failures
 * are thrown as std::runtime_error.
 */
#include "tools/release/Bz2Compress.h"

#include "platform/Digest.h"

#include <bzlib.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1 << 20;

// The error is a parameter so that callers read errno at once, before building the message can
// change it.
[[noreturn]] void ThrowIo(const char* what, const QString& path, int error) {
    throw std::runtime_error(QStringLiteral("%1 %2: %3")
                                 .arg(QLatin1String(what), path, QString::fromLocal8Bit(strerror(error)))
                                 .toStdString());
}

// Owns a descriptor and closes it at the end of the scope, also on an exception. Copying is
// deleted because two owners would close the same number twice, the second time perhaps when it
// already belongs to another file.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Fd OpenRead(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ThrowIo("cannot open", path, errno);
    }
    return Fd(fd);
}

// Returns 0 at the end of the file or when size is 0. Fewer bytes than asked for are normal and do
// not mean the end. A read interrupted by a signal is repeated.
std::size_t ReadSome(const Fd& fd, char* buffer, std::size_t size, const QString& path) {
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            ThrowIo("cannot read", path, errno);
        }
    }
}

void WriteAll(const Fd& fd, const char* data, std::size_t size, const QString& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd.get(), data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowIo("cannot write", path, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Both digests the manifest gives, in one pass over the content.
struct Digests {
    platform::Digest md5{platform::Digest::Kind::Md5};
    platform::Digest sha256{platform::Digest::Kind::Sha256};
    void Update(const char* data, std::size_t size) {
        if (!md5.Update(data, size) || !sha256.Update(data, size)) {
            throw std::runtime_error("digest update failed");
        }
    }
    void Final(CompressResult& result) {
        if (!md5.Final(result.md5) || !sha256.Final(result.sha256)) {
            throw std::runtime_error("digest final failed");
        }
    }
};

struct Compressor {
    bz_stream stream{};
    Compressor() {
        // 9 selects the largest block size, 900 kB; the zeros mean no diagnostics and the default
        // work factor.
        if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) {
            throw std::runtime_error("bzip2 compressor could not start (out of memory)");
        }
    }
    ~Compressor() { BZ2_bzCompressEnd(&stream); }
    // The bzip2 state points back to its bz_stream, so the struct must stay at its address.
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

// A read of at most the bytes left before the limit.
std::size_t Capped(std::size_t buffer, std::int64_t left) {
    // With a limit of 1500000 and full reads, the sizes are 1048576, then 451424, then 0, which
    // the callers' loops take for the end. Bytes a growing file gains past the limit are thus left
    // out.
    return left <= 0
               ? 0
               : static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer)));
}

} // namespace

CompressResult HashSourceFile(const QString& source, std::int64_t limit,
                              std::atomic<std::int64_t>& progress) {
    Fd in = OpenRead(source);
    Digests md5;
    std::vector<char> buffer(kBlock);
    CompressResult result;
    for (;;) {
        const std::size_t n = ReadSome(in, buffer.data(), Capped(buffer.size(), limit - result.size), source);
        if (n == 0) {
            break;
        }
        md5.Update(buffer.data(), n);
        result.size += static_cast<std::int64_t>(n);
        progress += static_cast<std::int64_t>(n);
    }
    md5.Final(result);
    return result;
}

CompressResult CompressFile(const QString& source, const QString& target, std::int64_t limit,
                            std::atomic<std::int64_t>& progress) {
    Fd in = OpenRead(source);
    Fd out(::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) {
        ThrowIo("cannot create", target, errno);
    }
    Digests md5;
    Compressor bz;
    std::vector<char> input(kBlock);
    std::vector<char> output(kBlock);
    CompressResult result;
    bool atEnd = false;
    while (!atEnd) {
        const std::size_t n = ReadSome(in, input.data(), Capped(input.size(), limit - result.size), source);
        // An empty read does not leave the loop at once: this last round runs BZ_FINISH to flush
        // what bzip2 still holds. An empty source takes only this round and gives a valid, empty
        // stream.
        atEnd = n == 0;
        md5.Update(input.data(), n);
        result.size += static_cast<std::int64_t>(n);
        bz.stream.next_in = input.data();
        bz.stream.avail_in = static_cast<unsigned int>(n);
        const int action = atEnd ? BZ_FINISH : BZ_RUN;
        for (;;) {
            bz.stream.next_out = output.data();
            bz.stream.avail_out = static_cast<unsigned int>(output.size());
            const int r = BZ2_bzCompress(&bz.stream, action);
            if (r != BZ_RUN_OK && r != BZ_FINISH_OK && r != BZ_STREAM_END) {
                throw std::runtime_error(
                    QStringLiteral("bzip2 failed (%1) on %2").arg(r).arg(source).toStdString());
            }
            WriteAll(out, output.data(), output.size() - bz.stream.avail_out, target);
            // BZ_RUN is done once the input is taken in, even if no output has come yet. BZ_FINISH
            // has to be repeated until BZ_STREAM_END, as the rest may not fit into one output
            // buffer.
            if (action == BZ_RUN ? bz.stream.avail_in == 0 : r == BZ_STREAM_END) {
                break;
            }
        }
        progress += static_cast<std::int64_t>(n);
    }
    // fsync brings out write errors that the system had put off, before success is returned.
    // release keeps the destructor from closing the number again; if fsync fails, the close is
    // skipped here and left to the destructor.
    if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) {
        ThrowIo("cannot write", target, errno);
    }
    md5.Final(result);
    return result;
}

// The size and digests are those of the decoded content, so they can be compared with what
// CompressFile returned for the source. The file must hold exactly one stream: several joined
// together are refused.
CompressResult DecodeFile(const QString& compressed) {
    Fd in = OpenRead(compressed);
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        throw std::runtime_error("bzip2 decompressor could not start (out of memory)");
    }
    // A scope guard that frees the decoder's memory on return or exception; it is set up only
    // after the start has succeeded.
    const std::unique_ptr<bz_stream, int (*)(bz_stream*)> end(&stream, BZ2_bzDecompressEnd);
    Digests md5;
    std::vector<char> input(kBlock);
    std::vector<char> output(kBlock);
    CompressResult result;
    bool ended = false;
    for (;;) {
        const std::size_t n = ReadSome(in, input.data(), input.size(), compressed);
        if (n == 0) {
            break;
        }
        // Catches trailing data that begins in a later read; the check after the inner loop
        // catches it within the same block.
        if (ended) {
            throw std::runtime_error(
                QStringLiteral("%1: data after the bzip2 stream").arg(compressed).toStdString());
        }
        stream.next_in = input.data();
        stream.avail_in = static_cast<unsigned int>(n);
        // A full output buffer may leave decoded bytes inside the decoder: call again until it has room.
        while (!ended && (stream.avail_in > 0 || stream.avail_out == 0)) {
            stream.next_out = output.data();
            stream.avail_out = static_cast<unsigned int>(output.size());
            const int r = BZ2_bzDecompress(&stream);
            if (r != BZ_OK && r != BZ_STREAM_END) {
                throw std::runtime_error(
                    QStringLiteral("%1: not a bzip2 stream (%2)").arg(compressed).arg(r).toStdString());
            }
            const std::size_t produced = output.size() - stream.avail_out;
            md5.Update(output.data(), produced);
            result.size += static_cast<std::int64_t>(produced);
            ended = r == BZ_STREAM_END;
        }
        if (ended && stream.avail_in > 0) {
            throw std::runtime_error(
                QStringLiteral("%1: data after the bzip2 stream").arg(compressed).toStdString());
        }
    }
    // An empty file ends up here too, as it holds no stream that could end.
    if (!ended) {
        throw std::runtime_error(
            QStringLiteral("%1: the bzip2 stream is cut short").arg(compressed).toStdString());
    }
    md5.Final(result);
    return result;
}
