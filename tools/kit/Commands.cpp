/*
 * Implements the kit's commands that read or change the resources inside a launcher file:
 * settings, links, release keys, string table and single RCDATA entries. KitCommands gives the
 * table that ties each command's arguments, help and options to its handler. A handler opens the
 * launcher, works on its resource bundle and, if it changes something, calls Save as its last
 * step, so an error thrown on the way leaves before saving. Bad arguments are thrown as
 * UsageError, unusable files or contents as KitError. The settings record is stored scrambled, and
 * the same scrambling call turns it back for reading.
 */
#include "tools/kit/Commands.h"

#include "formats/Links.h"
#include "formats/ReleaseSignature.h"
#include "formats/Settings.h"
#include "formats/SettingsScramble.h"
#include "tools/kit/LauncherFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Writes the UTF-8 bytes with their count, so the output depends neither on the locale nor on a
// terminating zero.
void Print(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

QByteArray ReadInput(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KitError(QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // An open that succeeded does not mean the read did: readAll returns what it got before a
    // failure, and only error() tells such a part from the whole file.
    if (file.error() != QFileDevice::NoError)
        throw KitError(QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
    return bytes;
}

// Checks the type and identifier arguments of put and remove before either opens the launcher. The
// type is compared without regard to case, so RCDATA works too.
platform::ResourceId RcDataId(const QString& type, const QString& id) {
    if (type.compare(QStringLiteral("rcdata"), Qt::CaseInsensitive) != 0)
        throw UsageError{QStringLiteral("only rcdata resources can be changed this way, not '%1'").arg(type)};
    const platform::ResourceId parsed = platform::ResourceId::Parse(id);
    // What Parse does not take as a number comes back as a name. A name that begins with a digit,
    // such as 12ab, is refused as a mistyped number instead of becoming a resource nobody looks
    // for. The test for an empty name must come first, because front() needs a character.
    if (!parsed.isNumber && (parsed.name.isEmpty() || parsed.name.front().isDigit()))
        throw UsageError{QStringLiteral("'%1' is neither a number up to 65535 nor a name").arg(id)};
    return parsed;
}

constexpr std::uint16_t kRcData = static_cast<std::uint16_t>(platform::ResourceType::RcData);
constexpr std::uint16_t kString = static_cast<std::uint16_t>(platform::ResourceType::String);

// Takes the plain record and scrambles its own copy in place, so callers must not scramble it
// beforehand: a second pass would undo the first. Replaces the record in the bundle only; the
// caller saves.
void StoreSettingsRecord(LauncherFile& launcher, QByteArray record) {
    ScrambleSettings(record);
    launcher.Bundle().Put(kRcData, platform::ResourceId::Number(kSettingsResourceId), std::move(record));
}

// The release keys the launcher will accept, read from PEM files; every file must hold an Ed25519 public
// key.
std::vector<PublicKey> ReadPublicKeys(const QStringList& paths) {
    std::vector<PublicKey> keys;
    for (const QString& path : paths) {
        const std::optional<PublicKey> key = ReadPublicKeyPem(ReadInput(path));
        if (!key)
            throw KitError(
                QStringLiteral("%1: not an Ed25519 public key (openssl pkey -pubout writes one)").arg(path));
        // The same key given in two files is kept once, at its first place.
        if (std::find(keys.begin(), keys.end(), *key) == keys.end())
            keys.push_back(*key);
    }
    return keys;
}

// Replaces the whole set of stamped keys; an empty list would remove them all, so the caller skips
// the call when no key was given.
void StampPublicKeys(platform::ResourceBundle& bundle, const std::vector<PublicKey>& keys) {
    const QString prefix = QString::fromLatin1(kPublicKeyResource);
    std::vector<platform::ResourceId> stamped;
    for (const platform::ResourceEntry& e : bundle.Entries()) {
        // Matches the bare prefix and the prefix followed by '-', so another named resource that
        // merely begins with the same letters stays.
        if (e.type == kRcData && !e.id.isNumber &&
            (e.id.name == prefix || e.id.name.startsWith(prefix + u'-')))
            stamped.push_back(e.id);
    }
    // Removal waits until the loop over Entries() is done, since it changes the collection that
    // loop walks through.
    for (const platform::ResourceId& id : stamped)
        bundle.Remove(kRcData, id);
    for (const PublicKey& key : keys)
        bundle.Put(kRcData, platform::ResourceId::Name(PublicKeyResourceName(key)), PublicKeyPem(key));
}

// One --link value, NAME=URL, into the table; URL empty hides the button.
void AddLink(LinkTable& links, const QString& value) {
    // Splits at the first '=', so later ones stay in the address: NAME=A=B gives the name NAME and
    // the address A=B.
    const qsizetype eq = value.indexOf(u'=');
    if (eq < 0)
        throw UsageError{QStringLiteral("--link takes NAME=URL, not '%1'").arg(value)};
    const QString name = value.left(eq);
    const QString address = value.mid(eq + 1);
    if (!LinkNames().contains(name))
        throw UsageError{QStringLiteral("unknown link '%1' (one of: %2)")
                             .arg(name, LinkNames().join(QStringLiteral(", ")))};
    // links holds only what this command line gave so far, not what the launcher carries, so
    // replacing a stamped link is not taken for a duplicate.
    if (links.count(name) != 0)
        throw UsageError{QStringLiteral("link '%1' given twice").arg(name)};
    if (const QString problem = LinkAddressProblem(address); !problem.isEmpty())
        throw UsageError{QStringLiteral("link '%1': %2").arg(name, problem)};
    links[name] = address;
}

const platform::ResourceId kLinksId = platform::ResourceId::Name(QLatin1String(kLinksResource));

// Keeps a value on its own output line: a line feed in the text prints as a backslash and an n.
// Other characters, backslashes included, pass through unchanged.
QString OneLine(QString value) {
    value.replace(u'\n', QStringLiteral("\\n"));
    value.replace(u'\r', QStringLiteral("\\r"));
    return value;
}

// Stores the bytes without parsing them, so a record that does not follow the format is accepted
// here, and show may then refuse it. The input is read before the launcher is opened.
int SettingsRaw(const QCommandLineParser&, const QStringList& args) {
    const QByteArray record = ReadInput(args[1]);
    LauncherFile launcher(args[0]);
    StoreSettingsRecord(launcher, record);
    launcher.Save();
    return 0;
}

// Collects the whole output before printing, so an unreadable record or links resource ends in an
// error and not in half a listing. Links and keys are optional, while a missing settings record is
// an error. Nothing is saved.
int Show(const QCommandLineParser&, const QStringList& args) {
    LauncherFile launcher(args[0]);
    const QByteArray* stored =
        launcher.Bundle().Find(kRcData, platform::ResourceId::Number(kSettingsResourceId));
    if (!stored)
        throw KitError(QStringLiteral("%1: has no settings record").arg(args[0]));
    // Works on a copy, because stored points into the bundle and unscrambling happens in place.
    QByteArray record = *stored;
    ScrambleSettings(record);
    const auto texts = ParseSettingsRecord(record);
    if (!texts)
        throw KitError(
            QStringLiteral("%1: the settings record is shorter than its lengths claim").arg(args[0]));
    QString out;
    // kSettingsFieldNames must follow the order of the parsed texts, since both are read with the
    // same index.
    for (std::size_t i = 0; i < texts->size(); ++i)
        out += QLatin1StringView(kSettingsFieldNames[i]) + u'=' + OneLine((*texts)[i]) + u'\n';
    if (const QByteArray* stamped = launcher.Bundle().Find(kRcData, kLinksId)) {
        const auto links = ParseLinks(*stamped);
        if (!links)
            throw KitError(QStringLiteral("%1: the links resource cannot be read").arg(args[0]));
        for (const auto& [name, address] : *links)
            out += QStringLiteral("link.") + name + u'=' + address + u'\n';
    }
    for (const PublicKey& key : StampedPublicKeys(launcher.Bundle()))
        out += QStringLiteral("public-key=") + KeyFingerprint(key) + u'\n';
    Print(out);
    return 0;
}

int List(const QCommandLineParser&, const QStringList& args) {
    LauncherFile launcher(args[0]);
    QString out;
    for (const platform::ResourceEntry& e : launcher.Bundle().Entries()) {
        // Types other than these two are listed by their number, since the listing covers every
        // entry of the bundle and not just what the kit can change.
        const QString type = e.type == kRcData   ? QStringLiteral("rcdata")
                             : e.type == kString ? QStringLiteral("string")
                                                 : QString::number(e.type);
        const QString id = e.id.isNumber ? QString::number(e.id.number) : e.id.name;
        out += QStringLiteral("%1 %2 %3\n").arg(type, id).arg(e.data.size());
    }
    Print(out);
    return 0;
}

int Put(const QCommandLineParser&, const QStringList& args) {
    const platform::ResourceId id = RcDataId(args[1], args[2]);
    QByteArray data = ReadInput(args[3]);
    LauncherFile launcher(args[0]);
    // The bundle refuses some entries with std::invalid_argument; its message is passed on as a
    // KitError, like the other failures of this command.
    try {
        launcher.Bundle().Put(kRcData, id, std::move(data));
    } catch (const std::invalid_argument& e) {
        throw KitError(QString::fromUtf8(e.what()));
    }
    launcher.Save();
    return 0;
}

int Remove(const QCommandLineParser&, const QStringList& args) {
    const platform::ResourceId id = RcDataId(args[1], args[2]);
    LauncherFile launcher(args[0]);
    // Remove reports whether the entry existed. A missing one is an error, and the launcher is
    // then not written at all.
    if (!launcher.Bundle().Remove(kRcData, id))
        throw KitError(QStringLiteral("%1: has no rcdata resource %2").arg(args[0], args[2]));
    launcher.Save();
    return 0;
}

// Replaces the table instead of merging: the old string entries go first, so an id missing from
// the JSON is gone afterwards. An entry with a bad id or a value that is not a text throws in the
// middle of the loop, when the bundle is already changed, but before Save.
int Strings(const QCommandLineParser&, const QStringList& args) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(ReadInput(args[1]), &error);
    if (error.error != QJsonParseError::NoError)
        throw KitError(
            QStringLiteral("%1: offset %2: %3").arg(args[1]).arg(error.offset).arg(error.errorString()));
    if (!doc.isObject())
        throw KitError(QStringLiteral("%1: expected a JSON object of \"id\": \"text\"").arg(args[1]));
    LauncherFile launcher(args[0]);
    launcher.Bundle().RemoveType(kString);
    const QJsonObject table = doc.object();
    for (auto it = table.begin(); it != table.end(); ++it) {
        const platform::ResourceId id = platform::ResourceId::Parse(it.key());
        if (!id.isNumber)
            throw KitError(
                QStringLiteral("%1: '%2' is not a string id from 0 to 65535").arg(args[1], it.key()));
        if (!it.value().isString())
            throw KitError(QStringLiteral("%1: the entry '%2' is not a text").arg(args[1], it.key()));
        // Texts are stored as UTF-8 under their numeric id, the same id that is the key in the
        // JSON.
        launcher.Bundle().Put(kString, id, it.value().toString().toUtf8());
    }
    launcher.Save();
    return 0;
}

// The settings record's fields as options of "settings", in the record's order.
struct SettingsField {
    const char* option;
    const char* valueName;
    const char* description;
};
// The position in this table is the index into SettingsTexts, so entries must not be reordered
// alone; StampSettings also counts on the address being entry 1.
constexpr SettingsField kSettingsFields[6] = {
    {"reserved-text", "T", "The reserved text."},
    {"address", "URL",
     "The update server's base address: http:// or https://, a host, and a final '/'; the launcher "
     "appends files.xml, download.php and the files' paths to it."},
    {"shortcut-name", "NAME", "The name of the desktop shortcut."},
    {"no-shortcut", "T", "Exactly \"0\" makes the shortcut, anything else makes none."},
    {"reserved-flag", "T", "The reserved flag text (exactly \"0\" reads as false)."},
    {"client-path", "PATH", "The game client, relative to the game folder."},
};

// Not fields of the record: the release keys and the link addresses, stamped as resources of their own.
constexpr const char* kPublicKeyOption = "public-key";
constexpr const char* kLinkOption = "link";

// Why the launcher could not use this base address; empty when it can.
QString AddressProblem(const QString& address) {
    // Comes before the parsing, so such characters are refused as typed and QUrl gets no chance to
    // encode them. The characters from 0x21 to 0x7E pass.
    for (const QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return QStringLiteral("holds a space, a control character or a character beyond ASCII "
                                  "(write such characters percent-encoded)");
    }
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("must begin with http:// or https://");
    // QUrl gives the scheme in lower case while the address keeps its own spelling, hence the
    // comparison without regard to case. The check for "://" makes sure that the text really has
    // the form the parsed parts suggest.
    if (!url.isValid() || url.host().isEmpty() ||
        !address.startsWith(scheme + QStringLiteral("://"), Qt::CaseInsensitive))
        return QStringLiteral("is not a valid address with a host");
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("must not hold a query ('?') or a fragment ('#')");
    // Names are appended as they are: a base ending in "game" would turn files.xml into
    // "gamefiles.xml".
    if (!address.endsWith(u'/'))
        return QStringLiteral("must end with '/' (the launcher appends names to it)");
    return {};
}

// Checks the options and reads the key files first, then opens the launcher and merges: given
// values win, the rest comes from what is stamped. Links, record and keys are all changed in the
// bundle and written by the single Save at the end, so a failure in between writes none of them.
int StampSettings(const QCommandLineParser& parser, const QStringList& args) {
    SettingsTexts given;
    // Keeps an option given with an empty text apart from one left out: the first stores the empty
    // text, the second keeps the old value.
    std::array<bool, 6> isGiven{};
    for (std::size_t i = 0; i < std::size(kSettingsFields); ++i) {
        const QString name = QLatin1StringView(kSettingsFields[i].option);
        const QStringList values = parser.values(name);
        if (values.size() > 1)
            throw UsageError{QStringLiteral("--%1 given more than once").arg(name)};
        isGiven[i] = !values.isEmpty();
        if (isGiven[i])
            given[i] = values.front();
    }
    if (isGiven[1]) {
        if (const QString why = AddressProblem(given[1]); !why.isEmpty())
            throw UsageError{QStringLiteral("--address '%1' %2").arg(given[1], why)};
    }
    LinkTable givenLinks;
    for (const QString& value : parser.values(QString::fromLatin1(kLinkOption)))
        AddLink(givenLinks, value);
    // Keys given replace every stamped key; none given keeps them.
    const QStringList keyFiles = parser.values(QString::fromLatin1(kPublicKeyOption));
    // Qt compares a null and an empty string as equal, so this also catches an option given with
    // an empty value.
    if (keyFiles.contains(QString()))
        throw UsageError{QStringLiteral("--%1 needs a file").arg(QLatin1StringView(kPublicKeyOption))};
    const std::vector<PublicKey> keys = ReadPublicKeys(keyFiles);
    LauncherFile launcher(args[0]);
    // Links left out keep what the launcher carries, as fields do; an empty address hides its button.
    if (!givenLinks.empty()) {
        LinkTable links;
        if (const QByteArray* stamped = launcher.Bundle().Find(kRcData, kLinksId)) {
            const std::optional<LinkTable> old = ParseLinks(*stamped);
            // Going on with an empty table would silently drop the links that were not given this
            // time, so an unreadable resource stops the command.
            if (!old)
                throw KitError(QStringLiteral("%1: the stamped links cannot be read").arg(args[0]));
            links = *old;
        }
        // An empty address is stored like any other and does not erase the entry, since the entry
        // itself is what hides the button.
        for (const auto& [name, address] : givenLinks)
            links[name] = address;
        launcher.Bundle().Put(kRcData, kLinksId, BuildLinks(links));
    }
    // Fields left out keep what the launcher carries: stamping the address again keeps the rest.
    SettingsTexts texts;
    // The old record is read only if some field is left out. With all six given it is not parsed,
    // which is how a damaged record can be replaced. Without a stored record the fields left out
    // stay empty.
    if (const QByteArray* stored =
            launcher.Bundle().Find(kRcData, platform::ResourceId::Number(kSettingsResourceId));
        stored && !std::all_of(isGiven.begin(), isGiven.end(), [](bool b) { return b; })) {
        QByteArray record = *stored;
        ScrambleSettings(record);
        const std::optional<SettingsTexts> old = ParseSettingsRecord(record);
        if (!old)
            throw KitError(QStringLiteral("%1: the stored settings record is damaged; give every field to "
                                          "replace it")
                               .arg(args[0]));
        texts = *old;
    }
    // With only --address given, texts[1] takes the new address and the other five keep the old
    // record's values.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (isGiven[i])
            texts[i] = given[i];
    }
    QByteArray record;
    try {
        record = BuildSettingsRecord(texts);
    } catch (const std::invalid_argument&) {
        throw KitError(QStringLiteral("a settings text holds at most 65535 UTF-16 code units"));
    }
    StoreSettingsRecord(launcher, std::move(record));
    // Without this condition, a call that only changes a field would hand over an empty list and
    // remove every stamped key.
    if (!keyFiles.isEmpty())
        StampPublicKeys(launcher.Bundle(), keys);
    launcher.Save();
    return 0;
}

// Built from the same table that StampSettings reads, so a field's option and its place in the
// record cannot drift apart. The options for keys and links come after the fields and, unlike
// them, may be given several times.
std::vector<QCommandLineOption> SettingsOptions() {
    std::vector<QCommandLineOption> options;
    for (const SettingsField& field : kSettingsFields) {
        options.emplace_back(QString::fromLatin1(field.option), QString::fromUtf8(field.description),
                             QString::fromLatin1(field.valueName));
    }
    options.emplace_back(
        QString::fromLatin1(kPublicKeyOption),
        QStringLiteral("An Ed25519 release key (openssl pkey -pubout writes one) the launcher "
                       "accepts signed releases from; give it once per key. The keys given "
                       "replace those stamped before; none given keeps them."),
        QStringLiteral("KEY.pub"));
    options.emplace_back(QString::fromLatin1(kLinkOption),
                         QStringLiteral("The address a link button opens: NAME is %1; URL is http:// or "
                                        "https://, or empty to hide the button. Give it once per link; "
                                        "links left out keep what is stamped.")
                             .arg(LinkNames().join(QStringLiteral(", "))),
                         QStringLiteral("NAME=URL"));
    return options;
}

} // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Each row holds the name, arguments, help, options and handler. Handlers index args
// without checking its size, so the caller must pass as many arguments as the row lists, in that
// order. LAUNCHER comes first in each row because every handler opens args[0] as the launcher.
const std::vector<KitCommand>& KitCommands() {
    const KitArgument launcher{QStringLiteral("LAUNCHER"), QStringLiteral("The launcher, changed in place.")};
    const KitArgument rcdata{QStringLiteral("rcdata"), QStringLiteral("The resource type; only rcdata.")};
    const KitArgument id{QStringLiteral("ID"), QStringLiteral("A number up to 65535, or a name.")};
    static const std::vector<KitCommand> commands = {
        {QStringLiteral("settings"),
         {launcher},
         QStringLiteral(
             "Writes the settings record. Options left out keep the values the launcher carries\n"
             "(the empty text in a launcher that was never stamped). Flag texts are stored as given:\n"
             "exactly \"0\" reads as false, anything else (the empty text too) as true. --public-key\n"
             "stamps the release keys; given, they replace all stamped keys, left out, they are kept."),
         SettingsOptions(),
         StampSettings},
        {QStringLiteral("settings-raw"),
         {launcher, {QStringLiteral("FILE"), QStringLiteral("The record's bytes.")}},
         QStringLiteral("Stores FILE's bytes, scrambled, as the settings record."),
         {},
         SettingsRaw},
        {QStringLiteral("show"),
         {launcher},
         QStringLiteral("Prints the settings, one name=value line per field, link.NAME=URL per\n"
                        "stamped link, and public-key=FINGERPRINT per stamped release key."),
         {},
         Show},
        {QStringLiteral("list"),
         {launcher},
         QStringLiteral("Lists the resources: type, identifier, size in bytes."),
         {},
         List},
        {QStringLiteral("put"),
         {launcher, rcdata, id, {QStringLiteral("FILE"), QStringLiteral("The resource's bytes.")}},
         QStringLiteral(
             "Adds or replaces an RCDATA resource. Well-known names:\n"
             "  NEWS       the http or https address of the news page\n"
             "  CABUNDLE   PEM certificates of the authorities the launcher trusts instead of the\n"
             "             system's, for a server whose certificate comes from your own authority\n"
             "  LAYOUT     the window layout (docs/layout.md)\n"
             "  TRAJANPRO  the font"),
         {},
         Put},
        {QStringLiteral("remove"),
         {launcher, rcdata, id},
         QStringLiteral("Removes an RCDATA resource."),
         {},
         Remove},
        {QStringLiteral("strings"),
         {launcher, {QStringLiteral("FILE.json"), QStringLiteral("The string table.")}},
         QStringLiteral(
             "Replaces the string table with the JSON object's entries (\"id\": \"text\", ids 0 to\n"
             "65535)."),
         {},
         Strings},
    };
    return commands;
}
