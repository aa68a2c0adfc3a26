// The one pool of workers of the engine and the tools.
#include "platform/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, EveryItemOnceOnAtMostTheCappedThreads) {
    struct Case {
        std::size_t count;
        int threads;
        std::size_t mostThreads;
    } cases[] = {{200, 4, 4}, {3, 8, 3}, {50, 0, 1}, {50, -2, 1}, {0, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items on " << c.threads << " threads");
        std::vector<std::atomic<int>> runs(c.count);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        platform::ParallelFor(c.count, c.threads, [&](std::size_t i) {
            // Long enough that every thread there is gets items.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++runs[i];
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "item " << i;
        EXPECT_LE(threads.size(), c.mostThreads);
        // With one thread the caller does all; no thread is started.
        if (c.mostThreads == 1) {
            EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
        }
    }
}

TEST(ParallelFor, TheFirstErrorStopsWhatIsNotTakenAndReachesTheCaller) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::atomic<std::size_t> done{0};
        try {
            platform::ParallelFor(1000, threads, [&](std::size_t i) {
                if (i == 10)
                    throw std::runtime_error("item 10");
                ++done;
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 10");
        }
        // Alone, the caller takes the items in order: none after the failed one.
        if (threads == 1) {
            EXPECT_EQ(done.load(), 10u);
        }
    }
}

} // namespace
