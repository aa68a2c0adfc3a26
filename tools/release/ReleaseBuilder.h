#pragma once

#include "tools/release/ReleaseOptions.h"

#include <QStringList>

#include <functional>
#include <stdexcept>

// A release that cannot be made; the release already in the output folder is left as it was. Each
// line names one problem.
class ReleaseError : public std::runtime_error {
public:
    explicit ReleaseError(const QStringList& problems)
        : std::runtime_error(problems.join(QLatin1Char('\n')).toStdString()), problems_(problems) {}
    const QStringList& Problems() const { return problems_; }

private:
    QStringList problems_;
};

struct ReleaseSummary {
    int entries = 0;      // entries of the new manifest, the self entry included
    int compressed = 0;   // entries whose .bz2 or pack was written
    int unchanged = 0;    // entries whose .bz2 and pack were kept
    int removed = 0;      // .bz2 files of entries that left the release
    int pruned = 0;       // packs, indexes, patches and kept manifests removed by --prune
    QStringList warnings; // what went wrong after the release was in place
};

struct ReleaseEnvironment {
    // Seconds since the Unix epoch; new and changed files get at least this time.
    std::function<double()> now;
    int threads = 0; // 0: one per core
    bool showProgress = true;
};

ReleaseSummary BuildRelease(const ReleaseOptions& options, const ReleaseEnvironment& environment = {});
