/*
 * Hands events from posting threads to the host in batches. Post and Flush schedule Deliver on the
 * UI thread, which takes everything waiting at once. The mutex guards the waiting events, the last
 * post time and deliveryPosted_, which keeps a second delivery from being posted while one is
 * pending.
 */
#include "engine/RunEventQueue.h"

#include "engine/RunHost.h"
#include "platform/Counter.h"
#include "platform/UiThread.h"

#include <utility>

RunEventQueue::RunEventQueue(RunHost* host) : host_(host), frequency_(platform::CounterFrequency()) {}

void RunEventQueue::Post(RunEvent event, bool throttled) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        auto* newer = std::get_if<RunProgress>(&event);
        auto* older = waiting_.empty() ? nullptr : std::get_if<RunProgress>(&waiting_.back());
        // Only the last waiting event is overwritten, so a status or step between two progress
        // values keeps its place.
        if (newer != nullptr && older != nullptr && older->phase == newer->phase) {
            // A speed sample the newer value lacks still shows.
            if (newer->speed == RunProgress::kNoSpeed)
                newer->speed = older->speed;
            *older = *newer;
        } else {
            waiting_.push_back(std::move(event));
        }
        const std::int64_t now = platform::CounterNow();
        // An event held back by the interval waits for a later Post or Flush; 10000000 ticks a
        // second make it 333333 ticks.
        if (!deliveryPosted_ &&
            (!throttled || now - lastPost_ >= frequency_ / 30 || platform::IsUiThread())) {
            deliveryPosted_ = true;
            lastPost_ = now;
            post = true;
        }
    }
    if (post)
        platform::PostToUiThread([this] { Deliver(); });
}

void RunEventQueue::Flush() {
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty() || deliveryPosted_)
            return;
        deliveryPosted_ = true;
        lastPost_ = platform::CounterNow();
    }
    platform::PostToUiThread([this] { Deliver(); });
}

void RunEventQueue::Deliver() {
    std::deque<RunEvent> events;
    {
        std::lock_guard lock(mutex_);
        // Swapping lets the host run without the lock, so it can call Post without deadlock.
        events.swap(waiting_);
        deliveryPosted_ = false;
    }
    if (host_ == nullptr)
        return;
    for (const RunEvent& event : events) {
        if (const auto* status = std::get_if<StatusEvent>(&event))
            host_->Status(*status);
        else if (const auto* step = std::get_if<StepEvent>(&event))
            host_->Step(*step);
        else
            host_->Progress(std::get<RunProgress>(event));
    }
}
