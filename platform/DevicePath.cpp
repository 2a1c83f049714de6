// The device's own mapping of device paths: none, every path is where the device has it.
#include <platform/DevicePath.h>

namespace android {

std::string devicePath(const char* path) { return path; }

}  // namespace android
