// Destroying the windows while a real run is going on.
#include "tests/window/WindowFixture.h"
#include "window/MainWndViews.h"

#include "platform/Resources.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <memory>
#include <mutex>

namespace {

TEST(Shutdown, DestroyingTheForegroundWaitsForTheRunWhileServingItsCalls) {
    ASSERT_FALSE(StampedLauncher().isEmpty()) << "no launcher to read resources from (VENDARIA_BIN)";
    platform::SetResourceFile(StampedLauncher());
    // Guards captions, since a box may be reported from the run's side while this thread waits in
    // the window code.
    std::mutex mutex;
    QStringList captions;
    platform::SetMessageBoxPresenter([&](const QString&, const QString& caption, platform::MbIcon) {
        std::lock_guard lock(mutex);
        captions.push_back(caption);
    });
    auto windows = std::make_unique<LauncherWindows>();
    ASSERT_NE(windows->MainFormFG()->driver, nullptr) << "the creation starts a real run";
    QElapsedTimer clock;
    clock.start();
    windows->DestroyForeground(); // the run calls into the window meanwhile; a plain wait would deadlock
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(windows->MainFormFG(), nullptr);
    windows.reset();
    // The handler captures mutex and captions by reference, so it is replaced before they go out
    // of scope, and after the windows that could still cause a box are gone.
    platform::SetMessageBoxPresenter({});
    std::lock_guard lock(mutex);
    // Nothing listens on the address: the refusal's box shows only when it came before the stop request,
    // which ends the request without one.
    EXPECT_LE(captions.size(), 1);
    for (const QString& caption : captions)
        EXPECT_EQ(caption, QStringLiteral("Unable to download..."));
}

} // namespace

namespace {

// Processes events in slices of up to 20 ms until the condition holds or 20 seconds have passed.
// The condition is asked once more at the end, so one that became true in the last slice still
// counts.
bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Two runs in one window, the one started on creation and the one started by the click; both fail
// to download, and each shows its own box.
TEST(RealRun, FullCheckReplacesTheFinishedDriverWithAFullRun) {
    ASSERT_FALSE(StampedLauncher().isEmpty()) << "no launcher to read resources from (VENDARIA_BIN)";
    platform::SetResourceFile(StampedLauncher());
    std::mutex mutex;
    int unableBoxes = 0;
    platform::SetMessageBoxPresenter([&](const QString&, const QString& caption, platform::MbIcon) {
        std::lock_guard lock(mutex);
        unableBoxes += caption == QStringLiteral("Unable to download...");
    });
    auto windows = std::make_unique<LauncherWindows>();
    TMainForm& fg = *windows->MainFormFG();
    ASSERT_TRUE(WaitFor([&] { return fg.StartBtn->Enabled() && fg.FullCheckBtn->Enabled(); }))
        << "the run ends with both buttons enabled";
    EXPECT_EQ(fg.lblStatus->text(), QStringLiteral("Could not update files"));
    EXPECT_EQ(ControlTag(fg.lblStatus), 3);
    // Read through only before the click. The click replaces the driver, so afterwards nothing but
    // the address is compared.
    const TDownloaderThread* first = fg.driver.get();
    EXPECT_FALSE(first->Settings().fullCheck);
    QTest::mouseClick(fg.FullCheckBtn, Qt::LeftButton, {}, QPoint(23, 37));
    // No events are processed between the click and this check, so the click's handler itself must
    // have put the new driver in place.
    EXPECT_NE(fg.driver.get(), first);
    EXPECT_TRUE(fg.driver->Settings().fullCheck);
    ASSERT_TRUE(WaitFor([&] { return fg.StartBtn->Enabled() && fg.FullCheckBtn->Enabled(); }));
    windows.reset();
    platform::SetMessageBoxPresenter({});
    std::lock_guard lock(mutex);
    EXPECT_EQ(unableBoxes, 2);
}

} // namespace
