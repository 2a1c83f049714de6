// The simulated GPU driver extension library, libkel.so.
//
// The handle is the driver's event node (see EventNode). Its paths are taken from the device
// root when kel_create runs; the utilization is read from the root of the moment at each query.

#pragma GCC visibility push(default)
#include <platform/kel.h>
#pragma GCC visibility pop

#include <sim/DevicePaths.h>
#include <sim/SimDevice.h>

#include <oxa_host/Paths.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "common/DeviceDefaults.h"
#include "common/DeviceFiles.h"
#include "kel/EventNode.h"
#include "kel/Utilization.h"

namespace {

oxa_sim::EventNode* nodeOf(void* handle) { return static_cast<oxa_sim::EventNode*>(handle); }

void* createNode() {
    const std::string root = oxa_host::deviceRoot();
    // The events log lives in sim/, so the driver makes that too when it starts. Of the root
    // itself only the last level is made: a mistyped root must not grow a tree from /.
    std::string problem;
    if (oxa_sim::takeDeviceRoot(root, &problem) != 0) {
        (void)fprintf(stderr, "libkel: %s\n", problem.c_str());
        return nullptr;
    }
    // The node below the device root, where the service finds it (platform/DevicePath.h).
    return oxa_sim::EventNode::start({root, oxa_sim::kEventNode}, {root, oxa_sim::kKelEventsLog},
                                     {root, oxa_sim::kKelCommandsLog})
            .release();
}

}  // namespace

extern "C" {

void* kel_create(void) {
    try {
        return createNode();
    } catch (const std::exception& e) {
        (void)fprintf(stderr, "libkel: kel_create failed: %s\n", e.what());
        return nullptr;
    }
}

int kel_query_info(void* handle, uint32_t kind, uint32_t size, void* out) {
    if (handle == nullptr || out == nullptr) return -EINVAL;
    if (kind != KEL_INFO_GPU_UTILIZATION || size != sizeof(uint32_t)) return -EINVAL;
    try {
        uint32_t utilization = 0;
        int result = oxa_sim::readUtilization(oxa_sim::deviceFile(oxa_sim::kGpuUtilization).path(),
                                              &utilization);
        if (result == 0) memcpy(out, &utilization, sizeof(utilization));
        return result;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

int kel_destroy(void* handle) {
    delete nodeOf(handle);
    return 0;
}

int kel_sim_prepare_device(char* report, size_t size) {
    try {
        const oxa_sim::PrepareResult result = oxa_sim::prepareDevice(oxa_host::deviceRoot());
        if (report != nullptr && size > 0)
            (void)snprintf(report, size, "%s", result.message.c_str());
        return result.status;
    } catch (const std::bad_alloc&) {
        if (report != nullptr && size > 0) (void)snprintf(report, size, "out of memory");
        return -ENOMEM;
    }
}

int kel_sim_flush(void* handle, int timeoutMs) {
    if (handle == nullptr) return -EINVAL;
    return nodeOf(handle)->flush(timeoutMs);
}

}  // extern "C"
