/*
 * Builds freedesktop desktop entries and stores them in the user's application menu or on the
 * desktop. DesktopEntryText makes the text for both, passing values through the escaping helpers.
 * InstallMenuEntry writes an icon and an entry that share an id and reports success;
 * CreateDesktopIcon writes one file named after the entry and gives up silently on failure. Files
 * are written through QSaveFile, so a failed write leaves an earlier file as it was.
 */
#include "window/Misc.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>

QString QuoteExecArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%'; // a field code otherwise
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

QString EscapeDesktopString(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u' ' && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

QString DesktopEntryText(const QString& target, const QString& name, const QString& folder,
                         const QString& description, const DesktopEntryExtras& extras) {
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Version=1.0\n");
    text += QStringLiteral("Name=") + EscapeDesktopString(name) + u'\n';
    text += QStringLiteral("Comment=") + EscapeDesktopString(description) + u'\n';
    // Two layers, undone by the reader in reverse: quoting for the command line first, string
    // escaping last. A target /opt/a$b becomes "/opt/a\$b" and is then written as "/opt/a\\$b".
    text += QStringLiteral("Exec=") + EscapeDesktopString(QuoteExecArgument(target)) + u'\n';
    text += QStringLiteral("Path=") + EscapeDesktopString(folder) + u'\n';
    text += QStringLiteral("Terminal=false\n");
    if (!extras.icon.isEmpty())
        text += QStringLiteral("Icon=") + EscapeDesktopString(extras.icon) + u'\n';
    if (!extras.wmClass.isEmpty())
        text += QStringLiteral("StartupWMClass=") + EscapeDesktopString(extras.wmClass) + u'\n';
    // Categories is a list, whose items each end in a semicolon.
    if (!extras.category.isEmpty())
        text += QStringLiteral("Categories=") + EscapeDesktopString(extras.category) + QStringLiteral(";\n");
    return text;
}

namespace {

constexpr QFileDevice::Permissions kRunnableEntry =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

bool WriteWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // A failed or short write never reaches commit, and the destructor then discards the temporary
    // file.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Accepts a name only if it stays a single file name: with a slash, or as "..", it could lead to
// another folder.
bool UsableName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(QChar(0)) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace

QString LauncherDesktopId(const QString& launcherFolder) {
    // The canonical path resolves symbolic links, so a folder reached through a link gets the same
    // id as when reached directly. It is empty for a folder that does not exist; the cleaned
    // absolute path stands in then.
    QString folder = QFileInfo(launcherFolder).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QFileInfo(launcherFolder).absoluteFilePath());
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("net.vendaria.Game_") + QString::fromLatin1(digest.left(16));
}

bool InstallMenuEntry(const QString& id, const QString& target, const QString& name, const QString& folder,
                      const QString& description, const QImage& picture, const QString& wmClass) {
    if (!UsableName(name) || picture.isNull())
        return false;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return false;
    const QString icons = data + QStringLiteral("/icons/hicolor/256x256/apps");
    const QString applications = data + QStringLiteral("/applications");
    if (!QDir().mkpath(icons) || !QDir().mkpath(applications))
        return false;
    QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the margins beside a picture that is not square are
    // never painted over.
    icon.fill(Qt::transparent);
    {
        const QImage scaled = picture.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&icon);
        // A 400 x 200 picture scales to 256 x 128 and is drawn at (0, 64). The block ends the
        // painter before the icon is saved.
        painter.drawImage((256 - scaled.width()) / 2, (256 - scaled.height()) / 2, scaled);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The icon goes first, so a failure here leaves no new entry pointing to a picture that was
    // not written. If the entry fails afterwards, the icon stays.
    if (!icon.save(&buffer, "PNG") || !WriteWhole(icons + u'/' + id + QStringLiteral(".png"), png))
        return false;
    const QString text =
        DesktopEntryText(target, name, folder, description, {id, wmClass, QStringLiteral("Game")});
    return WriteWhole(applications + u'/' + id + QStringLiteral(".desktop"), text.toUtf8());
}

void CreateDesktopIcon(const QString& target, const QString& name, const QString& folder,
                       const QString& description, const DesktopEntryExtras& extras) {
    // The name is a file name inside the desktop folder, never a way out of it.
    if (!UsableName(name))
        return;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The desktop folder is used only if it exists; unlike the menu folders it is not created.
    if (desktop.isEmpty() || !QDir(desktop).exists())
        return;
    QSaveFile file(desktop + u'/' + name + QStringLiteral(".desktop"));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(DesktopEntryText(target, name, folder, description, extras).toUtf8());
    // The result of write needs no check of its own: after a write error commit fails and the
    // target stays untouched.
    if (!file.commit())
        return;
    // Several desktops start an entry lying on the desktop only if it is executable. This comes
    // after commit because fileName is the final path, which a first-time entry does not have
    // before.
    QFile::setPermissions(file.fileName(), kRunnableEntry);
}
