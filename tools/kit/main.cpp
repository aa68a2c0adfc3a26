#include "tools/kit/Commands.h"
#include "tools/kit/LauncherFile.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <functional>
#include <map>

namespace {

void Error(const QString& text) {
    std::fprintf(stderr, "vendaria-kit: %s\n", text.toUtf8().constData());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QFile::decodeName(argv[i]));
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kKitUsage, stdout);
        return 0;
    }
    static const std::map<QString, std::function<int(const QStringList&)>> commands = {
        {QStringLiteral("settings"), SettingsCommand}, {QStringLiteral("settings-raw"), SettingsRawCommand},
        {QStringLiteral("show"), ShowCommand},         {QStringLiteral("list"), ListCommand},
        {QStringLiteral("put"), PutCommand},           {QStringLiteral("remove"), RemoveCommand},
        {QStringLiteral("strings"), StringsCommand},
    };
    const auto command = args.isEmpty() ? commands.end() : commands.find(args.front());
    try {
        if (command == commands.end())
            throw UsageError{args.isEmpty() ? QStringLiteral("no command given")
                                            : QStringLiteral("unknown command '%1'").arg(args.front())};
        return command->second(args.mid(1));
    } catch (const UsageError& e) {
        Error(e.message);
        std::fputs(kKitUsage, stderr);
        return 2;
    } catch (const KitError& e) {
        Error(QString::fromUtf8(e.what()));
        return 1;
    }
}
