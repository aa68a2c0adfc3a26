#include "tools/kit/Commands.h"

#include "Units/formats/Links.h"
#include "Units/formats/Settings.h"
#include "Units/formats/SettingsScramble.h"
#include "tools/kit/LauncherFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

const char* const kKitUsage =
    "Usage:\n"
    "  vendaria-kit settings LAUNCHER [--reserved-text T] [--address URL] [--shortcut-name NAME]\n"
    "                        [--no-shortcut T] [--reserved-flag T] [--client-path PATH]\n"
    "                        [--link NAME=URL]...\n"
    "      Writes the settings record; a field left out is the empty text. Flag texts are stored as given:\n"
    "      exactly \"0\" reads as false, anything else (the empty text too) as true.\n"
    "      --link gives a link button its http(s) address; NAME is site, forum, facebook, register or\n"
    "      board. A link left out, or given as NAME=, hides its button.\n"
    "  vendaria-kit settings-raw LAUNCHER FILE   Stores FILE's bytes, scrambled, as the settings record.\n"
    "  vendaria-kit show LAUNCHER                Prints the settings, one name=value line per field.\n"
    "  vendaria-kit list LAUNCHER                Lists the resources: type, identifier, size in bytes.\n"
    "  vendaria-kit put LAUNCHER rcdata ID FILE  Adds or replaces an RCDATA resource (a number or a name).\n"
    "  vendaria-kit remove LAUNCHER rcdata ID    Removes an RCDATA resource.\n"
    "  vendaria-kit strings LAUNCHER FILE.json   Replaces the string table with the JSON object's entries\n"
    "                                            (\"id\": \"text\", ids 0 to 65535).\n"
    "  vendaria-kit --help\n"
    "The launcher is changed in place. Exit codes: 0 done, 1 failure, 2 usage error.\n";

