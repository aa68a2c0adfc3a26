#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Runs work(0) .. work(count - 1) on up to `threads` threads, the calling one among them; items are taken
// in order, each by one thread, and every thread has ended before it returns. The first exception stops
// the items not yet taken and is rethrown here.
void ParallelFor(std::size_t count, int threads, const std::function<void(std::size_t)>& work);

} // namespace platform
