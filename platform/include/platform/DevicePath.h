// Maps a device path (such as the driver's event node) to where it lives in this build.
// On a device the path is used as it is. On the workstation the device is simulated in the
// directory $OXA_DEVICE_ROOT, so the path is taken relative to that root. /proc is never
// mapped: it is the real /proc in either build.
#pragma once

#include <string>

#ifdef OXA_HOST_BUILD
#include <oxa_host/Paths.h>
#endif

namespace android {

inline std::string devicePath(const char* path) {
#ifdef OXA_HOST_BUILD
    return oxa_host::deviceRoot() + path;
#else
    return path;
#endif
}

}  // namespace android
