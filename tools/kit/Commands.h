#pragma once

#include <QStringList>

// Usage errors, reported with the usage text and exit code 2.
struct UsageError {
    QString message;
};

// The kit's commands. Each takes the arguments after the command name, prints what it has to say and
// returns the exit code; it throws UsageError or KitError.
int SettingsCommand(const QStringList& args);
int SettingsRawCommand(const QStringList& args);
int ShowCommand(const QStringList& args);
int ListCommand(const QStringList& args);
int PutCommand(const QStringList& args);
int RemoveCommand(const QStringList& args);
int StringsCommand(const QStringList& args);

extern const char* const kKitUsage;
