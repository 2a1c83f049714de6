#define LOG_TAG "OxaService"

#include "EventNotify.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include <log/log.h>
#include <platform/DevicePath.h>

namespace android {

int32_t writeEventNotify(const char* command) {
    const std::string path = devicePath(kEventNotifyNode);
    // Write-only and never created, truncated or appended to: the node belongs to the driver.
    // Non-blocking, because callers hold sLastModeLock (and the sampling thread the enable
    // gate): a node that would block, such as a FIFO with no reader, must fail (ENXIO, or
    // EAGAIN when full) rather than freeze every later verdict and disable. The driver's own
    // node takes a command at once either way.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        ALOGE("fail on opening file: %s, err=%s", path.c_str(), strerror(errno));
        return -1;
    }
    int32_t result = int32_t(write(fd, command, strlen(command)));
    if (result == -1) {
        ALOGE("fail on writing %s: err=%s", path.c_str(), strerror(errno));
    }
    close(fd);
    // The driver watches the node's times as well as its content.
    utime(path.c_str(), nullptr);
    return result;
}

}  // namespace android
