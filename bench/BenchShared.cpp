/*
 * Provides the plumbing between the driver and its children: the shared block, clocks, child
 * processes, a command channel and small statistics. The driver maps the block once, and forked
 * children inherit the mapping, while an exec'd program maps it again from the inherited
 * descriptor. Between measurements the driver clears the flags and counters in place. Commands
 * travel over one pipe and are echoed over another once handled, so an echo means the handler has
 * finished. Failures to set up the block, a pipe or a child end the process, since no measurement
 * could follow.
 */
#include "BenchShared.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <numeric>
#include <thread>

namespace oxa_bench {

namespace {

// Set by mapShared() and inherited through fork; -1 until then.
int sSharedFd = -1;

void* mapBlock(int fd) {
    void* block = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (block == MAP_FAILED) {
        (void)fprintf(stderr, "oxa-bench: cannot map %zu shared bytes: %s\n", sizeof(Shared),
                      strerror(errno));
        exit(1);
    }
    return block;
}

}  // namespace

// A new memfd is empty, so it must be sized before the mapping is touched, or the first access
// would raise SIGBUS. Without MFD_CLOEXEC the descriptor survives an exec.
Shared* mapShared() {
    sSharedFd = memfd_create("oxa-bench-shared", 0);
    if (sSharedFd < 0 || ftruncate(sSharedFd, off_t(sizeof(Shared))) != 0) {
        (void)fprintf(stderr, "oxa-bench: cannot make the shared block: %s\n", strerror(errno));
        exit(1);
    }
    return new (mapBlock(sSharedFd)) Shared();
}

int sharedFd() { return sSharedFd; }

// Casts instead of constructing: a second Shared() here would zero what other processes have
// already stored.
Shared* attachShared(int fd) { return static_cast<Shared*>(mapBlock(fd)); }

// Clears the counts but leaves the old values in `samples` and `arrivals`, so readers must stop at
// the counts. No child of the previous measurement may still be writing, or its updates would land
// in the next one.
void resetShared(Shared* shared) {
    shared->handled = 0;
    shared->hostReady = 0;
    shared->peersReady = 0;
    shared->go = 0;
    shared->stop = 0;
    for (auto& sent : shared->sent) sent = 0;
    shared->cpuNs = 0;
    shared->contextSwitches = 0;
    shared->launchMemoryEntries = 0;
    shared->sampleCount = 0;
    shared->arrivalCount = 0;
}

void addArrival(Shared* shared) {
    // The separate load and store need a single caller at a time; two at once could take the same
    // slot. Once kMaxArrivals are stored, further arrivals are dropped and the count stays there.
    const uint32_t index = shared->arrivalCount.load(std::memory_order_relaxed);
    if (index >= kMaxArrivals) return;
    shared->arrivals[index] = realtimeUs();
    shared->arrivalCount.store(index + 1, std::memory_order_relaxed);
}

uint64_t monotonicNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

int64_t realtimeUs() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void sleepMs(int ms) { sleepUntilNs(monotonicNs() + uint64_t(ms) * 1000000u); }

void sleepUntilNs(uint64_t deadlineNs) {
    struct timespec at;
    at.tv_sec = time_t(deadlineNs / 1000000000u);
    at.tv_nsec = long(deadlineNs % 1000000000u);
    // The deadline is absolute, so sleeping again after a signal does not lengthen the wait, and a
    // deadline already past returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

void ownUsage(uint64_t* cpuNs, uint64_t* contextSwitches) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const struct timeval& tv) {
        // Seconds and microseconds both become nanoseconds: 1 s and 250 µs give 1000250000.
        return uint64_t(tv.tv_sec) * 1000000000u + uint64_t(tv.tv_usec) * 1000u;
    };
    *cpuNs = ns(usage.ru_utime) + ns(usage.ru_stime);
    *contextSwitches = uint64_t(usage.ru_nvcsw) + uint64_t(usage.ru_nivcsw);
}

Child::Child(const std::string& logPath, const std::function<int()>& body) {
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) (void)fprintf(stderr, "oxa-bench: %s: %s\n", logPath.c_str(), strerror(errno));
    // Without a log file the child writes to the driver's stderr instead. The driver's descriptor
    // can be closed afterwards because the fork gave the child its own copy.
    start(log >= 0 ? log : STDERR_FILENO, body);
    if (log >= 0) close(log);
}

