#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What one vendaria-update run works with, from a stamped launcher or from the options.
struct HeadlessSettings {
    QString address;    // ends with "/"
    QString clientPath; // data.dat lies in the game folder plus the folder part of this
    QString launcher;   // the stamped launcher the settings came from; empty with --address
    // Release keys (PEM) the manifest's signature is checked against: --public-key, or a stamped launcher's.
    QList<QByteArray> publicKeys;
    QString dir; // the game folder, absolute, ending with "/"
    bool full = false;
    bool check = false;
    bool json = false;
    bool quiet = false;
};

// The outcome of reading the command line: settings to run with, or an exit code with the text that goes
// with it (usage and errors on standard error, help and version on standard output).
struct ParsedCommandLine {
    std::optional<HeadlessSettings> settings;
    int exitCode = 0;
    QString out;
    QString err;
};

// Exit codes of vendaria-update.
enum HeadlessExit : int {
    kExitCurrent = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitRefused = 3,
    kExitWouldFetch = 10,
};

// Reads the arguments (program name first). The game folder is made when it does not exist yet.
ParsedCommandLine ParseCommandLine(const QStringList& arguments);

// The settings record and release keys of a stamped launcher; an error text when it carries no settings.
struct LauncherSettings {
    QString address;
    QString clientPath;
    QList<QByteArray> publicKeys;
    QString error;
};
LauncherSettings ReadLauncherSettings(const QString& launcher);

// A PEM public key file, checked to hold a key; an error text otherwise.
struct PublicKeyFile {
    QByteArray pem;
    QString error;
};
PublicKeyFile ReadPublicKey(const QString& path);
