/*
 * Turns the arguments of vendaria-release into a ParsedCommandLine: a release to make, a release
 * folder to verify, a request for help or version, or a usage error. One table describes the
 * options that take a value. It feeds Qt's parser and the help text, and its store functions then
 * check the parsed values and write them into a ReleaseOptions. That object stays local until the
 * last step, so a caller gets options only when everything was accepted. Nothing is printed here
 * and the process is not ended; the caller acts on the result.
 */
#include "tools/release/ReleaseOptions.h"

#include <QCommandLineParser>

#include <functional>
#include <vector>

namespace {

// One option of the tool: how it is written, and what its values do to the options. A value is never
// empty.
struct OptionSpec {
    // Written without dashes. The same string registers the option and later looks up its values,
    // so the two cannot drift apart.
    const char* name;
    // A value name makes Qt expect a value after the option; with an empty one the option would be
    // a plain switch and values() would return nothing for it.
    const char* valueName;
    const char* description;
    // Gets all values of the option at once, in command-line order and never as an empty list, so
    // front() and back() are valid. Returns nothing on success, else the text of the usage error.
    std::function<std::optional<QString>(ReleaseOptions&, const QStringList& values)> store;
};

// Appends every value to a list of globs.
auto Globs(QStringList ReleaseOptions::*list) {
    // The lambda keeps the member pointer by value, so it outlives this call. Repeats add up:
    // --once a --once b leaves both globs in the list.
    return [list](ReleaseOptions& options, const QStringList& values) -> std::optional<QString> {
        options.*list += values;
        return std::nullopt;
    };
}

// Every option of vendaria-release, declared here only.
const std::vector<OptionSpec>& Options() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Values are stored in table order, so of several faulty options the one listed first
    // here is reported.
    static const std::vector<OptionSpec> specs = {
        {"critical", "GLOB", "Files the launcher verifies on every run.", Globs(&ReleaseOptions::critical)},
        {"once", "GLOB", "Files fetched only when they are missing.", Globs(&ReleaseOptions::once)},
        {"exclude", "GLOB", "Files left out of the release.", Globs(&ReleaseOptions::exclude)},
        {"executable", "GLOB",
         "Files the launcher makes runnable (files with a run bit in GAMEDIR are marked anyway).",
         Globs(&ReleaseOptions::executable)},
        {"self", "FILE", "The stamped launcher, offered as the self-update (its name in ASCII).",
         [](ReleaseOptions& options, const QStringList& values) -> std::optional<QString> {
             // A repeat is refused rather than letting one path silently win, as the field holds
             // only one.
             if (values.size() > 1)
                 return QStringLiteral("--self given twice");
             options.self = values.front();
             return std::nullopt;
         }},
        {"sign", "KEY", "Signs files.xml with this Ed25519 private key (PEM), into files.xml.sig.",
         [](ReleaseOptions& options, const QStringList& values) -> std::optional<QString> {
             if (values.size() > 1)
                 return QStringLiteral("--sign given twice");
             options.signKey = values.front();
             return std::nullopt;
         }},
        {"format", "bz2|zstd|both",
         "What each file is released as: bz2 (what every launcher reads), zstd (packs, indexes and patches, "
         "served as static files) or both (the default).",
         [](ReleaseOptions& options, const QStringList& values) -> std::optional<QString> {
             if (values.size() > 1)
                 return QStringLiteral("--format given twice");
             // Matched exactly, case included: "BZ2" ends in the error branch.
             const QString& value = values.front();
             if (value == QLatin1String("bz2"))
                 options.format = ReleaseFormat::Bz2;
             else if (value == QLatin1String("zstd"))
                 options.format = ReleaseFormat::Zstd;
             else if (value == QLatin1String("both"))
                 options.format = ReleaseFormat::Both;
             else
                 return QStringLiteral("--format takes bz2, zstd or both, not %1").arg(value);
             return std::nullopt;
         }},
        {"patches", "K",
         "Patches of each changed file against its content in each of the K releases before it that OUTDIR "
         "keeps (default 3; 0: none), where smaller than the pack.",
         [](ReleaseOptions& options, const QStringList& values) -> std::optional<QString> {
             bool ok = false;
             // toInt() gives 0 for text that is no number, and 0 is a valid count here, so ok has
             // to be tested too: "abc" yields k = 0 with ok false and is refused, while "0" passes
             // and turns patches off.
             const int k = values.back().toInt(&ok);
             if (values.size() > 1 || !ok || k < 0 || k > 100)
                 return QStringLiteral("--patches takes one number from 0 to 100");
             options.patches = k;
             return std::nullopt;
         }},
        {"patch-effort", "fast|best",
         "How hard patches are made: best (the default) at zstd's level 19 with long-distance matching for "
         "every size, fewer bytes for players at several times the time; fast at level 12 above 1 MiB.",
         [](ReleaseOptions& options, const QStringList& values) -> std::optional<QString> {
             const QString& value = values.front();
             if (values.size() > 1)
                 return QStringLiteral("--patch-effort given twice");
             if (value == QLatin1String("fast"))
                 options.patchEffort = PatchEffort::Fast;
             else if (value == QLatin1String("best"))
                 options.patchEffort = PatchEffort::Best;
             else
                 return QStringLiteral("--patch-effort takes fast or best, not %1").arg(value);
             return std::nullopt;
         }},
        {"prune", "N",
         "Removes the packs, indexes and patches that none of the newest N releases (this one included) "
         "uses, and the manifests kept of older ones.",
         [](ReleaseOptions& options, const QStringList& values) -> std::optional<QString> {
             bool ok = false;
             const int n = values.back().toInt(&ok);
             // 0 is refused although it is the field's default: there it means no pruning, which
             // is had by leaving the option out. N = 1 keeps only what the release being made
             // uses.
             if (values.size() > 1 || !ok || n < 1)
                 return QStringLiteral("--prune takes one number of releases, 1 or more");
             options.prune = n;
             return std::nullopt;
         }},
    };
    return specs;
}

} // namespace

