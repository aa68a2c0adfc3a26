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

struct SyncCall {
    const std::function<void()>* fn;
    std::exception_ptr error;
    bool done = false;
    // A posted call: the queue owns it and nobody waits for it.
    std::function<void()> owned;
    bool posted = false;
};

struct CallQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SyncCall*> pending;
};

// Never destroyed: a worker may still wait on it while the process exits (the display went away, say),
// and destroying a condition variable that has waiters hangs the exit.
CallQueue& Queue() {
    static CallQueue* queue = new CallQueue;
    return *queue;
}

// Runs every pending synchronous call; called on the UI thread from its event loop or from a wait.
void RunPendingCalls() {
    CallQueue& q = Queue();
    std::unique_lock lock(q.mutex);
    while (!q.pending.empty()) {
        SyncCall* call = q.pending.front();
        q.pending.pop_front();
        lock.unlock();
        if (call->posted) {
            // Nobody waits for a posted call, so nothing could rethrow its exception.
            try {
                call->owned();
            } catch (...) {
            }
            delete call;
            lock.lock();
            continue;
        }
        try {
            (*call->fn)();
        } catch (...) {
            call->error = std::current_exception();
        }
        lock.lock();
        call->done = true;
        q.changed.notify_all();
    }
}

} // namespace

bool IsUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnUiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    CallQueue& q = Queue();
    SyncCall call{&fn, nullptr, false, {}, false};
    {
        std::lock_guard lock(q.mutex);
        q.pending.push_back(&call);
    }
    q.changed.notify_all();
    QMetaObject::invokeMethod(
        app, [] { RunPendingCalls(); }, Qt::QueuedConnection);
    {
        std::unique_lock lock(q.mutex);
        q.changed.wait(lock, [&] { return call.done; });
    }
    if (call.error)
        std::rethrow_exception(call.error);
}

void PostToUiThread(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    CallQueue& q = Queue();
    auto* call = new SyncCall{nullptr, nullptr, false, std::move(fn), true};
    {
        std::lock_guard lock(q.mutex);
        q.pending.push_back(call);
    }
    q.changed.notify_all();
    QMetaObject::invokeMethod(
        app, [] { RunPendingCalls(); }, Qt::QueuedConnection);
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
        CallQueue& q = Queue();
        std::unique_lock lock(q.mutex);
        q.changed.wait_for(lock, 5ms, [&] { return !q.pending.empty(); });
    }
    RunPendingCalls();
}

} // namespace platform
