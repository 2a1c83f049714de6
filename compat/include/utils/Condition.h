// A condition variable that waits with an android::Mutex, on the monotonic clock.
#pragma once

#include <pthread.h>
#include <time.h>

#include <utils/Errors.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

namespace android {

class Condition {
public:
    Condition() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&mCond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~Condition() { pthread_cond_destroy(&mCond); }
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    status_t wait(Mutex& mutex) REQUIRES(mutex) {
        return -pthread_cond_wait(&mCond, &mutex.mMutex);
    }

    // Waits at most `reltime` nanoseconds; TIMED_OUT when the time ran out.
    status_t waitRelative(Mutex& mutex, nsecs_t reltime) REQUIRES(mutex) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        nsecs_t deadline = nsecs_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec + reltime;
        ts.tv_sec = time_t(deadline / 1000000000LL);
        ts.tv_nsec = long(deadline % 1000000000LL);
        return -pthread_cond_timedwait(&mCond, &mutex.mMutex, &ts);
    }

    void signal() { pthread_cond_signal(&mCond); }
    void broadcast() { pthread_cond_broadcast(&mCond); }

private:
    pthread_cond_t mCond;
};

}  // namespace android
