// The child processes of a bench run. Each role is the body of one forked child: it returns
// its exit status, keeps its counters in the shared block and logs to its own stderr.
//
// Service side: the bench host serves a subclass of OrvexaService that counts the events that
// reached sendAppInfo; reporters call SceneKnowledgeProvider_notifyChange as any reporting
// component does; the pinger makes two-way PING transactions.
// Baselines: bare SOCK_SEQPACKET senders, an epoll receiver and a ping-pong pair, and the same
// event as a one-way D-Bus message through a private bus daemon.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "BenchShared.h"

namespace oxa_bench {

// Timed back-to-back calls: `rounds` bursts of `perRound` calls, each burst left to drain
// before the next one, so the receiver's queue never refuses a timed call.
struct BurstPlan {
    int rounds;
    int perRound;
};

// Calls at a steady rate. With `alternateScene`, HWC GAME_SCENE and OTHER_SCENE alternate, so
// under rule 1 every event changes the verdict and writes one driver command; the realtime
// clock before each call goes into the samples. Otherwise each is an unchanged WAKELOCK event.
struct PacedPlan {
    uint32_t perSecond;
    uint32_t count;
    bool alternateScene;
};

// Service side.
int benchHostMain(Shared* shared, Control* control, uint32_t classifier);
int floodReporterMain(Shared* shared, size_t slot);
int burstReporterMain(Shared* shared, BurstPlan plan);
int pacedReporterMain(Shared* shared, PacedPlan plan);
int pingerMain(Shared* shared, int count);
// The bytes one notifyChange puts on its socket: the record header and the parcel.
size_t notifyMessageSize();

// Bare sockets; every fd is one end of a SOCK_SEQPACKET pair made before the fork.
int rawReceiverMain(Shared* shared, Control* control, const std::vector<int>& fds);
int rawFloodSenderMain(Shared* shared, int fd, size_t slot, size_t size);
int rawBurstSenderMain(Shared* shared, int fd, BurstPlan plan, size_t size);
int rawPacedSenderMain(Shared* shared, int fd, PacedPlan plan, size_t size);
int rawEchoMain(int fd);
// The floor of the event-to-node path: a process that takes each message off `fd` and hands it
// over a pipe to a thread of its own, which notes the arrival.
int rawChainMain(Shared* shared, int fd);
int rawStampedSenderMain(Shared* shared, int fd, PacedPlan plan, size_t size);
int rawPingMain(Shared* shared, int fd, int count);

// D-Bus. The daemon prints its address on the pipe whose write end is `addressFd`.
int dbusDaemonMain(const std::string& configPath, int addressFd);
int dbusReceiverMain(Shared* shared, const std::string& address);
int dbusBurstSenderMain(Shared* shared, const std::string& address, BurstPlan plan);

// Common to the timed senders.
// Runs the plan's bursts of `call(i)`, each call timed into the samples, each burst left to
// drain (shared->handled reaching the count sent, starting from `alreadySent`). False as soon
// as a call fails.
bool timedBursts(Shared* shared, BurstPlan plan, uint64_t alreadySent,
                 const std::function<bool(int)>& call);
// Says it is ready, waits for the go, then makes the plan's calls `call(i)` at its rate.
bool pacedCalls(Shared* shared, PacedPlan plan, const std::function<bool(uint32_t)>& call);
void waitUntil(Shared* shared, std::atomic<uint32_t> Shared::*flag);
// Waits until shared->handled reaches `expected` or has not moved for `idleMs`.
void waitForDrain(Shared* shared, uint64_t expected, int idleMs);
void addSample(Shared* shared, int64_t value);

}  // namespace oxa_bench
