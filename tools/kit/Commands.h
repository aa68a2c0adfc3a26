#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <functional>
#include <vector>

// Usage errors, reported with the command's help and exit code 2.
struct UsageError {
    QString message;
};

// One command of the kit: its name, its arguments (all required), its options and what it does. The
// handler gets the parsed options and the arguments after the command name; it prints what it has to
// say and returns the exit code, or throws UsageError or KitError.
struct KitArgument {
    QString name; // as the usage line shows it, e.g. "LAUNCHER"
    QString description;
};

struct KitCommand {
    QString name;
    std::vector<KitArgument> arguments;
    QString description;
    std::vector<QCommandLineOption> options;
    std::function<int(const QCommandLineParser& parser, const QStringList& arguments)> run;
};

// Every command of the kit, declared in Commands.cpp only.
const std::vector<KitCommand>& KitCommands();
