#pragma once

#include <QObject>

#include <functional>

namespace platform {

// True on the thread of the application object (or when there is none).
bool IsUiThread();

// Runs fn on the UI thread and waits for it (a direct call on the UI thread itself). An exception thrown by
// fn is rethrown in the caller. Without an application object fn runs at once on the calling thread.
void RunOnUiThread(const std::function<void()>& fn);

// Hands fn to the UI thread without waiting (at once on the UI thread itself). It runs in order with the
// synchronous calls above, so a call made later never overtakes it, and a wait serving those calls runs it.
void PostToUiThread(std::function<void()> fn);

// Posts fn to the UI thread without waiting. It is dropped when context is destroyed before it runs.
void QueueOnUiThread(QObject* context, std::function<void()> fn);

// On the UI thread: waits until finished() is true while still running the synchronous calls that other
// threads make meanwhile, so a worker blocked in RunOnUiThread cannot deadlock the wait.
void WaitServingUiCalls(const std::function<bool()>& finished);

} // namespace platform
