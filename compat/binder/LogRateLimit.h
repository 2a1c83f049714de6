// Keeps a warning that a peer can provoke at will from flooding the log: at most one line per
// interval, and that line tells how many were held back before it.
#pragma once

#include <stddef.h>

#include <utils/Mutex.h>
#include <utils/Timers.h>

namespace android {

class LogRateLimit {
public:
    explicit LogRateLimit(nsecs_t interval) : mInterval(interval) {}

    // True when a line may go out now; *suppressed is then the number held back since the
    // last one that went out.
    bool allow(size_t* suppressed) { return allowAt(systemTime(), suppressed); }

    // allow() at the monotonic time `now`, which never goes back from one call to the next.
    bool allowAt(nsecs_t now, size_t* suppressed) {
        Mutex::Autolock lock(mLock);
        if (mLogged && now - mLast < mInterval) {
            ++mSuppressed;
            return false;
        }
        mLogged = true;
        mLast = now;
        *suppressed = mSuppressed;
        mSuppressed = 0;
        return true;
    }

private:
    const nsecs_t mInterval;
    Mutex mLock;
    bool mLogged GUARDED_BY(mLock) = false;
    nsecs_t mLast GUARDED_BY(mLock) = 0;
    size_t mSuppressed GUARDED_BY(mLock) = 0;
};

}  // namespace android
