#include <utils/Thread.h>

#include <string.h>
#include <unistd.h>

#include <string>

namespace android {

Thread::Thread(bool /*canCallJava*/)
    : mStatus(NO_ERROR), mExitPending(false), mRunning(false), mThread(), mTid(-1) {}

Thread::~Thread() {}

status_t Thread::readyToRun() { return NO_ERROR; }

status_t Thread::run(const char* name, int32_t /*priority*/, size_t stack) {
    // Declared before the lock so that, when the thread could not be started, the reference
    // taken for it is dropped after the lock is released: it may be the last one.
    sp<Thread> notStarted;
    Mutex::Autolock lock(mLock);
    if (mRunning) return INVALID_OPERATION;

    mStatus = NO_ERROR;
    mExitPending = false;
    mThread = pthread_t();
    // mRunning goes up before the self reference, so an onFirstRef() that this reference
    // triggers and that calls run() again is refused instead of starting a second thread.
    mRunning = true;
    mLock.unlock();
    sp<Thread> self = this;
    mLock.lock();
    mHoldSelf = std::move(self);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack) pthread_attr_setstacksize(&attr, stack);
    struct Start {
        Thread* thread;
        std::string name;
    };
    Start* start = new Start{this, name ? name : ""};
    pthread_t tid;
    const int err = pthread_create(
            &tid, &attr,
            [](void* arg) -> void* {
                Start* s = static_cast<Start*>(arg);
                if (!s->name.empty()) {
                    pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
                }
                Thread* t = s->thread;
                delete s;
                return entry(t);
            },
            start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        mStatus = UNKNOWN_ERROR;
        mRunning = false;
        mThread = pthread_t();
        notStarted = std::move(mHoldSelf);
        return UNKNOWN_ERROR;
    }
    mThread = tid;
    return NO_ERROR;
}

void* Thread::entry(void* arg) {
    Thread* const thread = static_cast<Thread*>(arg);
    // The reference run() took is this thread's for as long as it runs, so the object
    // outlives the loop whoever else lets go of it.
    sp<Thread> self;
    {
        Mutex::Autolock lock(thread->mLock);
        self = std::move(thread->mHoldSelf);
    }
    thread->mTid = gettid();
    thread->loopUntilDone();
    // The last reference may be this one: the object can be destroyed here, on this thread,
    // so nothing after this line touches it.
    self.clear();
    return nullptr;
}

void Thread::loopUntilDone() {
    const status_t status = readyToRun();
    {
        Mutex::Autolock lock(mLock);
        mStatus = status;
    }
    bool again = status == NO_ERROR && !exitPending();
    while (again) again = threadLoop() && !exitPending();

    Mutex::Autolock lock(mLock);
    mExitPending = true;
    mRunning = false;
    mThread = pthread_t();
    mTid = -1;
    mThreadExitedCondition.broadcast();
}

void Thread::requestExit() { mExitPending = true; }

status_t Thread::requestExitAndWait() {
    Mutex::Autolock lock(mLock);
    if (mRunning && pthread_equal(mThread, pthread_self())) return WOULD_BLOCK;
    mExitPending = true;
    while (mRunning) mThreadExitedCondition.wait(mLock);
    mExitPending = false;
    return mStatus;
}

status_t Thread::join() {
    Mutex::Autolock lock(mLock);
    if (mRunning && pthread_equal(mThread, pthread_self())) return WOULD_BLOCK;
    while (mRunning) mThreadExitedCondition.wait(mLock);
    return mStatus;
}

bool Thread::isRunning() const {
    Mutex::Autolock lock(mLock);
    return mRunning;
}

pid_t Thread::getTid() const { return mTid.load(); }

bool Thread::exitPending() const { return mExitPending.load(); }

}  // namespace android
