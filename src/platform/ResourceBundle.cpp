/*
 * Reads, edits and writes a set of resources stored as a checksummed block at the end of a file.
 * Reading works from the back: the fixed-size footer is recognised by its magic and gives the body
 * size, which locates the block, and Parse then checks the digest before it reads an entry.
 * SplitFile and ReadFromFile both find the block and leave the checking to Parse. The entries stay
 * strictly sorted throughout: Parse refuses any other order, the lookups rely on it for their
 * binary search, and Serialize writes them as they stand.
 */
#include "platform/ResourceBundle.h"

#include "platform/Files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace platform {
namespace {

constexpr char kMagic[8] = {'V', 'N', 'D', 'R', 'R', 'E', 'S', '1'};
// Type, kind, number and name size at 2 bytes each, then a 4-byte data size: 4 * 2 + 4 = 12. The
// name and the data follow.
constexpr qsizetype kEntryHeaderSize = 12;
constexpr qsizetype kDigestSize = 32;

enum : std::uint16_t { kKindNumber = 0, kKindName = 1 };

// Little-endian whatever the host, and with no alignment needed: bytes 34 12 give 0x1234. Without
// the unsigned casts a byte from 0x80 up would be sign-extended and spoil the upper bits.
std::uint16_t Get16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                      (static_cast<unsigned char>(p[1]) << 8));
}

std::uint32_t Get32(const char* p) {
    return static_cast<std::uint32_t>(Get16(p)) | (static_cast<std::uint32_t>(Get16(p + 2)) << 16);
}

