// The sampling thread: once per interval it polls the foreground package and the GPU
// utilization and reports both into the scene state. A rise above the threshold is reported
// at once; a drop only at the second sample in a row at or below it.

#include "LogLines.h"
#define LOG_TAG OXA_LOG_TAG
#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include <stdlib.h>
#include <time.h>

#include <log/log.h>
#include <platform/kel.h>
#include <platform/qmoservice.h>
#include <platform/tunexnative.h>
#include <utils/Trace.h>

#include "OrvexaService.h"

namespace android {

std::atomic<int32_t> sLastGpuState(LOW);

// The interval in microseconds does not fit the 32 bits of a usleep argument above
// 4294967 ms, and would wrap to a short pause; a timespec holds every interval whole.
struct timespec samplingPause(uint32_t intervalMs) {
    struct timespec pause;
    pause.tv_sec = time_t(intervalMs / 1000);
    pause.tv_nsec = long(intervalMs % 1000) * 1000000L;
    return pause;
}

bool OrvexaService::threadLoop() {
    ALOGD(OXA_LINE_SAMPLER_STARTING);
    do {
        mEnableLock.pass();
        runSamplingCycle();
        mEnableLock.unlock();
        mSamplingPause.sleep(mSamplingInterval);
    } while (!exitPending());
    // There is no orderly stop: the service lives as long as its process.
    ALOGW(OXA_LINE_SAMPLER_EXIT);
    abort();
}

void OrvexaService::runSamplingCycle() {
    mReceiver.checkForeground(TunexNative_getPackName());
    checkGpuUtilization();
    if (mReceiver.framePacingInUse()) qmoServiceOptimize();
    mSamplingCycles.fetch_add(1, std::memory_order_relaxed);
}

int32_t OrvexaService::checkGpuUtilization() {
    uint32_t util = 0;
    const int err = kel_query_info(mKelHandle, KEL_INFO_GPU_UTILIZATION, sizeof(util), &util);
    if (err != 0) {
        ALOGE(OXA_LINE_GPU_QUERY_FAILED, err);
        mLastGpuSample.recordQueryFailure(err);
        return -1;
    }
    ATRACE_INT("oxa GPU utilization", int32_t(util));
    const uint32_t threshold = utilThreshold();
    const bool above = util > threshold;
    // One sample of hold: a drop is reported only when the previous sample was low too.
    const int32_t reported = (above || sLastGpuState.load() != LOW) ? HIGH : LOW;
    sLastGpuState = above ? HIGH : LOW;
    mLastGpuSample.recordSample(util, threshold, reported, above);
    if (debugMode()) {
        ALOGD(OXA_LINE_GPU_SAMPLE, int32_t(util), int32_t(threshold),
              reported == HIGH ? "HIGH" : "LOW");
    }
    mReceiver.updateState(GPU_UTILIZATION, uint32_t(reported));
    return 0;
}

}  // namespace android
