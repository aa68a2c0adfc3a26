/*
 * Lets other threads run functions on the UI thread. RunOnUiThread queues a call and blocks until
 * RunPendingCalls has run it; QueueOnUiThread posts and returns. When the UI thread itself has to
 * wait for a worker, WaitServingUiCalls keeps serving the queue, so the two do not block each
 * other. callsMutex guards the queue and the done flags.
 */
#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace platform {
namespace {

// Lives on the waiting caller's stack, so it must not be touched once done is set and the lock
// released.
struct SyncCall {
    const std::function<void()>* fn;
    std::exception_ptr error;
    bool done = false;
};

std::mutex callsMutex;
std::condition_variable callsChanged;
std::deque<SyncCall*> pendingCalls;

// Runs every pending synchronous call; called on the UI thread from its event loop or from a wait.
void RunPendingCalls() {
    std::unique_lock lock(callsMutex);
    while (!pendingCalls.empty()) {
        SyncCall* call = pendingCalls.front();
        pendingCalls.pop_front();
        // Released while the function runs, so other threads can queue calls and the function may
        // serve the queue itself.
        lock.unlock();
        try {
            (*call->fn)();
        } catch (...) {
            // Kept for RunOnUiThread, which rethrows it on the calling thread.
            call->error = std::current_exception();
        }
        lock.lock();
        call->done = true;
        callsChanged.notify_all();
    }
}

} // namespace

bool IsUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnUiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // On the UI thread the call is made directly; waiting for itself would hang.
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    SyncCall call{&fn, nullptr, false};
    {
        std::lock_guard lock(callsMutex);
        pendingCalls.push_back(&call);
    }
    // This wakes a UI thread inside WaitServingUiCalls, the posted event one in its event loop.
    // Whichever comes second may find the queue empty.
    callsChanged.notify_all();
    QMetaObject::invokeMethod(
        app, [] { RunPendingCalls(); }, Qt::QueuedConnection);
    {
        std::unique_lock lock(callsMutex);
        callsChanged.wait(lock, [&] { return call.done; });
    }
    if (call.error)
        std::rethrow_exception(call.error);
}

void QueueOnUiThread(QObject* context, std::function<void()> fn) {
    if (QCoreApplication::instance() == nullptr) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void WaitServingUiCalls(const std::function<bool()>& finished) {
    using namespace std::chrono_literals;
    for (;;) {
        RunPendingCalls();
        if (finished())
            break;
        std::unique_lock lock(callsMutex);
        // The timeout matters because finished() can turn true without a notification.
        callsChanged.wait_for(lock, 5ms, [] { return !pendingCalls.empty(); });
    }
    // Serves calls queued between the last pass and the end of the wait.
    RunPendingCalls();
}

} // namespace platform
