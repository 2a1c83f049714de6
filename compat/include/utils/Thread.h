// Thread: the platform's looping thread object.
//
// run() starts a thread that calls readyToRun() once and then threadLoop() for as long as it
// returns true and no exit was requested. From run() until the loop has ended and the thread
// is marked not running, the thread holds a strong reference to its own object, so the object
// outlives the loop; that reference may be the last, and then the object is destroyed on the
// thread itself. A second run() while one is under way
// is refused with INVALID_OPERATION.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>

#include <utils/Condition.h>
#include <utils/Errors.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>

namespace android {

enum { PRIORITY_DEFAULT = 0 };

class Thread : virtual public RefBase {
public:
    explicit Thread(bool canCallJava = true);
    virtual ~Thread();

    virtual status_t run(const char* name, int32_t priority = PRIORITY_DEFAULT, size_t stack = 0);
    virtual void requestExit();
    virtual status_t readyToRun();
    status_t requestExitAndWait();
    status_t join();
    bool isRunning() const;
    // The kernel id of the running thread, or -1.
    pid_t getTid() const;

protected:
    bool exitPending() const;

private:
    virtual bool threadLoop() = 0;

    static void* entry(void* thread);
    // readyToRun(), then threadLoop() until it returns false or exit is requested; ends by
    // marking the thread not running and waking whoever waits for that.
    void loopUntilDone();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    mutable Mutex mLock;
    Condition mThreadExitedCondition;
    status_t mStatus GUARDED_BY(mLock);
    std::atomic<bool> mExitPending;
    bool mRunning GUARDED_BY(mLock);
    sp<Thread> mHoldSelf GUARDED_BY(mLock);
    pthread_t mThread GUARDED_BY(mLock);
    std::atomic<pid_t> mTid;
};

}  // namespace android
