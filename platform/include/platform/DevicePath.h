// Maps a device path (such as the driver's event node) to where it lives in this build.
// On a device the path is used as it is. On the workstation the device is simulated in the
// directory $OXA_DEVICE_ROOT, so the path is taken relative to that root. /proc is never
// mapped: it is the real /proc in either build.
//
// Declared here and defined by the build: a device build links platform/DevicePath.cpp (the
// path as it is), this workstation's builds link compat/oxa_host/DevicePath.cpp (the path
// under the device root), so that nothing of the platform's seam reaches into the stand-in.
#pragma once

#include <string>

namespace android {

std::string devicePath(const char* path);

}  // namespace android
