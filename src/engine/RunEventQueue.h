#pragma once

#include "engine/RunEvents.h"

#include <cstdint>
#include <deque>
#include <mutex>

class RunHost;

// Carries a run's events from its threads to the host on the UI thread, in order. Progress values that
// follow one another join (the newest shows), and a delivery for them is posted at most about 30 times a
// second; every other event posts one at once. The owner serves the UI thread's calls before it goes, so
// no delivery outlives the queue.
class RunEventQueue {
public:
    explicit RunEventQueue(RunHost* host);

    // From any thread.
    void Post(RunEvent event, bool throttled);
    // Posts the delivery of whatever waits, so it reaches the host before a call made after this one.
    void Flush();

private:
    // On the UI thread.
    void Deliver();

    RunHost* const host_;
    const std::int64_t frequency_;
    std::mutex mutex_;
    std::deque<RunEvent> waiting_;
    bool deliveryPosted_ = false;
    std::int64_t lastPost_ = 0;
};