namespace {

void Print(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

QByteArray ReadInput(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KitError(QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw KitError(QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
    return bytes;
}

void ExpectCount(const QStringList& args, qsizetype count) {
    if (args.size() != count)
        throw UsageError{QStringLiteral("wrong number of arguments")};
}

platform::ResourceId RcDataId(const QString& type, const QString& id) {
    if (type.compare(QStringLiteral("rcdata"), Qt::CaseInsensitive) != 0)
        throw UsageError{QStringLiteral("only rcdata resources can be changed this way, not '%1'").arg(type)};
    const platform::ResourceId parsed = platform::ResourceId::Parse(id);
    if (!parsed.isNumber && (parsed.name.isEmpty() || parsed.name.front().isDigit()))
        throw UsageError{QStringLiteral("'%1' is neither a number up to 65535 nor a name").arg(id)};
    return parsed;
}

constexpr std::uint16_t kRcData = static_cast<std::uint16_t>(platform::ResourceType::RcData);
constexpr std::uint16_t kString = static_cast<std::uint16_t>(platform::ResourceType::String);

void StoreSettingsRecord(LauncherFile& launcher, QByteArray record) {
    ScrambleSettings(record);
    launcher.Bundle().Put(kRcData, platform::ResourceId::Number(kSettingsResourceId), std::move(record));
    launcher.Save();
}

void AddLink(LinkTable& links, const QString& value) {
    const qsizetype eq = value.indexOf(u'=');
    if (eq < 0)
        throw UsageError{QStringLiteral("--link takes NAME=URL, not '%1'").arg(value)};
    const QString name = value.left(eq);
    const QString address = value.mid(eq + 1);
    if (!LinkNames().contains(name))
        throw UsageError{QStringLiteral("unknown link '%1' (one of: %2)")
                             .arg(name, LinkNames().join(QStringLiteral(", ")))};
    if (links.count(name) != 0)
        throw UsageError{QStringLiteral("link '%1' given twice").arg(name)};
    if (const QString problem = LinkAddressProblem(address); !problem.isEmpty())
        throw UsageError{QStringLiteral("link '%1': %2").arg(name, problem)};
    links[name] = address;
}

QString OneLine(QString value) {
    value.replace(u'\n', QStringLiteral("\\n"));
    value.replace(u'\r', QStringLiteral("\\r"));
    return value;
}

} // namespace

int SettingsCommand(const QStringList& args) {
    if (args.isEmpty())
        throw UsageError{QStringLiteral("no launcher given")};
    static const char* const options[6] = {"--reserved-text", "--address",       "--shortcut-name",
                                           "--no-shortcut",   "--reserved-flag", "--client-path"};
    SettingsTexts texts;
    LinkTable links;
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString option = args[i];
        QString value;
        bool inlineValue = false;
        if (const qsizetype eq = option.indexOf(u'='); option.startsWith(QStringLiteral("--")) && eq > 0) {
            value = option.mid(eq + 1);
            option.truncate(eq);
            inlineValue = true;
        }
        if (option == QLatin1String("--link")) {
            if (!inlineValue && ++i >= args.size())
                throw UsageError{QStringLiteral("option '--link' needs NAME=URL")};
            AddLink(links, inlineValue ? value : args[i]);
            continue;
        }
        const auto* found = std::find_if(std::begin(options), std::end(options),
                                         [&](const char* o) { return option == QLatin1StringView(o); });
        if (found == std::end(options))
            throw UsageError{QStringLiteral("unknown option '%1'").arg(args[i])};
        if (!inlineValue) {
            if (++i >= args.size())
                throw UsageError{QStringLiteral("option '%1' needs a value").arg(option)};
            value = args[i];
        }
        texts[static_cast<std::size_t>(found - std::begin(options))] = value;
    }
    QByteArray record;
    try {
        record = BuildSettingsRecord(texts);
    } catch (const std::invalid_argument&) {
        throw KitError(QStringLiteral("a settings text holds at most 65535 UTF-16 code units"));
    }
    LauncherFile launcher(args[0]);
    // The links are part of what this command stamps: those left out are gone, as fields left out are.
    const platform::ResourceId linksId = platform::ResourceId::Name(QLatin1String(kLinksResource));
    if (links.empty())
        launcher.Bundle().Remove(kRcData, linksId);
    else
        launcher.Bundle().Put(kRcData, linksId, BuildLinks(links));
    StoreSettingsRecord(launcher, std::move(record));
    return 0;
}

int SettingsRawCommand(const QStringList& args) {
    ExpectCount(args, 2);
    const QByteArray record = ReadInput(args[1]);
    LauncherFile launcher(args[0]);
    StoreSettingsRecord(launcher, record);
    return 0;
}

int ShowCommand(const QStringList& args) {
    ExpectCount(args, 1);
    LauncherFile launcher(args[0]);
    const QByteArray* stored =
        launcher.Bundle().Find(kRcData, platform::ResourceId::Number(kSettingsResourceId));
    if (!stored)
        throw KitError(QStringLiteral("%1: has no settings record").arg(args[0]));
    QByteArray record = *stored;
    ScrambleSettings(record);
    const auto texts = ParseSettingsRecord(record);
    if (!texts)
        throw KitError(
            QStringLiteral("%1: the settings record is shorter than its lengths claim").arg(args[0]));
    QString out;
    for (std::size_t i = 0; i < texts->size(); ++i)
        out += QLatin1StringView(kSettingsFieldNames[i]) + u'=' + OneLine((*texts)[i]) + u'\n';
    if (const QByteArray* stamped =
            launcher.Bundle().Find(kRcData, platform::ResourceId::Name(QLatin1String(kLinksResource)))) {
        const auto links = ParseLinks(*stamped);
        if (!links)
            throw KitError(QStringLiteral("%1: the links resource cannot be read").arg(args[0]));
        for (const auto& [name, address] : *links)
            out += QStringLiteral("link.") + name + u'=' + address + u'\n';
    }
    Print(out);
    return 0;
}

int ListCommand(const QStringList& args) {
    ExpectCount(args, 1);
    LauncherFile launcher(args[0]);
    QString out;
    for (const platform::ResourceEntry& e : launcher.Bundle().Entries()) {
        const QString type = e.type == kRcData   ? QStringLiteral("rcdata")
                             : e.type == kString ? QStringLiteral("string")
                                                 : QString::number(e.type);
        const QString id = e.id.isNumber ? QString::number(e.id.number) : e.id.name;
        out += QStringLiteral("%1 %2 %3\n").arg(type, id).arg(e.data.size());
    }
    Print(out);
    return 0;
}

int PutCommand(const QStringList& args) {
    ExpectCount(args, 4);
    const platform::ResourceId id = RcDataId(args[1], args[2]);
    QByteArray data = ReadInput(args[3]);
    LauncherFile launcher(args[0]);
    try {
        launcher.Bundle().Put(kRcData, id, std::move(data));
    } catch (const std::invalid_argument& e) {
        throw KitError(QString::fromUtf8(e.what()));
    }
    launcher.Save();
    return 0;
}

int RemoveCommand(const QStringList& args) {
    ExpectCount(args, 3);
    const platform::ResourceId id = RcDataId(args[1], args[2]);
    LauncherFile launcher(args[0]);
    if (!launcher.Bundle().Remove(kRcData, id))
        throw KitError(QStringLiteral("%1: has no rcdata resource %2").arg(args[0], args[2]));
    launcher.Save();
    return 0;
}

int StringsCommand(const QStringList& args) {
    ExpectCount(args, 2);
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
        launcher.Bundle().Put(kString, id, it.value().toString().toUtf8());
    }
    launcher.Save();
    return 0;
}
