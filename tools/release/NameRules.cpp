/*
 * Decides whether a path found on disk can be sent to the launcher, and gives the key by which two
 * paths count as one file. The tests run from the raw bytes to the decoded text to the manifest's
 * form of the path, and the first failure is the one reported.
 */
#include "tools/release/NameRules.h"

#include "formats/Manifest.h"

#include <QStringDecoder>

QString NameProblem(const QByteArray& relativePath) {
    // Stateless makes a sequence cut off at the end an error instead of input kept for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(relativePath);
    if (decoder.hasError()) {
        return QStringLiteral("the name is not valid UTF-8");
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            return QStringLiteral("the name holds a control character");
        }
        if (u == u'*') {
            return QStringLiteral("the name holds '*', which separates the names of a batch request");
        }
        if (u == u'\\') {
            return QStringLiteral("the name holds '\\', which the launcher reads as a folder separator");
        }
    }
    // Only ASCII letters count as drives: "C:data" is refused here, "é:data" is not.
    if (text.size() >= 2 && text[1] == QLatin1Char(':') && text[0].isLetter() && text[0].unicode() < 0x80) {
        return QStringLiteral("the path begins like a drive (\"%1\")").arg(text.left(2));
    }
    QString manifestPath = text;
    // Backslashes were refused above, so each one in the result stands for a real folder
    // separator.
    manifestPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!IsGamePath(manifestPath)) {
        return QStringLiteral("the launcher would not write this path inside the game folder");
    }
    return {};
}

QString CaseKey(const QString& relativePath) {
    return relativePath.toCaseFolded();
}
