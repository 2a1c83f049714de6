// Intake of reported events: every event refreshes the foreground application first; audio
// track events of a few system processes are dropped, so their tracks never count as the
// foreground application's; every other event is recorded with its reporter's pid.

#include "LogLines.h"
#define LOG_TAG OXA_LOG_TAG

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <log/log.h>
#include <platform/tunexnative.h>

#include "OrvexaService.h"

namespace android {

namespace {

// System processes whose audio tracks say nothing about the application in the foreground.
const char* const kSkippedCallers[] = {
        "com.android.mms",         "com.android.phone", "com.android.systemui",
        "/system/bin/mediaserver", "system_server",
};

// The longest path, with a ten-digit pid, takes 25 bytes with its NUL.
constexpr size_t kCmdlinePathSize = 32;
constexpr size_t kCallerNameSize = 256;

// Reads the first argument of the caller's command line into `name` (empty when it cannot
// be read). Logs why it could not. No allocation: one open, one read, one close.
void readCallerName(int32_t pid, char (&name)[kCallerNameSize]) {
    name[0] = '\0';
    if (pid <= 0) {
        ALOGE(OXA_LINE_INVALID_PID);
        return;
    }
    char path[kCmdlinePathSize];
    (void)snprintf(path, sizeof(path), "/proc/%d/cmdline", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ALOGE(OXA_LINE_CALLER_OPEN_FAILED, path, strerror(errno));
        return;
    }
    const ssize_t n = read(fd, name, kCallerNameSize - 1);
    if (n < 0) {
        ALOGE(OXA_LINE_CALLER_READ_FAILED, path, strerror(errno));
    }
    close(fd);
    // The arguments are NUL-separated, so the string ends with the first one: the name.
    name[n > 0 ? n : 0] = '\0';
}

bool isSkippedCaller(const char* name) {
    for (const char* skipped : kSkippedCallers) {
        if (strcmp(name, skipped) == 0) return true;
    }
    return false;
}

}  // namespace

void OrvexaService::sendAppInfo(uint32_t source, uint32_t state, int32_t pid) {
    if (debugMode()) {
        AppInfoNameBuffer sourceSpare, stateSpare;
        ALOGD(OXA_LINE_EVENT, appInfoSourceName(source, &sourceSpare),
              appInfoStateName(state, &stateSpare), pid);
    } else {
        ALOGD(OXA_LINE_EVENT_NUMBERED, int32_t(source), int32_t(state), pid);
    }

    // Before the event can be dropped, so even a skipped event refreshes the foreground.
    mReceiver.checkForeground(TunexNative_getPackName());

    if (source == AUDIOTRACK) {
        char name[kCallerNameSize];
        readCallerName(pid, name);
        ALOGD(OXA_LINE_CALLER, name, pid);
        if (isSkippedCaller(name)) {
            ALOGD(OXA_LINE_SKIP, name);
            return;
        }
    }

    mReceiver.takeEvent(source, state, pid);
}

}  // namespace android
