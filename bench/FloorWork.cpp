/*
 * Reproduces the log lines and the per-event query of the service path, so that a bare floor can
 * be charged for them too. The event and reporter functions build their text and hand it to one
 * writer, which formats the line and sends it to stderr in a single write. That writer picks its
 * path by whether stderr is a pipe, checked once per process, so stderr must be in place before
 * the first line.
 */
#include "FloorWork.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <log/log.h>
#include <log/log_sink.h>
#include <platform/tunexnative.h>

#include "AppInfo.h"
#include "LogLines.h"

namespace oxa_bench {

namespace {

// If fstat() fails, stderr counts as no pipe and lines take the plain write.
bool stderrIsPipe() {
    struct stat st;
    return fstat(STDERR_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Decided once per process: a floor's stderr stays what it was given.
bool holdsSigpipe() {
    static const bool sPipe = stderrIsPipe();
    return sPipe;
}

void writeHoldingSigpipe(const char* data, size_t size) {
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    if (write(STDERR_FILENO, data, size) < 0 && errno == EPIPE) {
        const struct timespec none = {0, 0};
        // A SIGPIPE left pending would be delivered when the old mask returns below. The zero
        // timeout takes it without waiting.
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void writeLogLine(int prio, const char* tag, const char* text) {
    char line[512];
    // The formatter gets one byte less than the buffer, which leaves room for the newline that
    // replaces the terminator.
    const int n = oxa_log_format_line(line, sizeof(line) - 1, prio, tag, text);
    if (n <= 0) return;
    line[n] = '\n';
    if (holdsSigpipe()) {
        writeHoldingSigpipe(line, size_t(n) + 1);
    } else if (write(STDERR_FILENO, line, size_t(n) + 1) < 0) {
        return;  // dropped, as the log drops a line that would wait
    }
}

void hostEventWork(int32_t pid) {
    char text[64];
    (void)snprintf(text, sizeof(text), OXA_LINE_EVENT_NUMBERED, android::WAKELOCK, android::ACQUIRE,
                   pid);
    writeLogLine(ANDROID_LOG_DEBUG, OXA_LOG_TAG, text);
    // The result is dropped; the query is made for its cost.
    TunexNative_getPackName();
}

void reporterCallWork(int32_t value) {
    char text[64];
    (void)snprintf(text, sizeof(text), "SKP: notifyChange(%d, %d, %d)", android::WAKELOCK,
                   android::ACQUIRE, value);
    writeLogLine(ANDROID_LOG_INFO, "SceneKnowledgeProvider", text);
}

void reporterFailureWork() {
    writeLogLine(ANDROID_LOG_ERROR, "SceneKnowledgeProvider", "Failed to do transact!");
}

}  // namespace oxa_bench
