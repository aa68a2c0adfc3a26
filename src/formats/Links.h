#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// The addresses the link buttons open, stamped into the launcher by vendaria-kit as the RCDATA resource
// LINKS: UTF-8 lines "name=address", one per link. A link with no address (or none stamped) hides its
// button.
inline constexpr char kLinksResource[] = "LINKS";

using LinkTable = std::map<QString, QString>; // name -> address

// The names a link can have: site, forum, facebook, register, board.
const QStringList& LinkNames();

// Why an address cannot be a link, or the empty text when it can: an absolute http or https address
// (the empty text is a link that hides its button).
QString LinkAddressProblem(const QString& address);

QByteArray BuildLinks(const LinkTable& links);
// nullopt for a line without "=", an unknown name, a name given twice or an address that cannot be a link.
std::optional<LinkTable> ParseLinks(QByteArrayView bytes);
