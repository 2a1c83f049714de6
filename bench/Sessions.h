// The sessions a measurement runs its peers in, seen from the driver: the bench host serving
// the real service in a fresh service directory and device root, or a bare receiver draining
// SOCK_SEQPACKET pairs. Each waits for its server to be ready before it returns, and ends it
// with itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "BenchShared.h"
#include "FloorWork.h"
#include "PrivateDirs.h"

namespace oxa_bench {

// In a forked child: runs the program `name` from the folder of this program with `args`, a
// program of its own, so that its memory holds nothing of the driver's. Returns only on a
// failure, with the status of a command that could not run.
int execBesideThisProgram(const char* name, const std::vector<std::string>& args);

// The measuring child's samples, each times `scale`; empties them for the next child.
std::vector<double> takeSamples(Shared* shared, double scale);
// Waits up to 20 s for `flag` to reach `value`; a peer that never gets there ends the run.
void waitForFlag(std::atomic<uint32_t>& flag, uint32_t value, const char* what);
// A SOCK_SEQPACKET pair, close-on-exec; the run ends when none can be made.
void socketPair(int pair[2]);

// One session: a fresh service directory and device root, and the bench host serving in it.
class HostRun {
public:
    HostRun(Shared* shared, uint32_t classifier);

    std::string log(const std::string& name) const {
        return mEnv.deviceRoot() + "/../" + name + ".log";
    }
    const oxa_test::PrivateDirs& env() const { return mEnv; }
    Child& host() { return mHost; }

    // CPU and context switches of the host so far.
    void usage(uint64_t* cpuNs, uint64_t* switches);
    bool fillLaunchMemory() { return mControl.request(kCommandFill, 120000); }

    // After the reporters have ended: how many of their calls were refused, and how many
    // neither refused nor handled once the host has drained its queue.
    void account(const std::vector<std::string>& reporterLogs, uint64_t* refused, int64_t* lost);

private:
    Shared* mShared;
    oxa_test::PrivateDirs mEnv{"oxa-bench"};
    Control mControl;
    Child mHost;
};

// What a bare receiver does besides draining its sockets.
struct ReceiverOptions {
    // Where its stderr goes.
    std::string logPath = "/dev/null";
    // What it does per message besides taking it (see PerEvent).
    PerEvent perEvent = PerEvent::kNothing;
    // The senders' send buffer (SO_SNDBUF), 0 for the kernel's default.
    int sendBuffer = 0;
    // A thread of the receiver answers each message on pingerEnd(), as the host's threads
    // answer two-way calls beside the one-way ones.
    bool echoes = false;
};

// Bare SOCK_SEQPACKET pairs, one per sender, and the epoll receiver that drains them all.
class RawReceiver {
public:
    RawReceiver(Shared* shared, size_t senders, const ReceiverOptions& options = {});
    ~RawReceiver();
    RawReceiver(const RawReceiver&) = delete;
    RawReceiver& operator=(const RawReceiver&) = delete;

    int senderEnd(size_t i) const { return mSenderEnds[i]; }
    int pingerEnd() const { return mEcho[0]; }
    void usage(uint64_t* cpuNs, uint64_t* switches);

private:
    Shared* mShared;
    std::vector<int> mSenderEnds;
    std::vector<int> mReceiverEnds;
    int mEcho[2] = {-1, -1};
    Control mControl;
    Child mReceiver;
};

}  // namespace oxa_bench
