// The answer to the platform's dump request: the policy version for "--version" and, in
// debug mode, the scene statistics, which reach the descriptor first. Both writes share one
// time budget (DumpOutput.h), so a caller that never reads holds this thread for no longer.

#include "LogLines.h"
#define LOG_TAG OXA_LOG_TAG

#include <stdio.h>

#include <string>

#include <log/log.h>
#include <utils/String8.h>

#include "DumpOutput.h"
#include "OrvexaService.h"

namespace android {

namespace {

// The size of the line buffer the dump formats into.
constexpr int kDumpLineSize = 256;

}  // namespace

status_t OrvexaService::dump(int fd, const Vector<String16>& args) {
    std::string text;
    if (args.size() > 0) {
        ALOGD(OXA_LINE_DUMP_TRACE, int(args.size()), String8(args[0]).string(), kDumpLineSize);
        if (args[0] == String16("--version")) {
            char line[kDumpLineSize];
            (void)snprintf(line, kDumpLineSize - 1, "WEXL version: %.2f\n", double(wexlVersion()));
            text += line;
        }
    }
    DumpOutput out(fd);
    // In debug mode two writes: the receiver's statistics, then the text collected here. A
    // failed write is logged by the output and skips the rest; the caller still gets
    // NO_ERROR, as its dump tool expects of every dump.
    if (debugMode()) out.write(mReceiver.statistics());
    out.write(text);
    return NO_ERROR;
}

}  // namespace android
