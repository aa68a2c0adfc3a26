// vendaria-release GAMEDIR OUTDIR [--critical GLOB]... [--once GLOB]... [--exclude GLOB]... [--self FILE]
//                  [--sign KEY] [--format bz2|zstd|both] [--patches K] [--prune N]
// vendaria-release --verify OUTDIR KEY.pub
#include "tools/release/ReleaseBuilder.h"
#include "tools/release/ReleaseOptions.h"
#include "tools/release/VerifyRelease.h"

#include <QCoreApplication>

#include <cstdio>

// Turns the command line into one of four outcomes, tested in a fixed order: print the usage,
// print the version, verify a release folder, or build one. The arguments are parsed once, and
// each outcome returns its own exit code: 0 when it went well, 1 when verification or the build
// reports problems, 2 when there is nothing to run. Results go to stdout, problems and warnings to
// stderr.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vendaria-release"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VENDARIA_VERSION));
    const ParsedCommandLine command = ParseReleaseCommandLine(application.arguments().mid(1));
    if (command.help) {
        std::fputs(command.usage.toUtf8().constData(), stdout);
        return 0;
    }
    if (command.version) {
        std::puts("vendaria-release " VENDARIA_VERSION);
        return 0;
    }
    if (command.verify) {
        const QStringList problems = VerifyRelease(*command.verify);
        for (const QString& problem : problems) {
            std::fprintf(stderr, "vendaria-release: %s\n", problem.toUtf8().constData());
        }
        if (!problems.isEmpty()) {
            return 1;
        }
        std::printf("%s: verified\n", command.verify->outDir.toUtf8().constData());
        return 0;
    }
    // Reached only when help, version and verify are all unset. Without options there is nothing
    // to build, and the call to BuildRelease below dereferences them.
    if (!command.options) {
        std::fprintf(stderr, "vendaria-release: %s\n%s", command.error.toUtf8().constData(),
                     command.usage.toUtf8().constData());
        return 2;
    }
    try {
        const ReleaseSummary summary = BuildRelease(*command.options);
        std::printf("%d entries: %d compressed, %d unchanged, %d removed\n", summary.entries,
                    summary.compressed, summary.unchanged, summary.removed);
        if (command.options->prune > 0) {
            std::printf("pruned: %d files\n", summary.pruned);
        }
        // Warnings leave the exit code at 0, so a script that looks only at the code takes the
        // release as built.
        for (const QString& warning : summary.warnings) {
            std::fprintf(stderr, "vendaria-release: warning: %s\n", warning.toUtf8().constData());
        }
        return 0;
    } catch (const ReleaseError& e) {
        for (const QString& problem : e.Problems()) {
            std::fprintf(stderr, "vendaria-release: %s\n", problem.toUtf8().constData());
        }
        return 1;
    }
}
