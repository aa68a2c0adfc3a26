#include "formats/file_utils.h"

#include "platform/CodePage.h"
#include "platform/Exception.h"

#include <QCollator>
#include <QLocale>

#include <bit>

namespace {

constexpr qsizetype kUtf8Capacity = 4096;  // bytes, one kept for the terminating zero
constexpr qsizetype kUtf16Capacity = 8192; // code units, likewise

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The first 2N characters as N bytes, high nibble first; false when one of them is no hex digit.
template <std::size_t N> bool ReadHash(QStringView text, std::array<std::uint8_t, N>& out) {
    if (text.size() < qsizetype(2 * N))
        return false;
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    out = bytes;
    return true;
}

[[noreturn]] void InvalidHash(const QString& text) {
    throw platform::Exception(QStringLiteral("Invalid hash: ") + text);
}

QString TooLongText(const QString& input) {
    return QStringLiteral("Too long: \"") + input + u'"';
}

// One collator per thread: a collator must not be used by two threads at once.
const QCollator& PathCollator() {
    thread_local const QCollator collator = [] {
        QCollator c{QLocale()};
        c.setCaseSensitivity(Qt::CaseSensitive); // case is folded beforehand; width and accents count
        c.setNumericMode(false);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return collator;
}

} // namespace

File::File(bool critical_, bool once_, const QString& path_, const QString& hash_, std::int64_t size_,
           std::uint64_t timestamp_)
    : critical(critical_), once(once_), path(path_), size(size_), timestamp(timestamp_) {
    // A digest that cannot be read would make every check and download of the file fail later with a
    // misleading message; say what is wrong instead.
    if (!ReadHash(hash_, hash))
        InvalidHash(hash_);
}

void SetHash(File& file, const QString& hash) {
    if (hash.size() != 32 || !ReadHash(hash, file.hash))
        InvalidHash(hash);
}

void SetSha256(File& file, const QString& hash) {
    if (hash.size() != 64 || !ReadHash(hash, file.sha256))
        InvalidHash(hash);
    file.hasSha256 = true;
}

bool FilePathLess(const File& a, const File& b) {
    if (a.path.isEmpty() || b.path.isEmpty())
        return a.path.isEmpty() && !b.path.isEmpty();
    return PathCollator().compare(a.path.toCaseFolded(), b.path.toCaseFolded()) < 0;
}

QCollatorSortKey FilePathKey(const QString& path) {
    return PathCollator().sortKey(path.toCaseFolded());
}

QByteArray ToUtf8(const QString& text, QStringList& warnings) {
    QByteArray out = text.toUtf8();
    if (out.size() < kUtf8Capacity - 1)
        return out;
    qsizetype cut = kUtf8Capacity - 1;
    if (out.size() > cut) {
        // Back to the first byte of the character that does not fit.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.truncate(cut);
    }
    warnings << TooLongText(text);
    return out;
}

QString FromUtf8(const QByteArray& bytes, QStringList& warnings) {
    QString out = QString::fromUtf8(bytes);
    if (out.size() < kUtf16Capacity - 1)
        return out;
    qsizetype cut = kUtf16Capacity - 1;
    if (out.size() > cut) {
        if (out[cut].isLowSurrogate() && out[cut - 1].isHighSurrogate())
            --cut;
        out.truncate(cut);
    }
    // The bytes read in the system code page, as the warning has always shown them.
    warnings << TooLongText(platform::FromAnsi(bytes));
    return out;
}

double TimestampValue(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
