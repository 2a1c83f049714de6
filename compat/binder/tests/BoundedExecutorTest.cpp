// The dump executor's shares: a peer that stalls its work holds only its own share of the
// threads and the queue, and everyone else still gets in.
#include "BoundedExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "TestEnv.h"

using namespace android;

TEST(BoundedExecutor, APeerHoldsOnlyItsShare) {
    // Its threads never exit: it lives on with them.
    static BoundedExecutor* const sExecutor =
            new BoundedExecutor("test:shares", {4, 8, 1, 1, 2, 4});
    // Every piece of work stalls until the end, as a dump into a pipe that nobody reads. The
    // state outlives the test: the last piece may still be on its way out.
    struct Latch {
        std::mutex lock;
        std::condition_variable released;
        bool open = false;
        std::atomic<int> ran{0};
    };
    auto latch = std::make_shared<Latch>();
    auto stalled = [latch] {
        std::unique_lock<std::mutex> l(latch->lock);
        latch->released.wait(l, [&] { return latch->open; });
        ++latch->ran;
    };
    const struct {
        pid_t pid;
        uid_t uid;
        BoundedExecutor::Admission expected;
    } rows[] = {
            {10, 1, BoundedExecutor::kQueued},         // runs
            {10, 1, BoundedExecutor::kQueued},         // waits for its own
            {10, 1, BoundedExecutor::kPeerShareFull},  // the process's share is taken
            {11, 1, BoundedExecutor::kQueued},         // runs: the uid's second thread
            {12, 1, BoundedExecutor::kQueued},         // waits: the uid runs its share
            {13, 1, BoundedExecutor::kQueued},
            {14, 1, BoundedExecutor::kQueued},
            {15, 1, BoundedExecutor::kPeerShareFull},  // the uid's share of the queue is taken
            {20, 2, BoundedExecutor::kQueued},         // another uid runs
            {21, 2, BoundedExecutor::kQueued},         // and takes the last thread
            {22, 2, BoundedExecutor::kQueued},
            {23, 2, BoundedExecutor::kQueued},
            {24, 2, BoundedExecutor::kQueued},
            {25, 2, BoundedExecutor::kQueued},  // the queue is full now
            {30, 3, BoundedExecutor::kQueueFull},
    };
    int queued = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(row.expected, sExecutor->tryQueue({row.pid, row.uid}, stalled))
                << "pid " << row.pid << ", uid " << row.uid;
        if (row.expected == BoundedExecutor::kQueued) ++queued;
    }
    {
        std::lock_guard<std::mutex> l(latch->lock);
        latch->open = true;
    }
    latch->released.notify_all();
    // Whatever waited runs once its peer's work before it is done.
    EXPECT_TRUE(oxa_test::waitFor([&] { return latch->ran.load() == queued; }))
            << latch->ran.load();
    EXPECT_EQ(BoundedExecutor::kQueued, sExecutor->tryQueue({10, 1}, [] {}));
}
