#include "SamplingPause.h"

#include <time.h>

#include <algorithm>

#include <utils/Timers.h>

#include "OrvexaService.h"

namespace android {

namespace {

nsecs_t pauseNs(uint32_t intervalMs) {
    const struct timespec pause = samplingPause(intervalMs);
    return nsecs_t(pause.tv_sec) * 1000000000LL + pause.tv_nsec;
}

}  // namespace

void SamplingPause::sleep(const std::atomic<uint32_t>& intervalMs) {
    AutoMutex lock(mLock);
    const nsecs_t start = systemTime(SYSTEM_TIME_MONOTONIC);
    mEnd = start + pauseNs(intervalMs.load(std::memory_order_relaxed));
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

void SamplingPause::intervalChanged() {
    AutoMutex lock(mLock);
    mChanged.broadcast();
}

}  // namespace android
