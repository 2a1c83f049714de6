#define LOG_TAG "ProcessState"

#include "ThreadPool.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <log/log.h>

#include "AfterFork.h"

namespace android {

namespace {
// Never destroyed: pool threads may still wait on it while the process exits. A forked child
// gets a fresh one, without the parent's threads (see AfterFork.h).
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
      mStarting(0),
      mIdle(0),
      mSequence(0) {}

void ThreadPool::start() {
    Mutex::Autolock lock(mLock);
    if (mStarted) return;
    mStarted = true;
    spawnLocked(true, false);
}

void ThreadPool::setMaxThreads(size_t maxThreads) {
    Mutex::Autolock lock(mLock);
    mMaxThreads = maxThreads;
}

void ThreadPool::spawn(bool isMain) {
    Mutex::Autolock lock(mLock);
    spawnLocked(isMain, false);
}

void ThreadPool::spawnLocked(bool isMain, bool counted) {
    struct Start {
        bool isMain;
        char name[16];
    };
    Start* start = new Start{isMain, {}};
    snprintf(start->name, sizeof(start->name), "binder:%d_%X", int(getpid()), ++mSequence);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int err = pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                Start* s = static_cast<Start*>(arg);
                pthread_setname_np(pthread_self(), s->name);
                delete s;
                ThreadPool::instance().serve(true);
                return nullptr;
            },
            start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        ALOGE("Cannot start a binder thread: %s", strerror(err));
        delete start;
        return;
    }
    ++mStarting;
    if (counted) ++mCounted;
}

void ThreadPool::maybeSpawnLocked() {
    if (mStarted && mQueue.size() > mIdle + mStarting && mCounted < mMaxThreads) {
        spawnLocked(false, true);
    }
}

void ThreadPool::queue(std::function<void()> work) {
    Mutex::Autolock lock(mLock);
    mQueue.push_back(std::move(work));
    mWorkReady.signal();
    maybeSpawnLocked();
}

void ThreadPool::serve(bool spawned) {
    for (;;) {
        std::function<void()> work;
        {
            Mutex::Autolock lock(mLock);
            if (spawned) {
                --mStarting;
                spawned = false;
            }
            ++mIdle;
            while (mQueue.empty()) mWorkReady.wait(mLock);
            --mIdle;
            work = std::move(mQueue.front());
            mQueue.pop_front();
            // Whatever is left needs another free thread.
            maybeSpawnLocked();
        }
        work();
    }
}

}  // namespace android
