// What the bench driver and its child processes share: one anonymous shared mapping made before
// the first fork, with the counters the children keep and the samples the measuring child takes.
//
// Every child is a forked copy of the driver, which itself never touches binder and starts no
// thread, so each child begins with the transport's and the entry point's state unmade.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Process.h"

namespace oxa_bench {

constexpr size_t kMaxPeers = 16;
constexpr size_t kMaxSamples = 400000;
constexpr size_t kMaxArrivals = 100000;

struct Shared {
    // Events that reached sendAppInfo in the bench host, or messages the bare receiver took.
    std::atomic<uint64_t> handled;
    std::atomic<uint32_t> hostReady;
    std::atomic<uint32_t> peersReady;
    std::atomic<uint32_t> go;
    std::atomic<uint32_t> stop;
    std::atomic<uint64_t> sent[kMaxPeers];

    // Filled by a server's control thread on request.
    std::atomic<uint64_t> cpuNs;
    std::atomic<uint64_t> contextSwitches;
    std::atomic<uint64_t> launchMemoryEntries;

    // The measuring child's samples: a duration in ns each, or, for the event-to-node latency,
    // the realtime clock in µs just before each call.
    std::atomic<uint32_t> sampleCount;
    int64_t samples[kMaxSamples];

    // The realtime clock in µs when each message reached the end of the bare event-to-node
    // chain, or when each HWC event entered sendAppInfo in the bench host.
    std::atomic<uint32_t> arrivalCount;
    int64_t arrivals[kMaxArrivals];
};

// Notes the realtime clock as the next arrival.
void addArrival(Shared* shared);

// Maps the shared block; it lives until the process and all its children end. Its memfd stays
// open across exec, so a program started by a child can map it too (attachShared).
Shared* mapShared();
int sharedFd();
Shared* attachShared(int fd);
void resetShared(Shared* shared);

uint64_t monotonicNs();
int64_t realtimeUs();
void sleepMs(int ms);
// Sleeps until the monotonic clock reads `deadlineNs`.
void sleepUntilNs(uint64_t deadlineNs);

// Process-wide CPU time (user and system, all threads, dead ones included) and context switches.
void ownUsage(uint64_t* cpuNs, uint64_t* contextSwitches);

// A forked child (the test support's Process) that runs `body` with stdout on /dev/null and
// stderr in `logPath` (or on the descriptor `stderrFd`), and dies with the driver. The
// destructor kills and reaps it if it still runs.
class Child {
public:
    Child() = default;
    Child(const std::string& logPath, const std::function<int()>& body);
    Child(int stderrFd, const std::function<int()>& body);

    pid_t pid() const { return mProcess.pid(); }
    // Waits for the exit up to `timeoutMs`; the exit code, or -1 on a timeout or a signal.
    int wait(int timeoutMs);
    void kill() { mProcess.kill(); }

private:
    void start(int stderrFd, const std::function<int()>& body);

    oxa_test::Process mProcess;
};

// Commands from the driver to a server child, which answers each on its own thread so that
// the server's own threads are measured as they are. Made before the fork.
class Control {
public:
    Control();
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // In the child: serves commands on a detached thread with `handler`.
    void serve(const std::function<void(char)>& handler);
    // In a child about to exec: keeps the serving ends open across the exec and returns them
    // as "COMMAND_FD,ANSWER_FD", which the program gives to Control(text).
    std::string keepAcrossExec();
    explicit Control(const std::string& fds);
    // In the driver: sends `command` and waits for the answer; false when none came.
    bool request(char command, int timeoutMs = 60000);

private:
    int mCommand[2] = {-1, -1};
    int mAnswer[2] = {-1, -1};
};

// The control commands every server answers.
constexpr char kCommandUsage = 'u';  // fills cpuNs and contextSwitches
constexpr char kCommandFill = 'f';   // bench host: fills the launch memory to its bound

// Percentile `p` (0..100) of `values`, which it sorts; 0 for none.
double percentile(std::vector<double>& values, double p);
double mean(const std::vector<double>& values);

// The VmRSS of process `pid` in KiB, or -1.
long rssKib(pid_t pid);
// The threads of process `pid`, or -1.
long threadCount(pid_t pid);

// Counts the occurrences of `text` in the file at `path`.
uint64_t countInFile(const std::string& path, const std::string& text);

}  // namespace oxa_bench
