#include "tools/release/ReleaseOptions.h"

QString ReleaseUsage() {
    return QStringLiteral(
        "usage: vendaria-release GAMEDIR OUTDIR [--critical GLOB]... [--once GLOB]... [--exclude GLOB]...\n"
        "                        [--executable GLOB]... [--self FILE]\n"
        "Makes or updates the release in OUTDIR from every regular file below GAMEDIR.\n"
        "  --critical GLOB  files the launcher verifies by MD5 on every run\n"
        "  --once GLOB      files fetched only when they are missing\n"
        "  --exclude GLOB   files left out of the release\n"
        "  --executable GLOB  files the launcher makes runnable (files with a run bit in GAMEDIR are marked\n"
        "                   anyway)\n"
        "  --self FILE      the stamped launcher, offered as the self-update\n"
        "A GLOB without '/' matches a file's name or its whole path below GAMEDIR; one with '/' matches the\n"
        "whole path ('*' also crosses folders).\n");
}

ParsedCommandLine ParseReleaseCommandLine(const QStringList& arguments) {
    ParsedCommandLine result;
    ReleaseOptions options;
    QStringList positional;
    bool selfGiven = false;
    auto fail = [&](const QString& error) {
        result.error = error;
        return result;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            result.help = true;
            return result;
        }
        QStringList* list = nullptr;
        if (argument == QLatin1String("--critical")) {
            list = &options.critical;
        } else if (argument == QLatin1String("--once")) {
            list = &options.once;
        } else if (argument == QLatin1String("--exclude")) {
            list = &options.exclude;
        } else if (argument == QLatin1String("--executable")) {
            list = &options.executable;
        } else if (argument == QLatin1String("--self")) {
            if (selfGiven) {
                return fail(QStringLiteral("--self given twice"));
            }
            selfGiven = true;
        } else if (argument == QLatin1String("--")) {
            positional += arguments.mid(i + 1);
            break;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            return fail(QStringLiteral("unknown option %1").arg(argument));
        } else {
            positional << argument;
            continue;
        }
        if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
            return fail(QStringLiteral("%1 needs a value").arg(argument));
        }
        const QString& value = arguments[++i];
        if (list) {
            *list << value;
        } else {
            options.self = value;
        }
    }
    if (positional.size() != 2) {
        return fail(QStringLiteral("expected GAMEDIR and OUTDIR"));
    }
    if (positional[0].isEmpty() || positional[1].isEmpty()) {
        return fail(QStringLiteral("GAMEDIR and OUTDIR must not be empty"));
    }
    options.gameDir = positional[0];
    options.outDir = positional[1];
    result.options = options;
    return result;
}
