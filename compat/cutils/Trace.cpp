// The trace markers of the host (see cutils/trace.h). The mask and the marker descriptor are
// set under sSetupLock and read without it: the mask atomically, the descriptor once it is
// open, which it stays for the life of the process (a writer may be using it at any time).

#define LOG_TAG "cutils-trace"

#include <cutils/trace.h>
#include <cutils/trace_observer.h>

#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <log/log.h>
#include <oxa_host/Paths.h>
#include <platform/DevicePath.h>

uint64_t atrace_enabled_tags = ATRACE_TAGS_UNREAD;

namespace {

constexpr char kTagsProperty[] = "debug.atrace.tags.enableflags";
// A marker longer than this is cut: one write per marker, from the stack.
constexpr size_t kMaxMarker = 1024;

pthread_mutex_t sSetupLock = PTHREAD_MUTEX_INITIALIZER;
oxa_trace_observer_fn sObserver = nullptr;  // a test's, set while nothing traces
void* sObserverContext = nullptr;
int sMarkerFd = -1;  // written under sSetupLock, once

uint64_t readTagsProperty() {
    char value[PROPERTY_VALUE_MAX];
    property_get(kTagsProperty, value, "0");
    char* end = nullptr;
    errno = 0;
    const unsigned long long tags = strtoull(value, &end, 16);
    if (errno != 0 || end == value || *end != '\0') {
        ALOGW("%s was invalid, given [%s]: tracing stays off", kTagsProperty, value);
        return 0;
    }
    return uint64_t(tags) & ~ATRACE_TAGS_UNREAD;
}

// True when the marker file is open; logs the first failure to open it.
bool openMarkerLocked() {
    static bool sReported = false;
    if (sMarkerFd >= 0) return true;
    const std::string path = android::devicePath(oxa_host::kTraceMarkerPath);
    // Appended, so whole lines of several threads and processes never overwrite each other;
    // never blocking, so a marker can never stall the thread it marks. Never created: the
    // capture makes the file, as the kernel provides its own. Never through a link, and only
    // a regular file or a FIFO (a capture that streams): anyone who can write under the
    // device root could otherwise point the markers at a file or a device elsewhere.
    const int fd = open(path.c_str(),
                        O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (!sReported) {
            const int err = errno;
            ALOGE("cannot open the trace marker %s: %s; tracing stays off", path.c_str(),
                  err == ELOOP ? "it is a symbolic link" : strerror(err));
            sReported = true;
        }
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        if (!sReported) {
            ALOGE("the trace marker %s is neither a regular file nor a FIFO; tracing stays off",
                  path.c_str());
            sReported = true;
        }
        close(fd);
        return false;
    }
    __atomic_store_n(&sMarkerFd, fd, __ATOMIC_RELEASE);
    return true;
}

void updateTagsLocked() {
    uint64_t tags = readTagsProperty();
    if (tags != 0 && !openMarkerLocked()) tags = 0;
    __atomic_store_n(&atrace_enabled_tags, tags, __ATOMIC_RELEASE);
}

// One marker, as the kernel's trace buffer shows it read back, in one write. A write that
// fails or comes short is dropped: a marker is never worth a retry on the marked thread.
void writeMarker(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void writeMarker(const char* fmt, ...) {
    const int fd = __atomic_load_n(&sMarkerFd, __ATOMIC_ACQUIRE);
    if (fd < 0) return;
    char task[17] = {};
    prctl(PR_GET_NAME, task);
    for (char* c = task; *c != '\0'; ++c) {
        if (*c == ' ' || *c == '\n') *c = '_';  // the read-back form has no room for blanks
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int cpu = sched_getcpu();
    char line[kMaxMarker];
    int n = snprintf(line, sizeof(line),
                     "%16s-%-5d [%03d] .... %" PRId64 ".%06ld: tracing_mark_write: ", task,
                     int(syscall(SYS_gettid)), cpu < 0 ? 0 : cpu, int64_t(now.tv_sec),
                     now.tv_nsec / 1000);
    if (n < 0 || size_t(n) >= sizeof(line) - 1) return;
    va_list args;
    va_start(args, fmt);
    const int m = vsnprintf(line + n, sizeof(line) - size_t(n) - 1, fmt, args);
    va_end(args);
    if (m < 0) return;
    const int payload = n;
    n += m;
    if (size_t(n) > sizeof(line) - 2) n = int(sizeof(line) - 2);  // cut, the line end kept
    line[n++] = '\n';
    (void)!write(fd, line, size_t(n));
    if (sObserver != nullptr) {
        line[n - 1] = '\0';
        sObserver(sObserverContext, line + payload);
    }
}

}  // namespace

extern "C" {

uint64_t atrace_read_tags_and_test(uint64_t tag) {
    if (__atomic_load_n(&atrace_enabled_tags, __ATOMIC_ACQUIRE) & ATRACE_TAGS_UNREAD) {
        pthread_mutex_lock(&sSetupLock);
        if (atrace_enabled_tags & ATRACE_TAGS_UNREAD) updateTagsLocked();
        pthread_mutex_unlock(&sSetupLock);
    }
    return __atomic_load_n(&atrace_enabled_tags, __ATOMIC_ACQUIRE) & tag;
}

void atrace_update_tags(void) {
    pthread_mutex_lock(&sSetupLock);
    updateTagsLocked();
    pthread_mutex_unlock(&sSetupLock);
}

void atrace_begin_body(const char* name) { writeMarker("B|%d|%s", int(getpid()), name); }

void atrace_end_body(void) { writeMarker("E|%d", int(getpid())); }

void atrace_int_body(const char* name, int32_t value) {
    writeMarker("C|%d|%s|%" PRId32, int(getpid()), name, value);
}

void atrace_int64_body(const char* name, int64_t value) {
    writeMarker("C|%d|%s|%" PRId64, int(getpid()), name, value);
}

void oxa_trace_set_observer(oxa_trace_observer_fn observer, void* context) {
    sObserver = observer;
    sObserverContext = context;
}

}  // extern "C"
