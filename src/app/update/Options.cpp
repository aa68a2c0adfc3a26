/*
 * Turns the command line into the settings of one run, or into text to print and an exit code. The
 * server address comes either from a stamped launcher, which also supplies the client path and
 * keys, or from --address with an optional key file. Help, version and usage errors return without
 * settings, which makes RunHeadless print the text and stop. The game folder is examined last: a
 * problem there comes back along with the settings, so that the run can still be reported as
 * failed.
 */
#include "app/update/Options.h"

#include "formats/Settings.h"
#include "formats/SettingsScramble.h"
#include "platform/ResourceBundle.h"
#include "platform/SupportLog.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

namespace {

// For mistakes in the command line: the message is followed by the whole help text. Failure,
// below, is for a correct command line whose folder cannot be used, and leaves the help out.
ParsedCommandLine Usage(const QString& text, const QCommandLineParser& parser) {
    ParsedCommandLine result;
    result.exitCode = kExitUsage;
    result.err = QStringLiteral("vendaria-update: %1\n\n%2").arg(text, parser.helpText());
    return result;
}

ParsedCommandLine Failure(const QString& text) {
    ParsedCommandLine result;
    result.exitCode = kExitFailed;
    result.err = QStringLiteral("vendaria-update: %1\n").arg(text);
    return result;
}

// An http(s) address with a host; the trailing "/" every request address is built on is added.
std::optional<QString> BaseAddress(const QString& text) {
    // Strict mode refuses malformed text instead of repairing it, so the address used is the one
    // that was typed.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return text.endsWith(u'/') ? text : text + u'/';
}

} // namespace

// A non-empty error means the key must not be used; callers test the error, not the key.
PublicKeyFile ReadPublicKey(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot read the public key %1: %2").arg(path, file.errorString())};
    // A release key is a few hundred bytes; anything far larger is not one.
    const std::optional<PublicKey> key = ReadPublicKeyPem(file.read(65536));
    if (!key)
        return {{},
                QStringLiteral("%1 holds no Ed25519 public key (PEM, as \"openssl pkey -pubout\" writes it)")
                    .arg(path)};
    return {*key, {}};
}

LauncherSettings ReadLauncherSettings(const QString& launcher) {
    LauncherSettings result;
    // A file without a bundle, a bundle without the settings record and a record that does not
    // parse all leave texts empty and end in the same error.
    const auto bundle = platform::ResourceBundle::ReadFromFile(launcher);
    const QByteArray* record = bundle ? bundle->Find(platform::ResourceType::RcData,
                                                     platform::ResourceId::Number(kSettingsResourceId))
                                      : nullptr;
    std::optional<SettingsTexts> texts;
    if (record != nullptr) {
        // ScrambleSettings changes the bytes in place, so it gets a copy and the bundle's own
        // record stays as read.
        QByteArray plain = *record;
        ScrambleSettings(plain);
        texts = ParseSettingsRecord(plain);
    }
    if (!texts) {
        result.error = QStringLiteral("%1 is no stamped launcher (no settings in it)").arg(launcher);
        return result;
    }
    // The record is a list of texts addressed by position: 1 is the server address, 5 the client
    // path. Dereferencing the bundle below is sound because texts is only set when a record was
    // found in one.
    result.address = (*texts)[1];
    result.clientPath = (*texts)[5];
    result.publicKeys = StampedPublicKeys(*bundle);
    return result;
}

ParsedCommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Brings a game folder up to date from its update server, without a window.\n"
        "Exit codes: 0 the folder is current, 1 the update failed, 2 usage, 3 verification refused,\n"
        "10 with --check when something would be fetched."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Shows the version."));
    const QCommandLineOption launcher(
        QStringLiteral("launcher"),
        QStringLiteral("Takes address and client path from this stamped launcher."),
        QStringLiteral("STAMPED-LAUNCHER"));
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("The update server's base address (http or https)."),
                                     QStringLiteral("URL"));
    const QCommandLineOption publicKey(
        QStringLiteral("public-key"),
        QStringLiteral("The release key (PEM) the manifest is checked against; "
                       "with --address."),
        QStringLiteral("release.pub"));
    const QCommandLineOption dir(QStringLiteral("dir"),
                                 QStringLiteral("The game folder (default: the current one)."),
                                 QStringLiteral("GAMEDIR"));
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("Hashes every file instead of trusting data.dat."));
    const QCommandLineOption check(QStringLiteral("check"),
                                   QStringLiteral("Fetches nothing; lists what would be fetched."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object per event on standard output."));
    const QCommandLineOption quiet(
        QStringLiteral("quiet"),
        QStringLiteral("No progress and no report; failures still on standard error."));
    const QCommandLineOption bz2Only(
        QStringLiteral("bz2-only"),
        QStringLiteral("Fetches .bz2 files alone, as launchers before zstd packs did."));
    parser.addOptions({help, version, launcher, address, publicKey, dir, full, check, json, quiet, bz2Only});

    // parse() only reports errors, whereas process() would print and exit by itself. That is why
    // help and version are handled by hand below.
    if (!parser.parse(arguments))
        return Usage(parser.errorText(), parser);
    // Help and version are answered before the remaining checks, so they work without --launcher
    // or --address. An unknown option has already failed above.
    if (parser.isSet(help)) {
        ParsedCommandLine result;
        result.out = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        ParsedCommandLine result;
        result.out = QStringLiteral("vendaria-update " VENDARIA_VERSION "\n");
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return Usage(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()),
                     parser);
    // value() returns the last of several values, so a repeated option would silently drop the
    // earlier ones.
    for (const QCommandLineOption* single : {&launcher, &address, &publicKey, &dir}) {
        if (parser.values(*single).size() > 1)
            return Usage(QStringLiteral("--%1 given more than once").arg(single->names().front()), parser);
    }
    // Equal means both were given or neither was; exactly one source of the address is required.
    if (parser.isSet(launcher) == parser.isSet(address))
        return Usage(QStringLiteral("give either --launcher or --address"), parser);
    if (parser.isSet(publicKey) && !parser.isSet(address))
        return Usage(QStringLiteral("--public-key goes with --address (a stamped launcher carries its keys)"),
                     parser);

    HeadlessSettings settings;
    settings.full = parser.isSet(full);
    settings.check = parser.isSet(check);
    settings.json = parser.isSet(json);
    settings.quiet = parser.isSet(quiet);
    settings.usePacks = !parser.isSet(bz2Only);

    if (parser.isSet(address)) {
        const auto base = BaseAddress(parser.value(address));
        // The refused text may contain a user name and password, so it is masked before it is
        // printed.
        if (!base)
            return Usage(QStringLiteral("'%1' is no http or https address")
                             .arg(platform::SupportLog::MaskPasswords(parser.value(address))),
                         parser);
        settings.address = *base;
        // Without this option publicKeys stays empty. A key that was named but cannot be read ends
        // the run here instead of falling back to that empty list.
        if (parser.isSet(publicKey)) {
            const PublicKeyFile key = ReadPublicKey(parser.value(publicKey));
            if (!key.error.isEmpty())
                return Usage(key.error, parser);
            settings.publicKeys.push_back(key.key);
        }
    } else {
        // Made absolute because RunHeadless later changes the current folder to the game folder,
        // where a relative path would point to another place.
        settings.launcher = QFileInfo(parser.value(launcher)).absoluteFilePath();
        const LauncherSettings stamped = ReadLauncherSettings(settings.launcher);
        if (!stamped.error.isEmpty())
            return Usage(stamped.error, parser);
        // Taken as stamped: a stamped address without its "/" is the launcher's own failure, shown as it
        // would show it.
        settings.address = stamped.address;
        settings.clientPath = stamped.clientPath;
        settings.publicKeys = stamped.publicKeys;
    }

    const QString folder = QDir(parser.isSet(dir) ? parser.value(dir) : QDir::currentPath()).absolutePath();
    // Later code appends names directly to dir, so it has to end in "/". "/games/v" becomes
    // "/games/v/", while the root folder already ends in one and is not doubled.
    settings.dir = folder.endsWith(u'/') ? folder : folder + u'/';
    // A folder that cannot be used still gets its report: the run is known by now.
    ParsedCommandLine result;
    // Tested before mkpath, which would fail on a plain file too but with the message that the
    // folder cannot be created. This case counts as a usage error, the other two as failures.
    if (QFileInfo(folder).exists() && !QFileInfo(folder).isDir()) {
        result = Usage(QStringLiteral("%1 is no folder").arg(folder), parser);
        result.folderProblem = QStringLiteral("%1 is no folder").arg(folder);
    } else if (!QDir().mkpath(folder)) {
        result = Failure(QStringLiteral("cannot create the game folder %1").arg(folder));
        result.folderProblem = QStringLiteral("cannot create the game folder %1").arg(folder);
    } else if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        // Write permission alone is not enough: entering a folder and creating files in it need
        // the execute permission as well. mkpath succeeds on a folder that already exists, so this
        // test covers old and new folders alike.
        result = Failure(QStringLiteral("cannot write the game folder %1").arg(folder));
        result.folderProblem = QStringLiteral("cannot write the game folder %1").arg(folder);
    }
    // Set even when folderProblem is filled, so RunHeadless must look at folderProblem before it
    // starts a run.
    result.settings = std::move(settings);
    return result;
}
