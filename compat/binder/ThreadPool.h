// The process's binder thread pool: a queue of work and the threads that run it.
//
// Work comes from the looper (transactions read from the sockets). startThreadPool() starts
// the first thread; after that a thread is started whenever work waits and no thread is free
// to take it, up to the maximum. Threads that join through joinThreadPool() are not counted.
// Threads never exit: the pool lives as long as the process.
#pragma once

#include <stddef.h>

#include <deque>
#include <functional>

#include <utils/Condition.h>
#include <utils/Mutex.h>

namespace android {

class ThreadPool {
public:
    static ThreadPool& instance();
    // In a forked child: a fresh pool; the parent's threads do not exist there.
    static void resetInChild();

    void start();
    void setMaxThreads(size_t maxThreads);
    void spawn(bool isMain);
    void queue(std::function<void()> work);
    // Runs work on the calling thread; does not return.
    void serve(bool spawned);

private:
    ThreadPool();
    void spawnLocked(bool isMain, bool counted) REQUIRES(mLock);
    void maybeSpawnLocked() REQUIRES(mLock);

    Mutex mLock;
    Condition mWorkReady;
    std::deque<std::function<void()>> mQueue GUARDED_BY(mLock);
    bool mStarted GUARDED_BY(mLock);
    size_t mMaxThreads GUARDED_BY(mLock);
    size_t mCounted GUARDED_BY(mLock);   // threads the pool started on demand
    size_t mStarting GUARDED_BY(mLock);  // started, not yet waiting for work
    size_t mIdle GUARDED_BY(mLock);      // waiting for work
    unsigned mSequence GUARDED_BY(mLock);
};

}  // namespace android
