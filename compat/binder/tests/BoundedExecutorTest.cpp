// The dump executor's shares: a peer that stalls its work holds only its own share of the
// threads and the queue, and everyone else still gets in.
#include "BoundedExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "TestEnv.h"

using namespace android;

TEST(BoundedExecutor, APeerHoldsOnlyItsShare) {
    // Its threads never exit: it lives on with them.
    static BoundedExecutor* const sExecutor =
            new BoundedExecutor("test:shares", {4, 8, 1, 1, 2, 4, 0, 0});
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

namespace {

// A piece of work that says when it starts and then stalls until it is let go. Shared with
// the work, which may still be on its way out when the test ends.
struct Stalled {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool open = false;

    void run() {
        std::unique_lock<std::mutex> l(lock);
        started = true;
        changed.notify_all();
        changed.wait(l, [&] { return open; });
    }
    bool hasStarted() {
        std::lock_guard<std::mutex> l(lock);
        return started;
    }
    void letGo() {
        {
            std::lock_guard<std::mutex> l(lock);
            open = true;
        }
        changed.notify_all();
    }
};

}  // namespace

// Shares alone let a few uids take every thread and place between them, so that a uid that came
// later was refused or waited behind them. The last threads and places go only to a uid that
// holds none, and a freed thread goes to such a uid ahead of work that came before it.
TEST(BoundedExecutor, KeptRoomGoesToAUidThatHoldsNone) {
    static BoundedExecutor* const sExecutor =
            new BoundedExecutor("test:kept", {4, 4, 1, 1, 2, 2, 2, 2});
    const struct {
        pid_t pid;
        uid_t uid;
        BoundedExecutor::Admission expected;
        size_t running, waiting;  // of everyone, once it is in or refused
        const char* why;
    } rows[] = {
            {10, 1, BoundedExecutor::kQueued, 1, 0, "runs"},
            {11, 1, BoundedExecutor::kQueued, 2, 0, "runs: two threads left beside the kept"},
            {20, 2, BoundedExecutor::kQueued, 3, 0, "runs on a kept thread: uid 2 runs none"},
            {21, 2, BoundedExecutor::kQueued, 3, 1, "waits: uid 2 runs one, only kept are left"},
            {30, 3, BoundedExecutor::kQueued, 4, 1, "runs on the last kept thread"},
            {31, 3, BoundedExecutor::kQueued, 4, 2, "waits"},
            {12, 1, BoundedExecutor::kQueued, 4, 3, "waits in a kept place: uid 1 has none"},
            {13, 1, BoundedExecutor::kPeerShareFull, 4, 3, "uid 1 has one waiting: kept places"},
            {40, 4, BoundedExecutor::kQueued, 4, 4, "waits in the last kept place"},
            {50, 5, BoundedExecutor::kQueueFull, 4, 4, "every thread runs, every place waits"},
    };
    std::vector<std::shared_ptr<Stalled>> work;
    for (const auto& row : rows) {
        auto stalled = std::make_shared<Stalled>();
        EXPECT_EQ(row.expected,
                  sExecutor->tryQueue({row.pid, row.uid}, [stalled] { stalled->run(); }))
                << "pid " << row.pid << ": " << row.why;
        const BoundedExecutor::Share all = sExecutor->total();
        EXPECT_EQ(row.running, all.running) << "pid " << row.pid << ": " << row.why;
        EXPECT_EQ(row.waiting, all.waiting) << "pid " << row.pid << ": " << row.why;
        work.push_back(stalled);
    }
    // The first to end frees a thread: of the work waiting, only uid 4's may take it, uid 4
    // holding none running, though the others came before it.
    const size_t firstOfUid4 = 8;
    ASSERT_EQ(uid_t(4), rows[firstOfUid4].uid);
    work[0]->letGo();
    EXPECT_TRUE(oxa_test::waitFor([&] { return work[firstOfUid4]->hasStarted(); }));
    for (size_t i = 1; i < work.size(); ++i) {
        const bool ranAtOnce = rows[i].running > rows[i - 1].running;
        if (i != firstOfUid4 && !ranAtOnce) {
            EXPECT_FALSE(work[i]->hasStarted()) << "pid " << rows[i].pid << " started";
        }
    }
    for (const auto& w : work) w->letGo();
}
