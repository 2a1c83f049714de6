// The enable gate: a mutex, a condition and an enabled flag. The sampling loop passes it at
// the start of every cycle and holds its mutex for the whole cycle, so a disable takes
// effect between two cycles and never overlaps one.
#pragma once

#include <atomic>

#include <utils/Condition.h>
#include <utils/Mutex.h>

#include "OxaThreadAnnotations.h"

namespace android {

class CAPABILITY("gate") EnableGate {
public:
    EnableGate() : mEnabled(true), mWaiters(0) {}

    // Takes the mutex and waits while the service is disabled. These three take and give back
    // the mutex that is the gate: the analysis cannot see that the gate and its mutex are one,
    // so it is told in their annotations and checks every other use of the gate.
    void pass() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
        mLock.lock();
        ++mWaiters;
        while (!mEnabled) mCondition.wait(mLock);
        --mWaiters;
    }
    // Takes the mutex without waiting (for enable and disable).
    void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { mLock.lock(); }
    void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { mLock.unlock(); }

    void setEnabledLocked(bool enabled) REQUIRES(this) {
        mEnabled = enabled;
        mEnabledView.store(enabled, std::memory_order_relaxed);
        if (enabled) mCondition.broadcast();
    }
    bool isEnabled() {
        Held held(*this);
        return mEnabled;
    }
    // The same without the mutex, which a sampling cycle holds for its whole length: for a
    // reader that must not wait for one (the status).
    bool enabledNow() const { return mEnabledView.load(std::memory_order_relaxed); }
    // Whether some thread holds the gate now: an enable, a disable or a sampling cycle.
    bool isTaken() {
        if (mLock.tryLock() == 0) {
            mLock.unlock();
            return false;
        }
        return true;
    }
    // Whether a passer waits at the closed gate: it cannot leave before the next enable.
    bool hasWaiter() {
        Held held(*this);
        return !mEnabled && mWaiters > 0;
    }

    class SCOPED_CAPABILITY Held {
    public:
        explicit Held(EnableGate& gate) ACQUIRE(gate) : mGate(gate) { mGate.lock(); }
        ~Held() RELEASE() { mGate.unlock(); }

    private:
        EnableGate& mGate;
    };

private:
    // The analysis sees the gate itself as the capability; these are its parts.
    Mutex mLock;
    Condition mCondition;
    bool mEnabled GUARDED_BY(this);
    int mWaiters GUARDED_BY(this);         // passers inside pass()
    std::atomic<bool> mEnabledView{true};  // mEnabled, for enabledNow()
};

}  // namespace android
