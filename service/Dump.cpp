// The answer to the platform's dump request: the policy version for "--version" and, in
// debug mode, the scene statistics, which reach the descriptor first.

#define LOG_TAG "OxaService"

#include <stdio.h>
#include <unistd.h>

#include <string>

#include <log/log.h>
#include <utils/String8.h>

#include "OrvexaService.h"

namespace android {

namespace {

// The size of the line buffer the dump formats into.
constexpr int kDumpLineSize = 256;

}  // namespace

status_t OrvexaService::dump(int fd, const Vector<String16>& args) {
    std::string text;
    if (args.size() > 0) {
        ALOGD("dumpsys: numArgs=%d, arg=%s, sizeof=%d", int(args.size()), String8(args[0]).string(),
              kDumpLineSize);
        if (args[0] == String16("--version")) {
            char line[kDumpLineSize];
            snprintf(line, kDumpLineSize - 1, "WEXL version: %.2f\n", double(wexlVersion()));
            text += line;
        }
    }
    if (debugMode()) mReceiver.dump(fd, args);
    // One write of the whole text; nothing to report if it fails.
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    return NO_ERROR;
}

}  // namespace android
