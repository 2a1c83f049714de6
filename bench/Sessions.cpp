/*
 * Starts the server side of a measurement as a child process and reads its results back through
 * the shared block. A session resets that block, forks its server and blocks until hostReady is
 * set, so senders started afterwards have a peer. Usage figures take a round trip: a request over
 * the control channel, then a read of what the server stored in the block.
 */
#include "Sessions.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sim/DevicePaths.h>

#include "Roles.h"

namespace oxa_bench {

namespace {

// Has to match the text reporterFailureLine() formats: account() counts it in the reporters' logs,
// and a refusal it missed would show up as a lost event.
constexpr char kRefusedLine[] = "Failed to do transact!";

}  // namespace

int execBesideThisProgram(const char* name, const std::vector<std::string>& args) {
    char self[4096];
    // readlink adds no terminator, so the length ends the string. From /out/oxa-bench the path
    // becomes /out/ plus the name; if the link can't be read, the bare name is left, taken from
    // the current directory.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    path = path.substr(0, path.rfind('/') + 1) + name;
    std::vector<char*> argv = {const_cast<char*>(name)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    (void)fprintf(stderr, "oxa-bench: cannot run %s: %s\n", path.c_str(), strerror(errno));
    return 127;
}

std::vector<double> takeSamples(Shared* shared, double scale) {
    std::vector<double> values;
    const uint32_t count = shared->sampleCount.load();
    values.reserve(count);
    for (uint32_t i = 0; i < count; ++i) values.push_back(double(shared->samples[i]) * scale);
    // A sample counted between the load above and this reset would be dropped, so the measuring
    // child must have ended.
    shared->sampleCount = 0;
    return values;
}

void waitForFlag(std::atomic<uint32_t>& flag, uint32_t value, const char* what) {
    const uint64_t deadline = monotonicNs() + 20000000000u;
    // Less-than rather than not-equal, so a counter that has already passed the value also ends
    // the wait.
    while (flag.load() < value) {
        if (monotonicNs() > deadline) {
            (void)fprintf(stderr, "oxa-bench: %s did not happen within 20 s\n", what);
            exit(1);
        }
        sleepMs(1);
    }
}

void socketPair(int pair[2]) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        (void)fprintf(stderr, "oxa-bench: socketpair: %s\n", strerror(errno));
        exit(1);
    }
}

HostRun::HostRun(Shared* shared, uint32_t classifier) : mShared(shared) {
    resetShared(shared);
    mEnv.writeFile(oxa_sim::kGpuUtilization, "5\n");
    mEnv.writeFile(oxa_sim::kForegroundPackage, "com.bench.game\n");
    mEnv.writeFile(oxa_sim::kPropertyFile, "ro.board.platform=sim8450\n");
    // A program of its own, as orvexa-host is.
    mHost = Child(log("host"), [this, classifier] {
        // The exec drops the inherited memory mapping, so the host receives descriptors as numbers
        // in its arguments.
        return execBesideThisProgram("oxa-bench-host",
                                     {std::to_string(sharedFd()), mControl.keepAcrossExec(),
                                      std::to_string(classifier)});
    });
    waitForFlag(shared->hostReady, 1, "the bench host's registration");
}

void HostRun::usage(uint64_t* cpuNs, uint64_t* switches) {
    if (!mControl.request(kCommandUsage)) {
        (void)fprintf(stderr, "oxa-bench: the bench host did not answer\n");
        exit(1);
    }
    *cpuNs = mShared->cpuNs;
    *switches = mShared->contextSwitches;
}

void HostRun::account(const std::vector<std::string>& reporterLogs, uint64_t* refused,
                      int64_t* lost) {
    uint64_t sent = 0;
    for (const auto& slot : mShared->sent) sent += slot.load();
    *refused = 0;
    for (const auto& path : reporterLogs) *refused += countInFile(path, kRefusedLine);
    // Refused calls never reach the host: with 1000 sent and 30 refused, this waits for 970. If
    // handled stops at 965, lost is 5.
    waitForDrain(mShared, sent - *refused, 2000);
    *lost = int64_t(sent) - int64_t(*refused) - int64_t(mShared->handled.load());
}

RawReceiver::RawReceiver(Shared* shared, size_t senders, const ReceiverOptions& options)
    : mShared(shared) {
    resetShared(shared);
    for (size_t i = 0; i < senders; ++i) {
        int pair[2];
        socketPair(pair);
        if (options.sendBuffer > 0) {
            setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &options.sendBuffer,
                       sizeof(options.sendBuffer));
        }
        mSenderEnds.push_back(pair[0]);
        mReceiverEnds.push_back(pair[1]);
    }
    // Without echoes both ends stay -1, which the receiver gets as its echoFd and the destructor
    // skips.
    if (options.echoes) socketPair(mEcho);
    mReceiver = Child(options.logPath, [this, work = options.perEvent] {
        return rawReceiverMain(mShared, &mControl, mReceiverEnds, work, mEcho[1]);
    });
    waitForFlag(shared->hostReady, 1, "the raw receiver");
}

RawReceiver::~RawReceiver() {
    // Killed before the closes below, so the receiver never sees its sockets hang up.
    mReceiver.kill();
    for (int fd : mSenderEnds) close(fd);
    for (int fd : mReceiverEnds) close(fd);
    for (int fd : mEcho) {
        if (fd >= 0) close(fd);
    }
}

void RawReceiver::usage(uint64_t* cpuNs, uint64_t* switches) {
    mControl.request(kCommandUsage);
    *cpuNs = mShared->cpuNs;
    *switches = mShared->contextSwitches;
}

}  // namespace oxa_bench
