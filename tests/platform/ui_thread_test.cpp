#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

TEST(UiThread, SynchronousCallRunsOnTheUiThreadAndWaits) {
    QThread* ui = QThread::currentThread();
    std::atomic<bool> ranOnUi{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        platform::RunOnUiThread([&] { ranOnUi = QThread::currentThread() == ui; });
        finished = true;
    });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(ranOnUi);
}

TEST(UiThread, ExceptionReachesTheCaller) {
    std::atomic<bool> caught{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        try {
            platform::RunOnUiThread([] { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        finished = true;
    });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(caught);
}

TEST(UiThread, WaitServesSynchronousCallsWithoutTheEventLoop) {
    // The worker needs ten synchronous calls before it can finish; a plain join would deadlock.
    int calls = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i)
            platform::RunOnUiThread([&] { ++calls; });
        done = true;
    });
    platform::WaitServingUiCalls([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(calls, 10);
}

TEST(UiThread, QueuedCallIsDroppedWithItsContext) {
    bool ran = false;
    auto* context = new QObject;
    platform::QueueOnUiThread(context, [&] { ran = true; });
    delete context;
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);

    QObject kept;
    platform::QueueOnUiThread(&kept, [&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

} // namespace

namespace {

TEST(UiThreadDeathTest, ProcessExitsWhileAWorkerStillWaitsForTheUiThread) {
    // The display can vanish mid-run: the application then exits while the driver waits in a call.
    EXPECT_EXIT(
        {
            std::thread worker([] { platform::RunOnUiThread([] {}); });
            worker.detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
