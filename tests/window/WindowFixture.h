#pragma once

#include "app/launcher/LauncherWindows.h"
#include "platform/MessageBox.h"
#include "tests/support/url_recorder.h"
#include "window/MainWnd.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A built launcher copy stamped with settings, read as this process's resources: the windows find their
// layout, pack, font and settings exactly as the real launcher does.
QString StampedLauncher();
// Site, forum, Facebook and registration links the shared launcher copy is stamped with.
extern const char* const kTestLinks[4][2];
// Another copy, stamped with the same settings but these --link values (NAME=URL); empty on failure.
QString StampedLauncherWithLinks(const QStringList& links);
// Runs a program of VENDARIA_BIN; its exit code (-1 when it did not run).
int RunTool(const QString& name, const QStringList& arguments);

struct RecordedBox {
    QString text;
    QString caption;
};

// Both windows created as the launcher creates them, with runs and window moves recorded instead of
// performed, and message boxes recorded instead of written.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Both windows again, from another stamped launcher.
    void RecreateWindows(const QString& launcher);

    TMainForm& Fg() { return *windows->MainFormFG(); }
    TMainForm& Bg() { return *windows->MainForm(); }
    // A point inside a control, in global coordinates.
    static QPoint GlobalCentre(QWidget* control);

    // Runs and window moves recorded instead of performed.
    MainFormOptions Recording();

    std::unique_ptr<LauncherWindows> windows;
    std::vector<bool> runs;    // fullCheck of every run started
    std::vector<QPoint> drags; // where a drag began
    std::vector<RecordedBox> boxes;
};
