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
    nsecs_t end = start + pauseNs(intervalMs.load(std::memory_order_relaxed));
    for (;;) {
        const nsecs_t now = systemTime(SYSTEM_TIME_MONOTONIC);
        if (now >= end) return;
        mChanged.waitRelative(mLock, end - now);
        // Only ever shorter: a longer interval is for the next pause.
        end = std::min(end, start + pauseNs(intervalMs.load(std::memory_order_relaxed)));
    }
}

void SamplingPause::intervalChanged() {
    AutoMutex lock(mLock);
    mChanged.broadcast();
}

}  // namespace android
