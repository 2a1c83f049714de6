// BoundedExecutor: runs work on a few threads of its own, apart from the thread pool, with a
// bounded queue in front of them.
//
// It is for work whose length the caller of a transaction controls, such as a dump that writes
// into a descriptor the caller chose and may never read: however long that takes, it holds
// only these threads, never the pool threads that every other call and event needs. When all
// of its threads are busy and the queue is full, new work is refused at once.
//
// Threads start on demand, up to the cap, and never exit. Locks: mLock guards the queue and
// the counts.
#pragma once

#include <stddef.h>

#include <deque>
#include <functional>
#include <string>

#include <utils/Condition.h>
#include <utils/Mutex.h>

namespace android {

class BoundedExecutor {
public:
    BoundedExecutor(const std::string& name, size_t maxThreads, size_t maxWaiting);

    // Queues `work`; false (nothing queued) when the queue is full or no thread could start.
    bool tryQueue(std::function<void()> work);

private:
    BoundedExecutor(const BoundedExecutor&) = delete;
    BoundedExecutor& operator=(const BoundedExecutor&) = delete;
    void serve();

    const std::string mName;
    const size_t mMaxThreads;
    const size_t mMaxWaiting;
    Mutex mLock;
    Condition mWorkReady;
    std::deque<std::function<void()>> mQueue GUARDED_BY(mLock);
    size_t mThreads GUARDED_BY(mLock) = 0;
    size_t mIdle GUARDED_BY(mLock) = 0;
};

}  // namespace android
