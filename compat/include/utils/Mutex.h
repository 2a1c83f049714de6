// A non-recursive mutex with clang capability attributes, so -Wthread-safety checks its users.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <utils/Errors.h>
#include <utils/ThreadAnnotations.h>

namespace android {

class Condition;

class CAPABILITY("mutex") Mutex {
public:
    Mutex() { pthread_mutex_init(&mMutex, nullptr); }
    explicit Mutex(const char* /*name*/) : Mutex() {}
    ~Mutex() { pthread_mutex_destroy(&mMutex); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    status_t lock() ACQUIRE() { return -pthread_mutex_lock(&mMutex); }
    void unlock() RELEASE() { pthread_mutex_unlock(&mMutex); }
    status_t tryLock() TRY_ACQUIRE(0) { return -pthread_mutex_trylock(&mMutex); }

    // Holds the mutex for the lifetime of a scope.
    class SCOPED_CAPABILITY Autolock {
    public:
        explicit Autolock(Mutex& mutex) ACQUIRE(mutex) : mLock(mutex) { mLock.lock(); }
        explicit Autolock(Mutex* mutex) ACQUIRE(mutex) : mLock(*mutex) { mLock.lock(); }
        ~Autolock() RELEASE() { mLock.unlock(); }
        Autolock(const Autolock&) = delete;
        Autolock& operator=(const Autolock&) = delete;

    private:
        Mutex& mLock;
    };

private:
    friend class Condition;
    pthread_mutex_t mMutex;
};

typedef Mutex::Autolock AutoMutex;

}  // namespace android
