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
#include "FloorWork.h"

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
// The send buffer the transport asks for on a one-way connection.
int onewaySendBuffer();
// The log lines of the service path as the log formats them in the calling process, prefix
// and line end included: the reporter's line of each call (a value of 3 digits), its line of a
// refused call, and the host's line of each event from a reporter of pid `pid`.
std::string reporterCallLine();
std::string reporterFailureLine();
std::string hostEventLine(int32_t pid);

// Bare sockets; every fd is one end of a SOCK_SEQPACKET pair made before the fork.
// The receiver drains `fds`, doing `work` per message; with an `echoFd`, a thread of its own
// answers each message on it, as rawEchoMain does.
int rawReceiverMain(Shared* shared, Control* control, const std::vector<int>& fds, PerEvent work,
                    int echoFd);
// Sends as fast as the socket takes, waiting whenever it is full.
int rawFloodSenderMain(Shared* shared, int fd, size_t slot, size_t size);
// Logs the reporter's line of a call, then sends without waiting; when the socket is full, logs
// the reporter's failure line and goes on with the next call at once, as a refused reporter
// does. Each line is written in `form`.
int rawRefusedSenderMain(Shared* shared, int fd, size_t slot, size_t size, LineForm form);
int rawBurstSenderMain(Shared* shared, int fd, BurstPlan plan, size_t size);
// Timed bursts of: one non-blocking write of the reporter's line to stderr in `form`, then one
// send.
int rawLoggedBurstSenderMain(Shared* shared, int fd, BurstPlan plan, size_t size, LineForm form);
int rawPacedSenderMain(Shared* shared, int fd, PacedPlan plan, size_t size);
int rawEchoMain(int fd);
// The old floor of the event-to-node path: a process that takes each message off `fd` and hands
// it over a pipe to a thread of its own, which notes the arrival.
int rawChainMain(Shared* shared, int fd);
// The fair floor of the event-to-node path: the process does the host's work of each message
// (hostEventWork), then writes one command per open to a FIFO at `nodePath`, as the service writes
// the node, and sets the node's times; a thread of its own holds the FIFO and notes each
// command's arrival as it reads it.
int rawNodeChainMain(Shared* shared, int fd, const std::string& nodePath);
int rawStampedSenderMain(Shared* shared, int fd, PacedPlan plan, size_t size);
int rawPingMain(Shared* shared, int fd, int count);
// Accepts connections on a SOCK_SEQPACKET socket bound at `path`, one at a time, and counts
// every message in shared->handled.
int rawListenerMain(Shared* shared, const std::string& path);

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