Child::Child(int stderrFd, const std::function<int()>& body) { start(stderrFd, body); }

void Child::start(int stderrFd, const std::function<int()>& body) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    try {
        mProcess = oxa_test::Process::fork(body, {null, stderrFd});
    } catch (const std::exception& e) {
        (void)fprintf(stderr, "oxa-bench: %s\n", e.what());
        exit(1);
    }
    if (null >= 0) close(null);
}

int Child::wait(int timeoutMs) {
    if (!mProcess.wait(std::chrono::milliseconds(timeoutMs))) return -1;
    return mProcess.exitCode();
}

Control::Control() {
    if (pipe2(mCommand, O_CLOEXEC) != 0 || pipe2(mAnswer, O_CLOEXEC) != 0) {
        (void)fprintf(stderr, "oxa-bench: pipe: %s\n", strerror(errno));
        exit(1);
    }
}

// Fills just the two serving ends; the others stay -1, which the destructor skips. An object made
// this way can serve() but has no ends for request().
Control::Control(const std::string& fds) {
    if (sscanf(fds.c_str(), "%d,%d", &mCommand[0], &mAnswer[1]) != 2) {
        (void)fprintf(stderr, "oxa-bench: bad control descriptors '%s'\n", fds.c_str());
        exit(2);
    }
}

std::string Control::keepAcrossExec() {
    // Clears the close-on-exec flag set by pipe2(). The text has the order the parsing constructor
    // expects: descriptors 5 and 8 become "5,8".
    for (int fd : {mCommand[0], mAnswer[1]}) fcntl(fd, F_SETFD, 0);
    return std::to_string(mCommand[0]) + "," + std::to_string(mAnswer[1]);
}

Control::~Control() {
    for (int fd : {mCommand[0], mCommand[1], mAnswer[0], mAnswer[1]}) {
        if (fd >= 0) close(fd);
    }
}

void Control::serve(const std::function<void(char)>& handler) {
    const int in = mCommand[0];
    const int out = mAnswer[1];
    // The thread is detached and may outlive this call, so it captures the descriptors and the
    // handler by value.
    std::thread([in, out, handler] {
        char command;
        while (read(in, &command, 1) == 1) {
            handler(command);
            // Echoed after the handler returns, so whatever the handler stored is in place when
            // request() sees the answer.
            if (write(out, &command, 1) != 1) break;
        }
    }).detach();
}

bool Control::request(char command, int timeoutMs) {
    if (write(mCommand[1], &command, 1) != 1) return false;
    struct pollfd answer = {mAnswer[0], POLLIN, 0};
    // Bounds the wait, as the read below would otherwise block for as long as the server stays
    // silent.
    if (poll(&answer, 1, timeoutMs) != 1) return false;
    char echoed;
    return read(mAnswer[0], &echoed, 1) == 1 && echoed == command;
}

double percentile(std::vector<double>& values, double p) {
    // Also keeps size() - 1 below from wrapping round on an empty vector.
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Interpolates between neighbours: p = 50 of {10, 20, 30, 40} has rank 1.5, halfway from 20 to
    // 30, so 25. At p = 100 the upper index is clamped to the last element.
    const double rank = p / 100.0 * double(values.size() - 1);
    const size_t low = size_t(rank);
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}

double mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

long rssKib(pid_t pid) { return long(oxa_test::procField(pid, "status", "VmRSS")); }

long threadCount(pid_t pid) { return long(oxa_test::procField(pid, "status", "Threads")); }

// Counts matching lines, so a line holding `text` twice adds one. A file that cannot be opened
// gives 0, the same as no match.
uint64_t countInFile(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) return 0;
    uint64_t count = 0;
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, file) >= 0) {
        if (strstr(line, text.c_str()) != nullptr) ++count;
    }
    // getline() allocates and grows this one buffer across calls, and it has to be freed even when
    // the last call failed.
    free(line);
    (void)fclose(file);
    return count;
}

}  // namespace oxa_bench
