/*
 * Reads the steady clock, which changes to the wall clock do not move.
 */
#include "platform/Counter.h"

#include <chrono>

namespace platform {

std::int64_t CounterNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t CounterFrequency() {
    // Must match the nanoseconds CounterNow counts in.
    return 1'000'000'000;
}

std::uint32_t TickCount() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(ms.count());
}

} // namespace platform
