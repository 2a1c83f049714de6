// The workstation's mapping of device paths: under the simulated device's root, read afresh on
// every call, so a test that sets $OXA_DEVICE_ROOT is seen at once.
#include <platform/DevicePath.h>

#include <oxa_host/Paths.h>

namespace android {

std::string devicePath(const char* path) { return oxa_host::deviceRoot() + path; }

}  // namespace android
