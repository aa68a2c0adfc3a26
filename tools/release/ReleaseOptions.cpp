#include "tools/release/ReleaseOptions.h"

QString ReleaseUsage() {
    return QStringLiteral(
        "usage: vendaria-release GAMEDIR OUTDIR [--critical GLOB]... [--once GLOB]... [--exclude GLOB]...\n"
        "                        [--self FILE] [--sign KEY]\n"
        "       vendaria-release --verify OUTDIR KEY.pub\n"
        "Makes or updates the release in OUTDIR from every regular file below GAMEDIR.\n"
        "  --critical GLOB  files the launcher verifies by MD5 on every run\n"
        "  --once GLOB      files fetched only when they are missing\n"
        "  --exclude GLOB   files left out of the release\n"
        "  --self FILE      the stamped launcher, offered as the self-update\n"
        "  --sign KEY       signs files.xml with this Ed25519 private key (files.xml.sig)\n"
        "  --verify         checks a release folder against a public key: the signature, and that every\n"
        "                   .bz2 decodes to its entry's size, MD5 and SHA-256\n"
        "A GLOB without '/' matches a file's name or its whole path below GAMEDIR; one with '/' matches the\n"
        "whole path ('*' also crosses folders).\n");
}

ParsedCommandLine ParseReleaseCommandLine(const QStringList& arguments) {
    ParsedCommandLine result;
    ReleaseOptions options;
    QStringList positional;
    bool selfGiven = false;
    bool signGiven = false;
    bool verify = false;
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
        } else if (argument == QLatin1String("--self")) {
            if (selfGiven) {
                return fail(QStringLiteral("--self given twice"));
            }
            selfGiven = true;
        } else if (argument == QLatin1String("--sign")) {
            if (signGiven) {
                return fail(QStringLiteral("--sign given twice"));
            }
            signGiven = true;
        } else if (argument == QLatin1String("--verify")) {
            verify = true;
            continue;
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
        } else if (argument == QLatin1String("--sign")) {
            options.signKey = value;
        } else {
            options.self = value;
        }
    }
    if (verify) {
        if (positional.size() != 2 || positional[0].isEmpty() || positional[1].isEmpty()) {
            return fail(QStringLiteral("--verify needs OUTDIR and KEY.pub"));
        }
        if (selfGiven || signGiven || !options.critical.isEmpty() || !options.once.isEmpty() ||
            !options.exclude.isEmpty()) {
            return fail(QStringLiteral("--verify takes no other option"));
        }
        result.verify = VerifyOptions{positional[0], positional[1]};
        return result;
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
