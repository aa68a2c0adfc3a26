/*
 * Wraps the POSIX file calls for paths that may be written with backslashes; NativePath turns such
 * a path into the bytes the system takes. Failures come back as return values, with the system's
 * reason in errno, so LastError has to be read before another call overwrites it. SyncFolder,
 * SyncFileSystems and WriteOwnFile put errno back after their own cleanup. Descriptors handed out
 * here belong to the caller, who closes them. Whether a link at the end of a path is followed
 * differs from function to function, so check the flags, and stat against lstat, before swapping
 * one for another.
 */
#include "platform/Files.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

int LastError() {
    return errno;
}

// `data\a.txt` becomes `data/a.txt`. A path starting with '/' is already a system path, where a
// backslash is an ordinary name character, so it stays as it is.
QString DiskPath(const QString& path) {
    if (path.startsWith(u'/'))
        return path;
    QString out = path;
    out.replace(u'\\', u'/');
    return out;
}

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(DiskPath(path));
}

FileHandle CreateFileForWrite(const QString& path) {
    const QByteArray native = NativePath(path);
    int fd;
    do {
        // O_TRUNC empties an existing file at once, and a link is followed to its target. The mode
        // applies only to a newly created file and is narrowed by the umask.
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

FileHandle OpenFileForWriteKeep(const QString& path) {
    const QByteArray native = NativePath(path);
    int fd;
    do {
        // Without O_TRUNC the old content stays, so bytes past the last write remain until
        // ResizeFile cuts them. A link at the path makes the open fail.
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Removes the old name first, so other hard links and processes that have the old file open keep
// its content. A missing file is no error.
FileHandle CreateFreshFile(const QString& path) {
    const QByteArray native = NativePath(path);
    // O_EXCL after the unlink: neither a link nor another name of the same file is written through. Open
    // for reading too, so the file can be written through a mapping.
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        return kInvalidFile;
    int fd;
    do {
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool ResizeFile(FileHandle file, std::int64_t size) {
    int result;
    do {
        result = ::ftruncate(file, static_cast<off_t>(size));
    } while (result < 0 && errno == EINTR);
    // ftruncate does not move the file position; the seek puts it at the new end, where the next
    // WriteFile continues.
    return result == 0 && ::lseek(file, static_cast<off_t>(size), SEEK_SET) == static_cast<off_t>(size);
}

FileHandle OpenFileForRead(const QString& path) {
    const QByteArray native = NativePath(path);
    int fd;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

FileHandle OpenFileForReadNoFollow(const QString& path) {
    const QByteArray native = NativePath(path);
    int fd;
    do {
        // Never waited on: a FIFO under a game file's name answers at once.
        fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One read: it may return fewer bytes than asked, 0 at the end of the file and -1 on an error.
std::int64_t ReadFile(FileHandle file, void* buffer, std::int64_t size) {
    ssize_t n;
    do {
        n = ::read(file, buffer, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t WriteFile(FileHandle file, const void* data, std::int64_t size) {
    const char* p = static_cast<const char*>(data);
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(file, p + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // An error after some progress returns the shorter count: 60 of 100 bytes written
            // gives 60, not -1. Callers must therefore compare the result with size.
            return done == 0 ? -1 : done;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t WriteFile(FileHandle file, const QByteArray& bytes) {
    return WriteFile(file, bytes.constData(), bytes.size());
}

bool CloseFile(FileHandle file) {
    // Not retried on EINTR: Linux has released the descriptor by then, and its number may already
    // belong to another file.
    return file >= 0 && ::close(file) == 0;
}

bool MakeExecutable(const QString& path) {
    const QByteArray native = NativePath(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode)) {
        // stat succeeded, so errno holds no reason yet; one is set for the caller.
        errno = EISDIR;
        return false;
    }
    // Each read bit shifted by two is the run bit of the same class: 0640 gives 0110 and the file
    // becomes 0750. The owner's run bit is added in any case.
    const mode_t run = ((info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2) | S_IXUSR;
    // With the bits already there chmod is skipped, so a file owned by someone else can still
    // succeed.
    return (info.st_mode & run) == run || ::chmod(native.constData(), (info.st_mode & 07777) | run) == 0;
}

bool MakeExecutable(FileHandle file) {
    struct stat info {};
    if (::fstat(file, &info) != 0)
        return false;
    const mode_t run = ((info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2) | S_IXUSR;
    return (info.st_mode & run) == run || ::fchmod(file, (info.st_mode & 07777) | run) == 0;
}

// fdatasync covers the content and the size needed to read it back; a new or changed name needs
// SyncFolder on its folder.
bool SyncFile(FileHandle file) {
    return ::fdatasync(file) == 0;
}

namespace {

FileHandle OpenFolder(const QString& path) {
    // An empty path stands for the current folder, since open rejects an empty name.
    return ::open(NativePath(path.isEmpty() ? QStringLiteral(".") : path).constData(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

bool SyncFolder(const QString& path) {
    const FileHandle folder = OpenFolder(path);
    if (folder == kInvalidFile)
        return false;
    const bool synced = ::fsync(folder) == 0;
    // close may change errno, so the result of fsync is kept across it.
    const int error = errno;
    ::close(folder);
    errno = error;
    return synced;
}

bool SyncFileSystems(const QStringList& folders, QString& failed) {
    // syncfs writes a whole file system in one go: far cheaper than a sync of each file and folder, each of
    // which waits for the disk on its own.
    std::vector<dev_t> synced;
    for (const QString& path : folders) {
        struct stat info {};
        const FileHandle folder = OpenFolder(path);
        bool ok = folder != kInvalidFile && ::fstat(folder, &info) == 0;
        // Folders are grouped by device number: ten folders on one file system cost one syncfs.
        // Each is still opened, so a missing folder fails the call.
        if (ok && std::find(synced.begin(), synced.end(), info.st_dev) == synced.end()) {
            ok = ::syncfs(folder) == 0;
            synced.push_back(info.st_dev);
        }
        const int error = errno;
        if (folder != kInvalidFile)
            ::close(folder);
        if (!ok) {
            failed = path;
            errno = error;
            return false;
        }
    }
    return true;
}

bool ReplaceFile(const QString& from, const QString& to) {
    // rename swaps the target in one step, so others see the old file or the new one. Both paths
    // must be on the same file system.
    return ::rename(NativePath(from).constData(), NativePath(to).constData()) == 0;
}

bool RemoveFile(const QString& path) {
    return ::unlink(NativePath(path).constData()) == 0;
}

// Returns the error code that stands in the way of replacing the path, or 0 when none was found,
// which includes a path that does not exist.
int ReplaceBlocker(const QString& path) {
    const QByteArray native = NativePath(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return 0;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return 0;
    // Opening a running program for writing is refused; the open itself changes nothing.
    const int fd = ::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    // Other refusals, such as EACCES, do not count: a rename depends on the folder's permissions,
    // not the file's.
    return errno == ETXTBSY ? ETXTBSY : 0;
}

// Leaves the file position alone. A count below size means the end of the file was reached; an
// error gives -1 even after some bytes arrived.
std::int64_t ReadFileAt(FileHandle file, void* buffer, std::int64_t size, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(file, static_cast<char*>(buffer) + done, static_cast<size_t>(size - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool WriteFileAt(FileHandle file, const void* data, std::int64_t size, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(file, static_cast<const char*>(data) + done,
                                   static_cast<size_t>(size - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // False can leave earlier parts of the data already written.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

std::optional<FileStamp> StampOf(const QString& path) {
    struct stat st {};
    if (::lstat(NativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // The time is in whole nanoseconds: 2 s and 5 ns become 2000000005.
    return FileStamp{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<QByteArray> ReadOwnFile(const QString& path, std::int64_t limit, FileStamp* stamp) {
    int fd;
    do {
        fd = ::open(NativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> bytes;
    // The checks use the open descriptor, so they concern the very file that is read, even if the
    // path is replaced meanwhile. An empty file gives an empty array, not nullopt.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit) {
        QByteArray read(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
        // One byte more than it had: a file that grew since is not what was checked.
        char more = 0;
        if (ReadFileAt(fd, read.data(), st.st_size, 0) == st.st_size &&
            ReadFileAt(fd, &more, 1, st.st_size) == 0) {
            bytes = std::move(read);
            if (stamp != nullptr)
                *stamp =
                    FileStamp{static_cast<std::int64_t>(st.st_size),
                              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        }
    }
    ::close(fd);
    return bytes;
}

bool WriteOwnFile(const QString& path, const QByteArray& bytes) {
    // The temporary file lies beside the target, which keeps the final rename within one file
    // system.
    QByteArray name = NativePath(path) + ".XXXXXX";
    // mkostemp creates with O_EXCL: a name taken, a link included, is never opened.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file with mode 0600; fchmod sets 0644 whatever the umask.
    const bool written = ::fchmod(fd, 0644) == 0 && WriteFile(fd, bytes) == bytes.size();
    // close comes first in the condition so that it runs even after a failed write.
    if (::close(fd) != 0 || !written || ::rename(name.constData(), NativePath(path).constData()) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        errno = error;
        return false;
    }
    return true;
}

bool IsOwnFolder(const QString& path) {
    struct stat st {};
    QByteArray native = NativePath(path);
    // With a trailing slash lstat would follow a link and report its target folder. The size test
    // keeps "/" itself intact.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeOwnFolder(const QString& path) {
    if (IsOwnFolder(path))
        return true;
    QByteArray native = NativePath(path);
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    struct stat st {};
    // Whatever is not a real folder is removed; for a link that is the link, not its target.
    if (::lstat(native.constData(), &st) == 0 && ::unlink(native.constData()) != 0)
        return false;
    // If another process made the folder first, mkdir fails but the second check still accepts it.
    return ::mkdir(native.constData(), 0755) == 0 || IsOwnFolder(path);
}

bool IsLink(const QString& path) {
    struct stat st {};
    return ::lstat(NativePath(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool CreateDirectory(const QString& path) {
    return ::mkdir(NativePath(path).constData(), 0755) == 0;
}

bool CreateDirectories(const QString& path) {
    const QString disk = DiskPath(path);
    if (disk.isEmpty() || DirectoryExists(disk))
        return true;
    qsizetype pos = 0;
    // Makes each level in turn: "a/b/c" tries "a", "a/b" and "a/b/c". A leading slash gives an
    // empty part, which is skipped.
    while (pos < disk.size()) {
        qsizetype slash = disk.indexOf(u'/', pos);
        if (slash < 0)
            slash = disk.size();
        const QString part = disk.left(slash);
        pos = slash + 1;
        if (part.isEmpty() || DirectoryExists(part))
            continue;
        if (!CreateDirectory(part) && errno != EEXIST)
            return false;
    }
    // EEXIST is let through above, so this check catches a plain file standing where a folder is
    // needed.
    return DirectoryExists(disk);
}

bool FileExists(const QString& path) {
    struct stat st {};
    // True for anything but a folder; a link counts by its target, so a dangling one is false.
    return ::stat(NativePath(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const QString& path) {
    struct stat st {};
    return ::stat(NativePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString ExecutablePath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    // readlink adds no terminating zero, so the length is passed explicitly.
    return QFile::decodeName(QByteArray(buf, n));
}

QString ExecutableFolder() {
    const QString exe = ExecutablePath();
    // Keeps the final slash: "/opt/app/run" gives "/opt/app/". An empty path gives -1 + 1 = 0
    // characters.
    return exe.left(exe.lastIndexOf(u'/') + 1);
}

QString ExecutableName() {
    const QString exe = ExecutablePath();
    return exe.mid(exe.lastIndexOf(u'/') + 1);
}

} // namespace platform
