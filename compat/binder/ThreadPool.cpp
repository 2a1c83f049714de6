#define LOG_TAG "ProcessState"

#include "ThreadPool.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include <binder/ProcessState.h>

#include "AfterFork.h"
#include "BinderServer.h"
#include "DetachedThread.h"

namespace android {

namespace {
// Never destroyed: pool threads use it while the process exits. A forked child gets a fresh
// one, without the parent's threads (see AfterFork.h).
std::atomic<ThreadPool*> sPool{nullptr};
}  // namespace

ThreadPool& ThreadPool::instance() {
    return *afterfork::oncePerProcess(
            sPool, [] { return new ThreadPool(); }, [](ThreadPool* unused) { delete unused; });
}

void ThreadPool::resetInChild() { sPool.store(new ThreadPool()); }

ThreadPool::ThreadPool()
    : mStarted(false),
      mMaxThreads(ProcessState::kDefaultMaxThreads),
      mCounted(0),
      mWaiting(0),
      mSequence(0) {}

void ThreadPool::start() {
    Mutex::Autolock lock(mLock);
    if (mStarted) return;
    mStarted = true;
    spawnLocked(false);
}

void ThreadPool::setMaxThreads(size_t maxThreads) {
    Mutex::Autolock lock(mLock);
    mMaxThreads = maxThreads;
}

void ThreadPool::spawn(bool /*isMain*/) {
    Mutex::Autolock lock(mLock);
    spawnLocked(false);
}

void ThreadPool::spawnLocked(bool counted) {
    char name[16];
    (void)snprintf(name, sizeof(name), "binder:%d_%X", int(getpid()), ++mSequence);
    // Counted as waiting before it starts, so that the threads already waiting start no other
    // for it, and so that its own first piece of work finds itself counted: were it to take
    // work before the count went up, it would see others waiting and start none, and the last
    // free thread would be gone.
    ++mWaiting;
    if (startDetachedThread(name, [] { ThreadPool::instance().serve(true); }) != NO_ERROR) {
        --mWaiting;
        return;
    }
    if (counted) ++mCounted;
}

void ThreadPool::serve(bool spawned) {
    BinderServer& server = BinderServer::instance();
    if (!spawned) ++mWaiting;
    const std::function<void()> taken = [this] {
        // This thread has taken work: the next call must still find a thread.
        if (--mWaiting != 0) return;
        Mutex::Autolock lock(mLock);
        if (mWaiting == 0 && mStarted && mCounted < mMaxThreads) spawnLocked(true);
    };
    for (;;) {
        server.serveOne(taken);
        ++mWaiting;
    }
}

}  // namespace android
