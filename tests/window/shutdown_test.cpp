// Destroying the windows while a real run is going on.
#include "WindowFixture.h"

#include "platform/Resources.h"

#include <QElapsedTimer>

#include <mutex>

namespace {

TEST(Shutdown, DestroyingTheForegroundWaitsForTheRunWhileServingItsCalls) {
    platform::SetResourceFile(StampedLauncher());
    std::mutex mutex;
    QStringList captions;
    platform::SetMessageBoxPresenter([&](const QString&, const QString& caption, platform::MbIcon) {
        std::lock_guard lock(mutex);
        captions.push_back(caption);
    });
    TMainForm::CreateForm(MainForm, nullptr);
    TMainForm::CreateForm(MainFormFG, MainForm);
    ASSERT_NE(MainFormFG->driver, nullptr) << "the creation starts a real run";
    QElapsedTimer clock;
    clock.start();
    delete MainFormFG; // the run calls into the window meanwhile; a plain wait would deadlock
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(MainFormFG, nullptr);
    delete MainForm;
    platform::SetMessageBoxPresenter({});
    std::lock_guard lock(mutex);
    EXPECT_EQ(captions, QStringList{QStringLiteral("Unable to download...")})
        << "nothing listens on the address";
}

} // namespace
