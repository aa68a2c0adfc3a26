/*
 * Turns the table of link addresses into lines of text and back. ParseLinks holds every line to
 * the fixed name list and to LinkAddressProblem, and gives up the whole table at the first line
 * that fails; BuildLinks writes what it is given without those checks.
 */
#include "formats/Links.h"

#include <QUrl>

const QStringList& LinkNames() {
    static const QStringList names{QStringLiteral("site"), QStringLiteral("forum"),
                                   QStringLiteral("facebook"), QStringLiteral("register"),
                                   QStringLiteral("board")};
    return names;
}

QString LinkAddressProblem(const QString& address) {
    if (address.isEmpty())
        return {};
    const QUrl url(address, QUrl::StrictMode);
    // Only web pages: a link must never open a local file or start some other program.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty())
        return QStringLiteral("'%1' is no http or https address").arg(address);
    if (address.contains(u'\n') || address.contains(u'\r'))
        return QStringLiteral("an address is one line");
    return {};
}

QByteArray BuildLinks(const LinkTable& links) {
    QByteArray out;
    // The map iterates in name order, so equal tables give equal bytes.
    for (const auto& [name, address] : links)
        out += name.toUtf8() + '=' + address.toUtf8() + '\n';
    return out;
}

std::optional<LinkTable> ParseLinks(QByteArrayView bytes) {
    LinkTable links;
    const QString text = QString::fromUtf8(bytes);
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        // Split at the first "=" only: a query such as "?id=5" stays whole in the address.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            return std::nullopt;
        const QString name = line.left(eq);
        const QString address = line.mid(eq + 1);
        // A name with an empty address passes and stays in the table.
        if (!LinkNames().contains(name) || links.count(name) != 0 || !LinkAddressProblem(address).isEmpty())
            return std::nullopt;
        links[name] = address;
    }
    return links;
}
