// The last GPU sample of the sampling thread, kept for the shell command's status.
//
// The sampling thread records each query; binder threads read a copy. mLock is a leaf, taken
// only around the copy, so neither side ever waits long for the other.
#pragma once

#include <stdint.h>

#include <utils/Mutex.h>

#include "AppInfo.h"
#include "OxaThreadAnnotations.h"

namespace android {

struct GpuSample {
    bool taken = false;  // a query has succeeded since the start
    uint32_t utilization = 0;
    uint32_t threshold = 0;  // what the sample was compared with
    int32_t reported = LOW;  // the state handed to the scene
    // HIGH reported for a sample at or below the threshold: the one before was above it.
    bool held = false;
    int queryError = 0;  // the error of the last query, 0 when it succeeded
};

class LastGpuSample {
public:
    void recordSample(uint32_t utilization, uint32_t threshold, int32_t reported, bool above) {
        AutoMutex lock(mLock);
        mSample.taken = true;
        mSample.utilization = utilization;
        mSample.threshold = threshold;
        mSample.reported = reported;
        mSample.held = reported == HIGH && !above;
        mSample.queryError = 0;
    }
    // Keeps the last sample that was taken; only the error is new.
    void recordQueryFailure(int err) {
        AutoMutex lock(mLock);
        mSample.queryError = err;
    }
    GpuSample get() const {
        AutoMutex lock(mLock);
        return mSample;
    }

private:
    mutable Mutex mLock;
    GpuSample mSample GUARDED_BY(mLock);
};

}  // namespace android
