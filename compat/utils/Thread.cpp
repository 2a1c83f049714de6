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
    mHoldSelf = self;
    self.clear();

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
        sp<Thread> drop = std::move(mHoldSelf);
        mLock.unlock();
        drop.clear();
        mLock.lock();
        return UNKNOWN_ERROR;
    }
    mThread = tid;
    return NO_ERROR;
}

void* Thread::entry(void* arg) {
    Thread* const self = static_cast<Thread*>(arg);
    self->mTid = gettid();
    sp<Thread> strong;
    {
        Mutex::Autolock lock(self->mLock);
        strong = self->mHoldSelf;
    }
    wp<Thread> weak(strong);
    {
        Mutex::Autolock lock(self->mLock);
        self->mHoldSelf.clear();
    }
    bool first = true;
    do {
        bool result;
        if (first) {
            first = false;
            const status_t status = self->readyToRun();
            {
                Mutex::Autolock lock(self->mLock);
                self->mStatus = status;
            }
            result = (status == NO_ERROR);
            if (result && !self->exitPending()) result = self->threadLoop();
        } else {
            result = self->threadLoop();
        }
        if (!result || self->exitPending()) {
            Mutex::Autolock lock(self->mLock);
            self->mExitPending = true;
            self->mRunning = false;
            self->mThread = pthread_t();
            self->mTid = -1;
            self->mThreadExitedCondition.broadcast();
            break;
        }
        // Drop the strong reference between iterations so the object can die while idle
        // if only weak references are left, as on the platform.
        strong.clear();
        strong = weak.promote();
    } while (strong != nullptr);
    return nullptr;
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
