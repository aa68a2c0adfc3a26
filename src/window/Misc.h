#pragma once

#include <QImage>
#include <QString>

// What the desktop's menu and docks need besides the shortcut's own keys; empty parts are left out.
struct DesktopEntryExtras {
    QString icon;     // the icon's name in the user's icon theme
    QString wmClass;  // StartupWMClass: the class the window carries, so docks match it to the entry
    QString category; // Categories: the menu's section
};

// The desktop shortcut: a freedesktop entry "<name>.desktop" in the user's desktop folder that runs
// target in folder. An empty name writes nothing; an existing entry of that name is replaced. Failures
// are not reported, as with any shortcut the desktop cannot take.
void CreateDesktopIcon(const QString& target, const QString& name, const QString& folder,
                       const QString& description, const DesktopEntryExtras& extras = {});

// The desktop ID of the launcher in a game folder: one per folder, made only of letters, digits, '.' and
// '_', so it is a valid file name, application ID and D-Bus-like name.
QString LauncherDesktopId(const QString& launcherFolder);

// The menu entry: "<id>.desktop" in the user's applications folder ($XDG_DATA_HOME/applications) with the
// icon installed as "<id>.png" in the user's hicolor icon theme, made from picture (a square of 256 pixels,
// the picture scaled into it). False when either could not be written.
bool InstallMenuEntry(const QString& id, const QString& target, const QString& name, const QString& folder,
                      const QString& description, const QImage& picture, const QString& wmClass);

// The entry's text. Every value is escaped, and the program quoted, as the desktop entry format
// requires, so spaces, quotes, '%' or '$' in a name or path never change what the entry runs.
QString DesktopEntryText(const QString& target, const QString& name, const QString& folder,
                         const QString& description, const DesktopEntryExtras& extras = {});

// One argument of an Exec key, quoted and escaped for the Exec rules (before the string escapes).
QString QuoteExecArgument(const QString& argument);

// A value of type string: backslash, line breaks, tabs and a leading blank escaped.
QString EscapeDesktopString(const QString& value);
