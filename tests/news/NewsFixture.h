#pragma once

#include "app/launcher/LauncherWindows.h"
#include "platform/MessageBox.h"
#include "tests/news/NewsServer.h"
#include "tests/support/url_recorder.h"
#include "window/MainWnd.h"
#include "window/MainWndNews.h"

#include <QByteArray>
#include <QPoint>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

class QWebEnginePage;
class QWebEngineView;

struct RecordedBox {
    QString text;
    QString caption;
    platform::MbIcon icon;
};

// Both launcher windows created as the launcher creates them, from a stamped launcher copy whose news
// resource each test chooses; no update run starts, boxes and opened addresses are recorded.
class NewsPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Stores newsResource as the launcher's news resource (none when empty) and creates the windows.
    void OpenWindow(const std::optional<QByteArray>& newsResource);

    TMainForm& Fg() { return *windows->MainFormFG(); }
    // The panel, null when the window has none.
    QWebEngineView* View() const;
    // The panel's own page, null before it has one.
    QWebEnginePage* Page() const;
    // Waits until the panel has completed its first page.
    bool WaitReady() const;
    // The value of a script run in the panel's page.
    QVariant Evaluate(const QString& script) const;
    // The centre of the element with this id, in the panel's coordinates.
    QPoint ElementCentre(const QString& id) const;
    // A real left click at the element's centre, once the page takes clicks.
    void Click(const QString& id);

    static NewsServer* server;
    // How each test's windows are made: no update run, the plugin as built.
    MainFormOptions options;
    std::unique_ptr<LauncherWindows> windows;
    // The renderer drops input until its first frame is up: click a bare spot until the page sees one.
    bool inputReady_ = false;
    void WaitForInput();

    UrlRecorder urls;
    std::vector<RecordedBox> boxes;
};
