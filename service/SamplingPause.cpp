#include "SamplingPause.h"

#include <time.h>

#include <algorithm>

#include <utils/Timers.h>

#include "OrvexaService.h"

namespace android {

namespace {

// A test's slack in place of the kernel's; null for the kernel's.
std::atomic<void (*)()> sSlackForTest(nullptr);

nsecs_t pauseNs(uint32_t intervalMs) {
    const struct timespec pause = samplingPause(intervalMs);
    return nsecs_t(pause.tv_sec) * 1000000000LL + pause.tv_nsec;
}

}  // namespace

void SamplingPause::sleep(const std::atomic<uint32_t>& intervalMs) {
    const nsecs_t length = pauseNs(intervalMs.load(std::memory_order_relaxed));
    if (length == 0) {
        // An interval of 0 still sleeps, for the kernel's slack, as it always has: a loop that
        // went straight back to the enable gate would take it again before an enable or a
        // disable waiting for it ever could, for as long as the interval stays 0.
        if (void (*const slack)() = sSlackForTest.load(std::memory_order_acquire)) {
            slack();
            return;
        }
        struct timespec none = {0, 0};
        nanosleep(&none, nullptr);
        return;
    }
    AutoMutex lock(mLock);
    const nsecs_t start = systemTime(SYSTEM_TIME_MONOTONIC);
    mEnd = start + length;
    mSleeping = true;
    for (;;) {
        const nsecs_t now = systemTime(SYSTEM_TIME_MONOTONIC);
        if (now >= mEnd) break;
        mChanged.waitRelative(mLock, mEnd - now);
        // Only ever shorter: a longer interval is for the next pause.
        mEnd = std::min(mEnd, start + pauseNs(intervalMs.load(std::memory_order_relaxed)));
    }
    mSleeping = false;
}

nsecs_t SamplingPause::leftNs() {
    AutoMutex lock(mLock);
    if (!mSleeping) return -1;
    return std::max<nsecs_t>(0, mEnd - systemTime(SYSTEM_TIME_MONOTONIC));
}

void SamplingPause::setSlackForTest(void (*slack)()) {
    sSlackForTest.store(slack, std::memory_order_release);
}

void SamplingPause::intervalChanged() {
    AutoMutex lock(mLock);
    mChanged.broadcast();
}

}  // namespace android
