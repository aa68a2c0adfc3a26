#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace platform {

// The system error code of the last failed call on this thread (errno).
int LastError();

// Manifest paths use '\'; the disk wants '/'. An absolute path is the disk's own already and is kept as it
// is: a '\' in a folder name (the game folder's, say) is part of the name.
QString DiskPath(const QString& path);
// The bytes the file system gets for a path (after DiskPath).
QByteArray NativePath(const QString& path);

// A raw file descriptor; -1 is the invalid handle.
using FileHandle = int;
constexpr FileHandle kInvalidFile = -1;

// Created anew or emptied, for writing. kInvalidFile on failure (LastError tells why).
FileHandle CreateFileForWrite(const QString& path);
// For writing, created when missing; what it holds is kept. kInvalidFile on failure, ELOOP for a link.
FileHandle OpenFileForWriteKeep(const QString& path);
// A new, empty file in place of whatever had the name (a link there is removed, never followed); open for
// reading and writing.
FileHandle CreateFreshFile(const QString& path);
// Cuts (or extends) the file to `size` bytes; the next write goes there.
bool ResizeFile(FileHandle file, std::int64_t size);
// An existing file, for reading. kInvalidFile on failure.
FileHandle OpenFileForRead(const QString& path);
// The same, but a link as the last component fails with ELOOP: a game file is read as it lies there.
FileHandle OpenFileForReadNoFollow(const QString& path);
// Bytes read (0 at the end), or -1 on failure.
std::int64_t ReadFile(FileHandle file, void* buffer, std::int64_t size);
// Bytes written: all of them unless a write failed, then fewer, or -1 when nothing could be written.
std::int64_t WriteFile(FileHandle file, const void* data, std::int64_t size);
std::int64_t WriteFile(FileHandle file, const QByteArray& bytes);
// At an offset, leaving the file's position alone: whole or -1 (a short read is the file's end).
std::int64_t ReadFileAt(FileHandle file, void* buffer, std::int64_t size, std::int64_t offset);
bool WriteFileAt(FileHandle file, const void* data, std::int64_t size, std::int64_t offset);

// Size and last change of a regular file, its last component not followed; nothing for anything else.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
};
std::optional<FileStamp> StampOf(const QString& path);

// A file of our own state, whole: a regular file of at most `limit` bytes, its last component not followed
// and never waited on (a FIFO there). Nothing for anything else; `stamp` gets its size and last change.
std::optional<QByteArray> ReadOwnFile(const QString& path, std::int64_t limit, FileStamp* stamp = nullptr);
// Puts `bytes` in the place of `path` through a fresh file beside it and a rename: whatever had the name, a
// link included, is replaced and never written through. False, with nothing left beside, on failure.
bool WriteOwnFile(const QString& path, const QByteArray& bytes);
// A folder of our own state: a real folder, created when missing; a link or a file in its place is removed
// first, so nothing meant for it lands elsewhere. False when it cannot be made.
bool MakeOwnFolder(const QString& path);
// Whether `path` is a real folder, its last component not followed.
bool IsOwnFolder(const QString& path);

bool CloseFile(FileHandle file);

// One folder, parents must exist. Fails on an existing folder too, as the system's call does.
bool CreateDirectory(const QString& path);
// The folder and every missing parent.
bool CreateDirectories(const QString& path);

// Gives a regular file a run bit wherever it has a read bit (the owner's at least). False on failure.
bool MakeExecutable(const QString& path);
bool MakeExecutable(FileHandle file);

// The file's data, and the size it needs to be read back, on the disk.
bool SyncFile(FileHandle file);
// A folder's entries on the disk: what was made, renamed or removed in it.
bool SyncFolder(const QString& path);
// Everything written to the file systems the folders lie on, on the disk: the data of their files and the
// folders' entries. One sync for each file system, however many folders lie on it. False on failure, with
// `failed` the folder whose file system could not be synced (LastError tells why).
bool SyncFileSystems(const QStringList& folders, QString& failed);

// Puts `from` in the place of `to` in one step; a link at `to` is replaced, not followed.
bool ReplaceFile(const QString& from, const QString& to);
// Removes the name (a link itself, not its target); false when nothing was removed.
bool RemoveFile(const QString& path);
// 0 when a file may take this name's place; else why not: EISDIR for a folder there (not a link to
// one), ETXTBSY for a program that is running.
int ReplaceBlocker(const QString& path);
// The last component is a symbolic link.
bool IsLink(const QString& path);

// Follows links. A folder is not a file.
bool FileExists(const QString& path);
bool DirectoryExists(const QString& path);

// The running executable (behind /proc/self/exe), its folder ending with '/', and its file name.
QString ExecutablePath();
QString ExecutableFolder();
QString ExecutableName();

} // namespace platform
