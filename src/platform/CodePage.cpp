/*
 * Converts between 8-bit text and UTF-16 one unit at a time. One table serves both directions, so
 * a byte that is decoded and encoded again comes back unchanged.
 */
#include "platform/CodePage.h"

#include <array>

namespace platform {
namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to the C1 control of the same value,
// as Windows' own conversion does.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t ToUnicode(unsigned char b) {
    // Byte 0x80 takes index 0 and becomes U+20AC; bytes outside this range equal their code point.
    if (b >= 0x80 && b < 0xA0)
        return kHigh[b - 0x80];
    return b;
}

} // namespace

QString FromAnsi(QByteArrayView bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = QChar(ToUnicode(static_cast<unsigned char>(bytes[i])));
    return out;
}

QByteArray ToAnsi(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    // A character stored as a surrogate pair is two units here and yields two '?'.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(static_cast<char>(u));
            continue;
        }
        char byte = '?';
        for (std::size_t i = 0; i < kHigh.size(); ++i) {
            if (kHigh[i] == u) {
                // U+2122 sits at index 25, so it becomes 0x80 + 25 = 0x99.
                byte = static_cast<char>(0x80 + i);
                break;
            }
        }
        out.append(byte);
    }
    return out;
}

} // namespace platform
