/*
 * Brings a manifest's bytes, whatever their encoding, into one form for the XML parser. The
 * byte-order mark picks the decoder; the decoded text is then cut, split into lines and encoded
 * again line by line.
 */
#include "formats/Manifest.h"

#include "platform/CodePage.h"

namespace {

// The division drops an odd last byte, so the loop never reads past the end.
QString FromUtf16(const QByteArray& bytes, qsizetype start, bool bigEndian) {
    const qsizetype units = (bytes.size() - start) / 2;
    QString out(units, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + start;
    QChar* dst = out.data();
    for (qsizetype i = 0; i < units; ++i, p += 2) {
        const char16_t u =
            bigEndian ? static_cast<char16_t>(p[0] << 8 | p[1]) : static_cast<char16_t>(p[1] << 8 | p[0]);
        dst[i] = QChar(u);
    }
    return out;
}

QString Decode(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE"))
        return FromUtf16(bytes, 2, false);
    if (bytes.startsWith("\xFE\xFF"))
        return FromUtf16(bytes, 2, true);
    return platform::FromAnsi(bytes);
}

} // namespace

QByteArray ManifestText(const QByteArray& bytes, QStringList& warnings) {
    // Decoding comes before the cut: in UTF-16 even plain letters hold a zero byte.
    QString text = Decode(bytes);
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);

    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        out += ToUtf8(text.mid(start, end - start), warnings);
        out += '\n';
        // CR LF counts as one ending; without this step it would add an empty line.
        if (end < n && text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return out;
}
