#pragma once

#include <cstdint>

namespace platform {

// The monotonic high-resolution counter: a reading and the ticks per second.
std::int64_t CounterNow();
std::int64_t CounterFrequency();

// Milliseconds of the monotonic clock cut to 32 bits, as a tick count.
std::uint32_t TickCount();

} // namespace platform
