// liblog on the host: logcat threadtime lines on stderr, or a test's sink.

#include <log/log.h>
#include <log/log_sink.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace {

// The platform formats each message into a buffer of this size and cuts what is longer.
constexpr size_t kLogBufSize = 1024;

std::mutex gSinkLock;
oxa_log_sink_fn gSink = nullptr;
void* gSinkContext = nullptr;

char priorityLetter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

bool alsoStderr() {
    const char* v = getenv("OXA_LOG_STDERR");
    return v && strcmp(v, "1") == 0;
}

}  // namespace

extern "C" {

int oxa_log_format_line(char* out, unsigned size, int prio, const char* tag, const char* text) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &tm);
    return snprintf(out, size, "%s.%03ld %5d %5d %c %s: %s", stamp, long(tv.tv_usec / 1000),
                    int(getpid()), int(syscall(SYS_gettid)), priorityLetter(prio), tag ? tag : "",
                    text ? text : "");
}

void oxa_log_set_sink(oxa_log_sink_fn sink, void* context) {
    std::lock_guard<std::mutex> lock(gSinkLock);
    gSink = sink;
    gSinkContext = context;
}

int __android_log_write(int prio, const char* tag, const char* text) {
    {
        std::lock_guard<std::mutex> lock(gSinkLock);
        if (gSink) {
            gSink(gSinkContext, prio, tag, text ? text : "");
            if (!alsoStderr()) return 1;
        }
    }
    char line[kLogBufSize + 64];
    int n = oxa_log_format_line(line, sizeof(line) - 1, prio, tag, text);
    if (n < 0) return -1;
    if (size_t(n) > sizeof(line) - 2) n = int(sizeof(line) - 2);
    line[n] = '\n';
    // One write per line, so lines of several threads and processes do not interleave.
    ssize_t ignored = write(STDERR_FILENO, line, size_t(n) + 1);
    (void)ignored;
    return 1;
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    char buf[kLogBufSize];
    vsnprintf(buf, sizeof(buf), fmt, ap);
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
