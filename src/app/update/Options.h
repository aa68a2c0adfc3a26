#pragma once

#include "formats/ReleaseSignature.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What one vendaria-update run works with, from a stamped launcher or from the options.
struct HeadlessSettings {
    QString address;    // ends with "/"
    QString clientPath; // data.dat lies in the game folder plus the folder part of this
    QString launcher;   // the stamped launcher the settings came from; empty with --address
    // Release keys the manifest's signature is checked against: --public-key, or a stamped launcher's. None:
    // the release is taken unsigned, as the launcher without keys takes it.
    std::vector<PublicKey> publicKeys;
    QString dir; // the game folder, absolute, ending with "/"
    bool full = false;
    bool check = false;
    bool json = false;
    bool quiet = false;
    bool usePacks = true; // off with --bz2-only
};

// The outcome of reading the command line: settings to run with, or an exit code with the text that goes
// with it (usage and errors on standard error, help and version on standard output).
struct ParsedCommandLine {
    std::optional<HeadlessSettings> settings;
    int exitCode = 0;
    QString out;
    QString err;
    // Settings that name a game folder that cannot be used: this, exitCode and err tell why.
    QString folderProblem;
};

// Exit codes of vendaria-update.
enum HeadlessExit : int {
    kExitCurrent = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitRefused = 3,
    kExitBusy = 3, // another run holds the game folder
    kExitWouldFetch = 10,
};

// Reads the arguments (program name first). The game folder is made when it does not exist yet.
ParsedCommandLine ParseCommandLine(const QStringList& arguments);

// The settings record and release keys of a stamped launcher; an error text when it carries no settings.
struct LauncherSettings {
    QString address;
    QString clientPath;
    std::vector<PublicKey> publicKeys;
    QString error;
};
LauncherSettings ReadLauncherSettings(const QString& launcher);

// The Ed25519 key of a PEM public key file; an error text when the file holds none.
struct PublicKeyFile {
    PublicKey key;
    QString error;
};
PublicKeyFile ReadPublicKey(const QString& path);
