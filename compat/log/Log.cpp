// liblog on the host: the platform's logging calls, written out by LogOutput.

#include <log/log.h>

#include <stdio.h>

#include "LogOutput.h"

namespace {

// The platform formats each message into a buffer of this size and cuts what is longer.
constexpr size_t kLogBufSize = 1024;

}  // namespace

extern "C" {

int __android_log_write(int prio, const char* tag, const char* text) {
    oxa_log::emit(prio, tag, text);
    return 1;
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    const oxa_log::ErrnoKept errnoKept;  // the formatting, too, may set it
    char buf[kLogBufSize];
    (void)vsnprintf(buf, sizeof(buf), fmt, ap);
    return __android_log_write(prio, tag, buf);
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int result = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return result;
}

}  // extern "C"
