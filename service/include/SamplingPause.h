// The pause of the sampling loop after each cycle.
//
// A pause lasts the sampling interval read when it starts, unless the interval is set shorter
// while it runs: then it ends that new length after it began (at once, when that much time has
// passed already). So a wrong interval, however long, is undone by the next one. A longer
// interval waits for the next pause, as the loop reads the interval when a pause begins.
//
// Threads: the sampling thread sleeps here; binder threads that set the interval wake it.
// mLock guards nothing of its own: the interval is the service's atomic. It only makes sure
// that a change made while the sleeper looks at the interval still wakes it.
#pragma once

#include <stdint.h>

#include <atomic>

#include <utils/Condition.h>
#include <utils/Mutex.h>

namespace android {

class SamplingPause {
public:
    // Sleeps the interval in milliseconds, read at the start and again at every wake-up.
    void sleep(const std::atomic<uint32_t>& intervalMs);
    // Tells a pause under way that the interval has changed.
    void intervalChanged();

private:
    Mutex mLock;
    Condition mChanged;
};

}  // namespace android
