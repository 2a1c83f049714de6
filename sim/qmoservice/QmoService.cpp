// The simulated frame-pacing service's library, libqmoservice.so.
//
// Resume and pause are recorded, one timestamped line each, in sim/qmo_calls.log. Optimize
// calls are counted in this process and the count is kept in sim/qmo_optimize_count.

#pragma GCC visibility push(default)
#include <platform/qmoservice.h>
#pragma GCC visibility pop

#include <sim/DevicePaths.h>
#include <sim/SimDevice.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>

#include <utils/Mutex.h>

#include "common/DeviceFiles.h"
#include "common/EventLog.h"

namespace {

std::atomic<uint64_t> sOptimizeCount{0};
// Held while counting a call and rewriting the file, so the file never goes back to an older
// count when two threads optimize at once.
android::Mutex sOptimizeLock;

int reportFailure(const char* what, const std::string& path, int result) {
    if (result != 0) {
        (void)fprintf(stderr, "libqmoservice: %s: cannot write %s: %s\n", what, path.c_str(),
                      strerror(-result));
    }
    return result;
}

int recordCall(const char* call) {
    try {
        const oxa_sim::DeviceFile log = oxa_sim::deviceFile(oxa_sim::kQmoCallsLog);
        return reportFailure(call, log.path(), oxa_sim::appendLine(log, call));
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

}  // namespace

extern "C" {

int qmoServiceResume(void) { return recordCall("resume"); }

int qmoServicePause(void) { return recordCall("pause"); }

int qmoServiceOptimize(void) {
    android::AutoMutex lock(sOptimizeLock);
    const uint64_t count = sOptimizeCount.fetch_add(1) + 1;
    try {
        const oxa_sim::DeviceFile file = oxa_sim::deviceFile(oxa_sim::kQmoOptimizeCount);
        return reportFailure("optimize", file.path(),
                             oxa_sim::replaceFile(file, std::to_string(count) + "\n"));
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

uint64_t qmo_sim_optimize_count(void) { return sOptimizeCount.load(); }

}  // extern "C"
