/*
 * Joins the packs of small files into shared objects, and later tests that each entry's bytes
 * still lie where its group reference says. StageGroups first cuts the ordered member list into
 * ranges on one thread, then reads, verifies and joins the ranges in parallel, writing the group
 * references straight into the callers' entries. The objects it returns are still under working
 * names and have to be committed or discarded by the caller. GroupProblems is the reading side and
 * works from the finished objects in the release folder.
 */
#include "tools/release/Groups.h"

#include "platform/Digest.h"
#include "platform/ParallelFor.h"

#include <QCryptographicHash>
#include <QSet>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The first bytes of the SHA-256 of the path as the manifest compares paths (letter case folded).
std::uint32_t PathCut(const QString& path) {
    // Lower-casing first gives "Data/A.txt" and "data/a.txt" the same cut. The four bytes are
    // joined with the highest first, so the value does not depend on the machine's byte order.
    const QByteArray digest = QCryptographicHash::hash(path.toLower().toUtf8(), QCryptographicHash::Sha256);
    return std::uint32_t(std::uint8_t(digest[0])) << 24 | std::uint32_t(std::uint8_t(digest[1])) << 16 |
           std::uint32_t(std::uint8_t(digest[2])) << 8 | std::uint32_t(std::uint8_t(digest[3]));
}

// Reads exactly `size` bytes from the start; a longer file is cut there, and a shorter one ends
// the loop early and throws.
std::vector<std::uint8_t> ReadWhole(const fs::path& path, std::int64_t size) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    if (fd >= 0) {
        while (done < bytes.size()) {
            // One pread may deliver less than was asked for, so the loop goes on from `done` until
            // the buffer is full.
            const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        ::close(fd);
    }
    if (done != bytes.size())
        throw std::runtime_error(path.string() + ": cannot read it whole");
    return bytes;
}

} // namespace

// Every member's entry must have its pack set, and the entries must outlive the call because their
// group references are filled in through the pointers.
std::vector<StagedObject> StageGroups(const fs::path& outDir, std::vector<GroupMember> members, int threads) {
    std::vector<std::pair<std::size_t, std::size_t>> groups; // [first, end) of members
    std::size_t first = 0;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        bytes += members[i].entry->pack->size;
        // The member that reaches the limit still belongs to the group: packs of 10 MiB and 7 MiB
        // close one group of 17 MiB. The last member closes whatever is open, so no member is left
        // without a range.
        if (bytes >= kGroupBytes || PathCut(members[i].entry->path) % kGroupPathModulus == 0 ||
            i + 1 == members.size()) {
            groups.emplace_back(first, i + 1);
            first = i + 1;
            bytes = 0;
        }
    }
    // One slot per range lets the threads store their results without a lock; a slot whose `part`
    // stays empty marks a range that made no object.
    std::vector<StagedObject> staged(groups.size());
    try {
        platform::ParallelFor(groups.size(), threads, [&](std::size_t g) {
            const auto [from, to] = groups[g];
            if (to - from < 2)
                return; // one file alone gains nothing
            std::vector<std::uint8_t> object;
            std::vector<std::int64_t> offsets;
            for (std::size_t i = from; i < to; ++i) {
                const std::vector<std::uint8_t> pack =
                    ReadWhole(members[i].packBytes, members[i].entry->pack->size);
                // The group stands for these bytes: a pack that is not what its entry says is a broken
                // release.
                if (platform::Sha256Of(pack) != members[i].entry->pack->sha256)
                    throw std::runtime_error(members[i].packBytes.string() +
                                             ": not the pack its entry names");
                // The offset is taken before the pack is appended: packs of 100, 50 and 70 bytes
                // get offsets 0, 100 and 150.
                offsets.push_back(std::int64_t(object.size()));
                object.insert(object.end(), pack.begin(), pack.end());
            }
            staged[g] = StageObject(outDir, object, ".zst");
            // References are set after the object is staged, since its path comes from the hash of
            // the joined bytes.
            for (std::size_t i = from; i < to; ++i)
                members[i].entry->group = GroupRef{staged[g].object, offsets[i - from]};
        });
    } catch (...) {
        for (const StagedObject& object : staged) {
            if (!object.part.empty())
                DiscardObject(object);
        }
        throw;
    }
    std::vector<StagedObject> made;
    for (StagedObject& object : staged) {
        if (!object.part.empty())
            made.push_back(std::move(object));
    }
    return made;
}

QStringList GroupProblems(const fs::path& outDir, const File& entry, QSet<QString>& checkedObjects) {
    if (!entry.group || !entry.pack)
        return {};
    const ReleaseObject& object = entry.group->object;
    const fs::path file = outDir / object.path.toStdString();
    QStringList problems;
    if (!ObjectPresent(outDir, object))
        return {QStringLiteral("%1: group %2 missing or not of size %3")
                    .arg(entry.path, object.path)
                    .arg(object.size)};
    // Marked before hashing, so a damaged object shared by many entries is hashed and reported
    // once, while each entry's own slice is still tested below.
    if (!checkedObjects.contains(object.path)) {
        checkedObjects.insert(object.path);
        if (platform::Sha256Of(ReadWhole(file, object.size)) != object.sha256)
            problems << QStringLiteral("%1: not the bytes of its SHA-256").arg(object.path);
    }
    std::vector<std::uint8_t> member(static_cast<std::size_t>(entry.pack->size));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open counts as -1 bytes, which can't equal the member's size and so ends up in the
    // same problem message.
    const ssize_t n = fd >= 0 ? ::pread(fd, member.data(), member.size(), off_t(entry.group->offset)) : -1;
    if (fd >= 0)
        ::close(fd);
    if (n != ssize_t(member.size()) || platform::Sha256Of(member) != entry.pack->sha256)
        problems << QStringLiteral("%1: its bytes in %2 at %3 are not its pack")
                        .arg(entry.path, object.path)
                        .arg(entry.group->offset);
    return problems;
}