// Faults are reported in a fixed order: what Qt cannot parse, then the values of the table's
// options, then the folders. Only the first one found is returned.
ParsedCommandLine ParseReleaseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes or updates the release in OUTDIR from every regular file below GAMEDIR. A symbolic link\n"
        "to a file inside GAMEDIR is released as that file; links that loop, lead nowhere, lead outside\n"
        "GAMEDIR or to a folder are refused. A GLOB without '/' matches a file's name or its whole path\n"
        "below GAMEDIR; one with '/' matches the whole path ('*' also crosses folders). Exit codes: 0\n"
        "done, 1 failure, 2 usage error."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    for (const OptionSpec& spec : Options()) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(spec.name),
                                            QString::fromLatin1(spec.description),
                                            QString::fromLatin1(spec.valueName)));
    }
    // A mode of its own: OUTDIR KEY.pub in place of GAMEDIR OUTDIR, and no option of the table.
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("Checks the release folder OUTDIR against the public key KEY.pub (vendaria-release "
                       "--verify OUTDIR KEY.pub): the signature, that every .bz2 decodes to its entry's "
                       "size, MD5 and SHA-256, and that every pack, index and patch is what the manifest "
                       "says."));
    parser.addOption(verify);
    parser.addPositionalArgument(QStringLiteral("GAMEDIR"), QStringLiteral("The game folder."));
    parser.addPositionalArgument(QStringLiteral("OUTDIR"), QStringLiteral("The release folder."));

    ParsedCommandLine result;
    // Taken once everything is registered, since the text lists only what the parser knows by
    // then, and before parsing, so that a result with an error carries it too.
    result.usage = parser.helpText();
    // parse() skips the first item as the program name; without the one put in front, the first
    // real argument would be lost. Unlike process(), it reports a fault by returning false and
    // does not exit.
    if (!parser.parse(QStringList{QStringLiteral("vendaria-release")} + arguments)) {
        result.error = parser.errorText();
        return result;
    }
    // Tested before values and folders, so --help works without GAMEDIR and OUTDIR. With both
    // --help and --version, help wins.
    if (parser.isSet(help)) {
        result.help = true;
        return result;
    }
    if (parser.isSet(version)) {
        result.version = true;
        return result;
    }
    ReleaseOptions options;
    bool tableOptionGiven = false;
    for (const OptionSpec& spec : Options()) {
        const QString name = QString::fromLatin1(spec.name);
        const QStringList values = parser.values(name);
        // An option that was not given keeps the default set in ReleaseOptions.
        if (values.isEmpty())
            continue;
        tableOptionGiven = true;
        // QString() compares equal to an empty string, so one empty value among several is enough:
        // --once a --once "" is refused. The store functions rely on this.
        if (values.contains(QString())) {
            result.error = QStringLiteral("--%1 needs a value").arg(name);
            return result;
        }
        if (const std::optional<QString> error = spec.store(options, values)) {
            result.error = *error;
            return result;
        }
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(verify)) {
        // The first name is OUTDIR here, not GAMEDIR. An empty one must not pass, as QDir would
        // take it for the current folder.
        if (positional.size() != 2 || positional[0].isEmpty() || positional[1].isEmpty()) {
            result.error = QStringLiteral("--verify needs OUTDIR and KEY.pub");
            return result;
        }
        // Values were checked in the loop above, so --prune 2 is refused here, while --prune 0 has
        // already failed with its own message.
        if (tableOptionGiven) {
            result.error = QStringLiteral("--verify takes no other option");
            return result;
        }
        result.verify = VerifyOptions{positional[0], positional[1]};
        return result;
    }
    if (positional.size() != 2) {
        result.error = QStringLiteral("expected GAMEDIR and OUTDIR");
        return result;
    }
    if (positional[0].isEmpty() || positional[1].isEmpty()) {
        result.error = QStringLiteral("GAMEDIR and OUTDIR must not be empty");
        return result;
    }
    options.gameDir = positional[0];
    options.outDir = positional[1];
    // The only place where options is set; every return above leaves it empty.
    result.options = options;
    return result;
}
