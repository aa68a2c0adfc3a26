/*
 * Spreads numbered items over threads through one shared counter, so a thread that finishes early
 * simply takes the next number.
 */
#include "platform/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

void ParallelFor(std::size_t count, int threads, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorMutex;
    auto run = [&] {
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!error)
                    error = std::current_exception();
                failed = true;
            }
        }
    };
    // The caller runs one share itself, so 4 threads for 10 items start 3 more; a count of 0
    // starts none.
    const std::size_t workers = std::min<std::size_t>(count, std::size_t(std::max(1, threads)));
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (std::size_t i = 1; i < workers; ++i)
        pool.emplace_back(run);
    run();
    // Joined before the rethrow: the threads use this function's locals by reference.
    for (std::thread& thread : pool)
        thread.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace platform
