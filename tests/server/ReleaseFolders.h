#pragma once

#include "tools/release/ReleaseBuilder.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A game folder and a release folder in a temporary folder, and a release made from one into the other at
// a given time, as the release tests start from.
class ReleaseFolders : public testing::Test {
protected:
    QString Game(const QString& relative = {}) const {
        return temp_.filePath(QStringLiteral("game/") + relative);
    }
    QString Out(const QString& relative = {}) const {
        return temp_.filePath(QStringLiteral("out/") + relative);
    }

    ReleaseSummary Release(double now, ReleaseOptions options = {}) {
        options.gameDir = Game();
        options.outDir = Out();
        ReleaseEnvironment environment;
        environment.now = [now] { return now; };
        environment.threads = 2;
        environment.showProgress = false;
        return BuildRelease(options, environment);
    }

    QTemporaryDir temp_;
};
