#include "LogOutput.h"
#include "StderrWriter.h"

#include <log/log.h>
#include <log/log_sink.h>

#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace oxa_log {

namespace {

// Bumped in every forked child, so each thread there fetches its pid and tid again.
std::atomic<unsigned> sForkGeneration(1);

// What this thread last put in front of its lines.
struct ThreadPrefix {
    unsigned generation;  // 0: not yet filled
    char ids[24];         // "  PID   TID"
    size_t idsLength;
    time_t second;
    char stamp[16];  // "MM-DD HH:MM:SS"
};
thread_local ThreadPrefix tPrefix;

std::atomic<uint64_t> sDropped(0);

std::atomic<bool> sHasSink(false);
std::mutex sSinkLock;
oxa_log_sink_fn sSink = nullptr;
void* sSinkContext = nullptr;

void afterForkInChild() { sForkGeneration.fetch_add(1, std::memory_order_relaxed); }

__attribute__((constructor)) void registerForkHandler() {
    pthread_atfork(nullptr, nullptr, afterForkInChild);
}

char priorityLetter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= 8) ? kLetters[prio] : '?';
}

ThreadPrefix& threadPrefix(time_t second) {
    ThreadPrefix& prefix = tPrefix;
    const unsigned generation = sForkGeneration.load(std::memory_order_relaxed);
    if (prefix.generation != generation) {
        const int length = snprintf(prefix.ids, sizeof(prefix.ids), "%5d %5d", int(getpid()),
                                    int(syscall(SYS_gettid)));
        prefix.idsLength = length > 0 ? size_t(length) : 0;
        prefix.generation = generation;
    }
    if (prefix.second != second || prefix.stamp[0] == '\0') {
        struct tm tm;
        localtime_r(&second, &tm);
        (void)strftime(prefix.stamp, sizeof(prefix.stamp), "%m-%d %H:%M:%S", &tm);
        prefix.second = second;
    }
    return prefix;
}

// Appends what fits of [data, data + length) at out[*used].
void put(char* out, size_t size, size_t* used, const char* data, size_t length) {
    const size_t room = size - *used;
    if (length > room) length = room;
    memcpy(out + *used, data, length);
    *used += length;
}

// Collects whole lines and writes them in as few writes as fit into a page each.
class LineBatch {
public:
    explicit LineBatch(time_t second) : mSecond(second) {}

    // `weight`: the lines this one stands for when it is lost (a drop notice: those it counts).
    void add(const char* line, size_t length, uint64_t weight) {
        if (mUsed + length > sizeof(mBuffer)) flush();
        memcpy(mBuffer + mUsed, line, length);
        mUsed += length;
        mWeight += weight;
    }

    // Returns how many lines did not get through.
    uint64_t flush() {
        if (mUsed > 0) {
            // A cut line is lost too; the writer starts the next write on a line of its own.
            if (writeToStderr(mBuffer, mUsed, mSecond) != WriteOutcome::kWritten) {
                mLost += mWeight;
            }
        }
        mUsed = 0;
        mWeight = 0;
        return mLost;
    }

private:
    const time_t mSecond;
    char mBuffer[kMaxLineSize];
    size_t mUsed = 0;
    uint64_t mWeight = 0;
    uint64_t mLost = 0;
};

size_t formatWithPrefix(char* out, size_t size, const ThreadPrefix& prefix, long millis, int prio,
                        const char* tag, const char* text, size_t textLength) {
    if (size == 0) return 0;
    --size;  // room for the terminating NUL
    char head[8];
    head[0] = '.';
    head[1] = char('0' + millis / 100);
    head[2] = char('0' + millis / 10 % 10);
    head[3] = char('0' + millis % 10);
    head[4] = ' ';
    char letter[3] = {' ', priorityLetter(prio), ' '};
    size_t used = 0;
    put(out, size, &used, prefix.stamp, strlen(prefix.stamp));
    put(out, size, &used, head, 5);
    put(out, size, &used, prefix.ids, prefix.idsLength);
    put(out, size, &used, letter, 3);
    if (tag) put(out, size, &used, tag, strlen(tag));
    put(out, size, &used, ": ", 2);
    put(out, size, &used, text, textLength);
    out[used] = '\0';
    return used;
}

