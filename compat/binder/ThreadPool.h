// The process's binder thread pool: the threads that wait for and serve transactions.
//
// Each pool thread waits in BinderServer::serveOne() for the next thing to do on the server's
// sockets and does it itself: there is no thread in between that reads for it and hands the
// work over. startThreadPool() starts the first thread; after that, whenever a thread takes
// work and leaves no other thread waiting, it starts one more, up to the maximum, so a new
// call always finds a thread (as the platform does). Threads that join through
// joinThreadPool() serve too but are not counted. Threads never exit: the pool lives as long
// as the process.
#pragma once

#include <stddef.h>

#include <atomic>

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
    // Serves on the calling thread; does not return.
    void serve(bool spawned);

private:
    ThreadPool();
    void spawnLocked(bool counted) REQUIRES(mLock);

    Mutex mLock;
    bool mStarted GUARDED_BY(mLock);
    size_t mMaxThreads GUARDED_BY(mLock);
    size_t mCounted GUARDED_BY(mLock);  // threads the pool started on demand
    // Threads waiting for work, or about to; changed without the lock on every event.
    std::atomic<size_t> mWaiting;
    unsigned mSequence GUARDED_BY(mLock);
};

}  // namespace android
