// The pause of the sampling loop after each cycle.
//
// A pause lasts the sampling interval read when it starts, unless the interval is set shorter
// while it runs: then it ends that new length after it began (at once, when that much time has
// passed already). So a wrong interval, however long, is undone by the next one. A longer
// interval waits for the next pause, as the loop reads the interval when a pause begins.
//
// Threads: the sampling thread sleeps here; binder threads that set the interval wake it.
// mLock guards the end of the pause under way; the interval itself is the service's atomic.
// It also makes sure that a change made while the sleeper looks at the interval still wakes it.
#pragma once

#include <stdint.h>

#include <atomic>

#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

#include "OxaThreadAnnotations.h"

namespace android {

class SamplingPause {
public:
    // Sleeps the interval in milliseconds, read at the start and again at every wake-up.
    void sleep(const std::atomic<uint32_t>& intervalMs);
    // Tells a pause under way that the interval has changed.
    void intervalChanged();
    // How long the pause under way has left, in nanoseconds, or -1 when none is under way:
    // for a harness that parks the sampling thread in a pause that never ends.
    nsecs_t leftNs();
    // For tests: runs in place of the kernel's slack that a pause of an interval of 0 sleeps,
    // on the sampling thread and out of the enable gate, so a test sees that the loop pauses
    // there and decides for how long (null gives the slack back).
    static void setSlackForTest(void (*slack)());

private:
    Mutex mLock;
    Condition mChanged;
    bool mSleeping GUARDED_BY(mLock) = false;
    nsecs_t mEnd GUARDED_BY(mLock) = 0;
};

}  // namespace android
