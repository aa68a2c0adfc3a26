/*
 * Keeps a 64-bit value in data.dat. The functions taking a client path find the file with
 * StateFilePath and hand over to ReadStateFileAt and WriteStateFileAt, which work on a full path.
 * Both of these handle the bytes by shifts, low byte first, so the file does not depend on the
 * host's byte order, and they report failures as platform::Exception.
 */
#include "formats/StateFile.h"

#include "platform/Exception.h"
#include "platform/Files.h"

#include <cstring>
#include <sys/stat.h>

namespace {

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString StateFilePath(const QString& folder, const QString& clientPath) {
    const qsizetype slash = std::max(clientPath.lastIndexOf(u'\\'), clientPath.lastIndexOf(u'/'));
    // Only the client path is in manifest form; the folder is the disk's.
    return folder + platform::DiskPath(clientPath.left(slash + 1)) + QStringLiteral("data.dat");
}

QString StateFilePath(const QString& clientPath) {
    return StateFilePath(platform::ExecutableFolder(), clientPath);
}

std::uint64_t ReadStateFile(const QString& clientPath) {
    return ReadStateFileAt(StateFilePath(clientPath));
}

std::uint64_t ReadStateFileAt(const QString& path) {
    // Anything of that name counts: a folder must fail on reading, not pass for a missing file.
    struct stat st {};
    if (::stat(platform::NativePath(path).constData(), &st) != 0)
        return 0;
    const platform::FileHandle file = platform::OpenFileForRead(path);
    if (file == platform::kInvalidFile)
        throw platform::Exception(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, SystemText(platform::LastError())));
    unsigned char bytes[8] = {};
    std::int64_t got = 0;
    // A read may return fewer bytes than asked for, so it goes on until eight are in or the file
    // ends.
    while (got < 8) {
        const std::int64_t n = platform::ReadFile(file, bytes + got, 8 - got);
        if (n < 0) {
            // Kept before CloseFile, which may change the last error.
            const int error = platform::LastError();
            platform::CloseFile(file);
            throw platform::Exception(
                QStringLiteral("Stream read error: \"%1\". %2").arg(path, SystemText(error)));
        }
        if (n == 0)
            break;
        got += n;
    }
    platform::CloseFile(file);
    std::uint64_t value = 0;
    // From the top byte down: a file of just 34 12 (hex) leaves the other bytes zero and gives
    // 0x1234.
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

void WriteStateFile(const QString& clientPath, std::uint64_t value) {
    WriteStateFileAt(StateFilePath(clientPath), value);
}

void WriteStateFileAt(const QString& path, std::uint64_t value) {
    // Written beside, synced, renamed over and the folder synced: after a power cut data.dat holds the old
    // value or the new one, never a cut one.
    const QString folder = path.left(path.lastIndexOf(u'/') + 1);
    // The path /g/data.dat gives /g/.data.dat.vendaria-part: the same folder, as a rename cannot
    // cross file systems.
    const QString working = folder + u'.' + path.mid(folder.size()) + QStringLiteral(".vendaria-part");
    const platform::FileHandle file = platform::CreateFreshFile(working);
    if (file == platform::kInvalidFile)
        throw platform::Exception(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, SystemText(platform::LastError())));
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    bool ok = platform::WriteFile(file, bytes, 8) == 8 && platform::SyncFile(file);
    int error = platform::LastError();
    // The file is closed even after a failed write, but a close error counts only if nothing
    // failed before, so the first error is the one reported.
    if (!platform::CloseFile(file) && ok) {
        ok = false;
        error = platform::LastError();
    }
    if (ok && !platform::ReplaceFile(working, path)) {
        ok = false;
        error = platform::LastError();
    }
    if (!ok) {
        platform::RemoveFile(working);
        throw platform::Exception(
            QStringLiteral("Stream write error: \"%1\". %2").arg(path, SystemText(error)));
    }
    if (!platform::SyncFolder(folder))
        throw platform::Exception(
            QStringLiteral("Stream write error: \"%1\". %2").arg(path, SystemText(platform::LastError())));
}
