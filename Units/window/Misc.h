#pragma once

#include <QString>

// The desktop shortcut: a freedesktop entry "<name>.desktop" in the user's desktop folder that runs
// target in folder. An empty name writes nothing; an existing entry of that name is replaced. Failures
// are not reported, as with any shortcut the desktop cannot take.
void CreateDesktopIcon(const QString& target, const QString& name, const QString& folder,
                       const QString& description);

// The entry's text. Every value is escaped, and the program quoted, as the desktop entry format
// requires, so spaces, quotes, '%' or '$' in a name or path never change what the entry runs.
QString DesktopEntryText(const QString& target, const QString& name, const QString& folder,
                         const QString& description);

// One argument of an Exec key, quoted and escaped for the Exec rules (before the string escapes).
QString QuoteExecArgument(const QString& argument);

// A value of type string: backslash, line breaks, tabs and a leading blank escaped.
QString EscapeDesktopString(const QString& value);
