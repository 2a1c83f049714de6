#include "BoundedExecutor.h"

#include "DetachedThread.h"

namespace android {

BoundedExecutor::BoundedExecutor(const std::string& name, size_t maxThreads, size_t maxWaiting)
    : mName(name), mMaxThreads(maxThreads), mMaxWaiting(maxWaiting) {}

bool BoundedExecutor::tryQueue(std::function<void()> work) {
    Mutex::Autolock lock(mLock);
    if (mQueue.size() >= mIdle + mMaxWaiting) return false;
    if (mQueue.size() >= mIdle && mThreads < mMaxThreads) {
        if (startDetachedThread(mName + ":" + std::to_string(mThreads + 1), [this] { serve(); }) ==
            NO_ERROR) {
            ++mThreads;
            ++mIdle;  // counted as waiting from now on, so work queued meanwhile is not doubled
        } else if (mThreads == 0) {
            return false;
        }
    }
    mQueue.push_back(std::move(work));
    mWorkReady.signal();
    return true;
}

void BoundedExecutor::serve() {
    for (;;) {
        std::function<void()> work;
        {
            Mutex::Autolock lock(mLock);
            while (mQueue.empty()) mWorkReady.wait(mLock);
            --mIdle;
            work = std::move(mQueue.front());
            mQueue.pop_front();
        }
        work();
        Mutex::Autolock lock(mLock);
        ++mIdle;
    }
}

}  // namespace android
