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
    // Write-only and nothing else: the node belongs to the driver and is never created,
    // truncated or appended to from here.
    const int fd = open(path.c_str(), O_WRONLY);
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
