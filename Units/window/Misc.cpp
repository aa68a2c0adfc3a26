/*
 * Puts an icon that starts a program on the user's desktop, as a desktop entry file. The text
 * passes through two layers of escaping, one for the command line and one for the file format. The
 * file then replaces any earlier one of that name in a single step and is made executable. Each
 * step that fails ends the work without a report.
 */
#include "Units/window/Misc.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

QString QuoteExecArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        // These four characters keep a special meaning inside double quotes, so each gets a
        // backslash: a$b%c becomes "a\$b%%c", quotes included.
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
    // One pass over the input, so backslashes added here are not escaped again. Only a leading
    // blank needs \s, because readers drop blanks after the equals sign.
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
                         const QString& description) {
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Version=1.0\n");
    text += QStringLiteral("Name=") + EscapeDesktopString(name) + u'\n';
    text += QStringLiteral("Comment=") + EscapeDesktopString(description) + u'\n';
    // Quoting comes first because a reader undoes the layers in reverse: a $ in the path becomes
    // \$ and stands in the file as \\$. Swapping the calls would leave the quoting's own
    // backslashes unescaped.
    text += QStringLiteral("Exec=") + EscapeDesktopString(QuoteExecArgument(target)) + u'\n';
    text += QStringLiteral("Path=") + EscapeDesktopString(folder) + u'\n';
    text += QStringLiteral("Terminal=false\n");
    return text;
}

void CreateDesktopIcon(const QString& target, const QString& name, const QString& folder,
                       const QString& description) {
    if (name.isEmpty())
        return;
    // The name is a file name inside the desktop folder, never a way out of it.
    if (name.contains(u'/') || name.contains(QChar(0)) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // A missing desktop folder is not created.
    if (desktop.isEmpty() || !QDir(desktop).exists())
        return;
    QSaveFile file(desktop + u'/' + name + QStringLiteral(".desktop"));
    if (!file.open(QIODevice::WriteOnly))
        return;
    // A failed write is caught by commit(), which then leaves any existing icon untouched.
    file.write(DesktopEntryText(target, name, folder, description).toUtf8());
    if (!file.commit())
        return;
    // Set after commit(), when the file stands under its final name. Many desktops start an entry
    // only if it is executable; this is mode 755.
    QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther);
}
