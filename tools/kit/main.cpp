/*
 * Finds the command named on the command line and turns its outcome into an exit code. Parsing
 * takes two passes: main reads the options before the command and looks the name up in
 * KitCommands, then RunCommand parses the words again with a parser built from that command's own
 * options and arguments. The handler gets this second parser; a UsageError or KitError it throws
 * becomes a message on stderr and exit code 2 or 1.
 */
#include "tools/kit/Commands.h"
#include "tools/kit/LauncherFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

namespace {

void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
}

int UsageFailure(const QString& message, const QString& help) {
    Print(stderr, QStringLiteral("vendaria-kit: %1\n%2").arg(message, help));
    return 2;
}

QString Synopsis(const KitCommand& command) {
    QStringList names;
    for (const KitArgument& argument : command.arguments)
        names << argument.name;
    return names.join(u' ');
}

// Built from KitCommands, so a command added there shows up in the help without a change here.
QString CommandList() {
    QString text =
        QStringLiteral("Stamps the settings record and resources into a launcher, changing it in place.\n"
                       "Exit codes: 0 done, 1 failure, 2 usage error.\n\nCommands:\n");
    for (const KitCommand& command : KitCommands())
        text += QStringLiteral("  vendaria-kit %1 %2\n").arg(command.name, Synopsis(command));
    text += QStringLiteral("\nvendaria-kit COMMAND --help describes a command and its options.");
    return text;
}

// Parses and runs one command; the arguments start with the command's name.
int RunCommand(const KitCommand& command, const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(command.description);
    const QCommandLineOption help = parser.addHelpOption();
    for (const QCommandLineOption& option : command.options)
        parser.addOption(option);
    // The command's name comes first in the usage line.
    parser.addPositionalArgument(command.name, QStringLiteral("The command."), command.name);
    for (const KitArgument& argument : command.arguments)
        parser.addPositionalArgument(argument.name, argument.description, argument.name);
    // parse skips the first element as the program's name, so one is put in front; otherwise the
    // command's name would be lost. Unlike process, parse returns on an error, which leaves the
    // exit code to this function.
    if (!parser.parse(QStringList{QStringLiteral("vendaria-kit")} + arguments))
        return UsageFailure(parser.errorText(), parser.helpText());
    // Checked before the arguments are counted, so --help works without them.
    if (parser.isSet(help)) {
        Print(stdout, parser.helpText());
        return 0;
    }
    // The first positional argument is the command's name itself: "NAME A B" leaves A and B for
    // the handler. Extra arguments are refused just like missing ones.
    const QStringList given = parser.positionalArguments().mid(1);
    if (given.size() != qsizetype(command.arguments.size()))
        return UsageFailure(QStringLiteral("%1 takes %2").arg(command.name, Synopsis(command)),
                            parser.helpText());
    try {
        return command.run(parser, given);
    } catch (const UsageError& e) {
        return UsageFailure(e.message, parser.helpText());
    } catch (const KitError& e) {
        // KitError stores its message with toStdString, which gives UTF-8, hence fromUtf8.
        // Exceptions of other types pass through.
        Print(stderr, QStringLiteral("vendaria-kit: %1\n").arg(QString::fromUtf8(e.what())));
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vendaria-kit"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VENDARIA_VERSION));
    QCommandLineParser parser;
    // Everything from the command on belongs to the command's own parser.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.setApplicationDescription(CommandList());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("One of the commands above."),
                                 QStringLiteral("COMMAND [ARGUMENTS...]"));
    if (!parser.parse(app.arguments()))
        return UsageFailure(parser.errorText(), parser.helpText());
    // Set only by an option before the command: "NAME --help" goes on to RunCommand, which shows
    // that command's help.
    if (parser.isSet(help)) {
        Print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        std::puts("vendaria-kit " VENDARIA_VERSION);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return UsageFailure(QStringLiteral("no command given"), parser.helpText());
    const auto& commands = KitCommands();
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [&](const KitCommand& c) { return c.name == positional.front(); });
    if (command == commands.end())
        return UsageFailure(QStringLiteral("unknown command '%1'").arg(positional.front()),
                            parser.helpText());
    return RunCommand(*command, positional);
}