void toSink(int prio, const char* tag, const char* text) {
    std::lock_guard<std::mutex> lock(sSinkLock);
    if (!sSink) return;
    char line[kMaxLineSize];
    for (const char* start = text;;) {
        const char* end = strchr(start, '\n');
        const size_t length = end ? size_t(end - start) : strlen(start);
        const size_t kept = length < sizeof(line) ? length : sizeof(line) - 1;
        memcpy(line, start, kept);
        line[kept] = '\0';
        sSink(sSinkContext, prio, tag, line);
        if (!end || end[1] == '\0') break;
        start = end + 1;
    }
}

bool alsoStderr() {
    const char* value = getenv("OXA_LOG_STDERR");
    return value && strcmp(value, "1") == 0;
}

}  // namespace

size_t formatLine(char* out, size_t size, int prio, const char* tag, const char* text,
                  size_t textLength) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return formatWithPrefix(out, size, threadPrefix(now.tv_sec), now.tv_nsec / 1000000, prio, tag,
                            text, textLength);
}

void emit(int prio, const char* tag, const char* text) {
    const ErrnoKept errnoKept;
    if (!text) text = "";
    if (sHasSink.load(std::memory_order_acquire)) {
        toSink(prio, tag, text);
        if (!alsoStderr()) return;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const ThreadPrefix& prefix = threadPrefix(now.tv_sec);
    const long millis = now.tv_nsec / 1000000;
    LineBatch batch(now.tv_sec);
    char line[kMaxLineSize];

    // Read before it is taken: almost always nothing was dropped, and a plain load leaves the
    // counter's cache line shared among the threads that log, where an exchange would pull it
    // to each writer in turn.
    const uint64_t dropped = sDropped.load(std::memory_order_relaxed) == 0
                                     ? 0
                                     : sDropped.exchange(0, std::memory_order_relaxed);
    if (dropped > 0) {
        char notice[64];
        const int n = snprintf(notice, sizeof(notice), "%" PRIu64 " lines dropped: stderr was full",
                               dropped);
        size_t length = formatWithPrefix(line, sizeof(line) - 1, prefix, millis, ANDROID_LOG_WARN,
                                         "liblog", notice, n > 0 ? size_t(n) : 0);
        line[length++] = '\n';
        batch.add(line, length, dropped);
    }
    for (const char* start = text;;) {
        const char* end = strchr(start, '\n');
        const size_t textLength = end ? size_t(end - start) : strlen(start);
        size_t length = formatWithPrefix(line, sizeof(line) - 1, prefix, millis, prio, tag, start,
                                         textLength);
        line[length++] = '\n';
        batch.add(line, length, 1);
        // A message's own last line end starts no empty line.
        if (!end || end[1] == '\0') break;
        start = end + 1;
    }
    const uint64_t lost = batch.flush();
    if (lost > 0) sDropped.fetch_add(lost, std::memory_order_relaxed);
}

}  // namespace oxa_log

extern "C" {

void oxa_log_set_sink(oxa_log_sink_fn sink, void* context) {
    std::lock_guard<std::mutex> lock(oxa_log::sSinkLock);
    oxa_log::sSink = sink;
    oxa_log::sSinkContext = context;
    oxa_log::sHasSink.store(sink != nullptr, std::memory_order_release);
}

int oxa_log_format_line(char* out, unsigned size, int prio, const char* tag, const char* text) {
    if (!text) text = "";
    return int(oxa_log::formatLine(out, size, prio, tag, text, strlen(text)));
}

}  // extern "C"