std::uint64_t Get64(const char* p) {
    return static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

void Put16(QByteArray& out, std::uint16_t v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void Put32(QByteArray& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

void Put64(QByteArray& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::array<unsigned char, kDigestSize> Sha256(QByteArrayView data) {
    std::array<unsigned char, kDigestSize> digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), static_cast<size_t>(data.size()), digest.data(), &size, EVP_sha256(),
                   nullptr) != 1 ||
        size != kDigestSize)
        digest.fill(0xFF); // never matches a stored digest of real data
    return digest;
}

struct Footer {
    std::uint32_t version = 0;
    std::uint32_t count = 0;
    std::uint64_t bodySize = 0;
    const char* digest = nullptr;
};

// The footer as it stands, or nullopt when the last bytes are no footer of ours.
std::optional<Footer> ReadFooter(const char* p) {
    if (std::memcmp(p + ResourceBundle::kFooterSize - sizeof kMagic, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    Footer f;
    f.version = Get32(p);
    f.count = Get32(p + 4);
    f.bodySize = Get64(p + 8);
    // Points into the caller's buffer, which must outlive the Footer. The offsets are 0, 4, 8, 16
    // for the digest and 48 for the magic, 56 bytes in all.
    f.digest = p + 16;
    return f;
}

auto OrderKey(const ResourceEntry& e) {
    // false sorts before true, so the negated flag puts numbers ahead of names within a type.
    return std::make_tuple(e.type, !e.id.isNumber, e.id.number, e.id.name);
}

bool Less(const ResourceEntry& a, const ResourceEntry& b) {
    return OrderKey(a) < OrderKey(b);
}

bool AllDigits(const QString& s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Reads exactly size bytes at offset; false on any shortfall.
bool ReadAt(int fd, char* buffer, qint64 size, qint64 offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the file ended early, for example because it shrank after its size was taken.
        if (n <= 0)
            return false;
        buffer += n;
        size -= n;
        offset += n;
    }
    return true;
}

} // namespace

ResourceId ResourceBundle::Normalized(const ResourceId& id) {
    if (id.isNumber)
        return ResourceId::Number(id.number);
    return ResourceId::Name(id.name.toUpper());
}

std::optional<ResourceBundle> ResourceBundle::Parse(QByteArrayView bytes) {
    if (bytes.size() < kFooterSize)
        return std::nullopt;
    const char* footerStart = bytes.data() + bytes.size() - kFooterSize;
    const auto footer = ReadFooter(footerStart);
    // The body size must fit exactly: 200 bytes passed in need a bodySize of 144.
    if (!footer || footer->version != kVersion ||
        footer->bodySize != static_cast<std::uint64_t>(bytes.size() - kFooterSize))
        return std::nullopt;
    const QByteArrayView body = bytes.first(bytes.size() - kFooterSize);
    const auto digest = Sha256(body);
    if (std::memcmp(digest.data(), footer->digest, kDigestSize) != 0)
        return std::nullopt;

    ResourceBundle bundle;
    const char* p = body.data();
    qsizetype left = body.size();
    for (std::uint32_t i = 0; i < footer->count; ++i) {
        if (left < kEntryHeaderSize)
            return std::nullopt;
        ResourceEntry e;
        e.type = Get16(p);
        const std::uint16_t kind = Get16(p + 2);
        const std::uint16_t number = Get16(p + 4);
        const qsizetype nameSize = Get16(p + 6);
        const std::uint64_t dataSize = Get32(p + 8);
        p += kEntryHeaderSize;
        left -= kEntryHeaderSize;
        // Added in 64 bits, where a 16-bit and a 32-bit size cannot overflow. Past this check both
        // reads below stay inside the body.
        if (static_cast<std::uint64_t>(left) < static_cast<std::uint64_t>(nameSize) + dataSize)
            return std::nullopt;
        if (kind == kKindNumber) {
            if (nameSize != 0)
                return std::nullopt;
            e.id = ResourceId::Number(number);
        } else if (kind == kKindName) {
            const QString name = QString::fromUtf8(p, nameSize);
            // The same names Put refuses. Converting back and comparing also rejects invalid
            // UTF-8, which fromUtf8 would quietly replace.
            if (number != 0 || name.isEmpty() || AllDigits(name) ||
                name.toUtf8() != QByteArrayView(p, nameSize))
                return std::nullopt;
            e.id = ResourceId::Name(name.toUpper());
        } else {
            return std::nullopt;
        }
        p += nameSize;
        e.data = QByteArray(p, static_cast<qsizetype>(dataSize));
        p += dataSize;
        left -= nameSize + static_cast<qsizetype>(dataSize);
        // Checked on the upper-case name, so two names that differ only in case count as a
        // duplicate.
        if (!bundle.entries_.empty() && !Less(bundle.entries_.back(), e))
            return std::nullopt; // out of order or a duplicate: not something we wrote
        bundle.entries_.push_back(std::move(e));
    }
    // Bytes left over mean the count and the body disagree.
    if (left != 0)
        return std::nullopt;
    return bundle;
}

BundleSplit ResourceBundle::SplitFile(const QByteArray& file) {
    BundleSplit split;
    split.base = file;
    if (file.size() < kFooterSize)
        return split;
    const auto footer = ReadFooter(file.constData() + file.size() - kFooterSize);
    if (!footer)
        return split;
    // The magic is there, so from here a failure means Damaged rather than Absent, and base stays
    // the whole file.
    split.state = BundleSplit::State::Damaged;
    // Compared before kFooterSize is added, so a huge bodySize cannot wrap. In a 1000-byte file a
    // bodySize of 144 gives a bundle of 200 bytes and a base of 800.
    if (footer->bodySize > static_cast<std::uint64_t>(file.size() - kFooterSize))
        return split;
    const qsizetype bundleSize = static_cast<qsizetype>(footer->bodySize) + kFooterSize;
    auto bundle = Parse(QByteArrayView(file).last(bundleSize));
    if (!bundle)
        return split;
    split.state = BundleSplit::State::Valid;
    split.base = file.first(file.size() - bundleSize);
    split.bundle = std::move(*bundle);
    return split;
}

std::optional<ResourceBundle> ResourceBundle::ReadFromFile(const QString& path) {
    int fd;
    do {
        fd = ::open(NativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    std::optional<ResourceBundle> result;
    struct stat st {};
    char footerBytes[kFooterSize];
    // Only the footer is read first, then just the bundle, so a large executable in front of it is
    // never loaded.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kFooterSize &&
        ReadAt(fd, footerBytes, kFooterSize, st.st_size - kFooterSize)) {
        const auto footer = ReadFooter(footerBytes);
        const auto available = static_cast<std::uint64_t>(st.st_size - kFooterSize);
        if (footer && footer->bodySize <= available) {
            const qint64 bundleSize = static_cast<qint64>(footer->bodySize) + kFooterSize;
            QByteArray bytes(static_cast<qsizetype>(bundleSize), Qt::Uninitialized);
            if (ReadAt(fd, bytes.data(), bundleSize, st.st_size - bundleSize))
                result = Parse(bytes);
        }
    }
    ::close(fd);
    return result;
}

// Less(key, *it) tells a hit from the next larger entry, which lower_bound returns when there is
// none equal. The pointer goes into entries_ and is good only until the bundle is changed or
// destroyed.
const QByteArray* ResourceBundle::Find(std::uint16_t type, const ResourceId& id) const {
    const ResourceEntry key{type, Normalized(id), {}};
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key, Less);
    if (it == entries_.end() || Less(key, *it))
        return nullptr;
    return &it->data;
}

void ResourceBundle::Put(std::uint16_t type, const ResourceId& id, QByteArray data) {
    if (!id.isNumber) {
        if (id.name.isEmpty() || AllDigits(id.name))
            throw std::invalid_argument("a resource name must not be empty or all digits");
        // Measured in upper case, the form that is stored, as changing case can change the byte
        // count. The size field holds 16 bits.
        if (id.name.toUpper().toUtf8().size() > 0xFFFF)
            throw std::invalid_argument("a resource name is limited to 65535 bytes");
    }
    if (static_cast<std::uint64_t>(data.size()) > kMaxDataSize)
        throw std::invalid_argument("a resource is limited to 4 GiB");
    ResourceEntry entry{type, Normalized(id), std::move(data)};
    // The first entry not less than the new one is either its equal, whose data is replaced, or
    // the place where inserting keeps the order.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), entry, Less);
    if (it != entries_.end() && !Less(entry, *it))
        it->data = std::move(entry.data);
    else
        entries_.insert(it, std::move(entry));
}

bool ResourceBundle::Remove(std::uint16_t type, const ResourceId& id) {
    const ResourceEntry key{type, Normalized(id), {}};
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key, Less);
    if (it == entries_.end() || Less(key, *it))
        return false;
    entries_.erase(it);
    return true;
}

void ResourceBundle::RemoveType(std::uint16_t type) {
    std::erase_if(entries_, [type](const ResourceEntry& e) { return e.type == type; });
}

QByteArray ResourceBundle::Serialize() const {
    QByteArray out;
    for (const ResourceEntry& e : entries_) {
        const QByteArray name = e.id.isNumber ? QByteArray() : e.id.name.toUtf8();
        Put16(out, e.type);
        Put16(out, e.id.isNumber ? kKindNumber : kKindName);
        Put16(out, e.id.isNumber ? e.id.number : 0);
        Put16(out, static_cast<std::uint16_t>(name.size()));
        Put32(out, static_cast<std::uint32_t>(e.data.size()));
        out.append(name);
        out.append(e.data);
    }
    // Size and digest are taken before the footer is appended, as they cover the body alone.
    const qsizetype bodySize = out.size();
    const auto digest = Sha256(out);
    Put32(out, kVersion);
    Put32(out, static_cast<std::uint32_t>(entries_.size()));
    Put64(out, static_cast<std::uint64_t>(bodySize));
    out.append(reinterpret_cast<const char*>(digest.data()), kDigestSize);
    out.append(kMagic, sizeof kMagic);
    return out;
}

} // namespace platform
