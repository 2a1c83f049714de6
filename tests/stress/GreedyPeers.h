// The greedy peers of the stress run: processes that each take as much of one shared pool of
// the service as one local client can, one after the other, while the load goes on.
//
//   dump-hog        one process sending two-way dumps into full pipes it never reads, from
//                   four threads, at least two a second: the room for dumps
//   descriptor-hog  one process holding as many connections as it can open: the host's
//                   descriptors; a verdict is forced meanwhile
//   unread-replies  many connections pipelining pings and never reading the replies: the
//                   kernel's socket memory
//   backlog-flood   processes connecting and closing in a loop: the listener's accept backlog
//   sigpipe         a reporter whose stderr is a pipe with no reader, SIGPIPE at its default
//
// While one holds, a witness process (another peer, with a connection made beforehand) dumps
// the service over and over and looks the service up afresh; after each, the invariants that
// the peer could break are checked:
//   - another peer's dump succeeds within a second throughout (see judgeDumps in the .cpp for
//     what that can soundly mean on two loaded cores under a sanitizer);
//   - the node ends on the last verdict once the descriptors come back;
//   - the kernel's socket memory held for unread replies stays bounded;
//   - a full accept backlog never reads as a missing service;
//   - no process dies of SIGPIPE (every child's exit status is checked at the end of the run).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "RunContext.h"
#include "StressChild.h"

namespace oxa_stress {

class FaultInjector;

enum GreedyPeer : unsigned {
    kDumpHog = 1u << 0,
    kDescriptorHog = 1u << 1,
    kUnreadRepliesHog = 1u << 2,
    kBacklogFlood = 1u << 3,
    kSigpipeReporter = 1u << 4,
};

// "dump-hog,backlog-flood", "all" or "none" as a set of GreedyPeer; false for an unknown name.
bool parseGreedyPeers(const std::string& list, unsigned* peers);
// Every name parseGreedyPeers takes, for the usage text.
std::string greedyPeerNames();

class GreedyPeers {
public:
    // Forks the peers' processes: call while the driver has only its main thread.
    explicit GreedyPeers(unsigned peers);
    ~GreedyPeers();

    bool any() const { return mPeers != 0; }
    // Every selected peer once, each held while the invariants are watched.
    void runTable(RunContext& ctx, FaultInjector& faults);
    // Ends every child and checks how each ended.
    void finish(Checks& checks);
    // The figures of the run, as lines of text.
    std::string summary() const;
    // The reporter whose stderr has no reader sends events of no stream: its pid (0 when it
    // does not run) and how many of its events the service took, so the run can tell them
    // from strays and wait for them.
    pid_t sigpipeReporterPid() const { return mSigpipe ? mSigpipe->pid() : 0; }
    uint64_t sigpipeReporterDelivered() const { return mSigpipeDelivered; }

private:
    struct DumpSample {
        int64_t startMs = 0;  // on the steady clock
        int64_t tookMs = 0;
        int32_t status = 0;
        bool wellFormed = false;
        bool found = false;  // a fresh look-up found the service
    };
    struct DumpFigures {
        uint64_t samples = 0;
        uint64_t fast = 0;
        uint64_t slow = 0;
        uint64_t failed = 0;
        uint64_t missing = 0;  // look-ups that found no service
        int64_t slowestMs = 0;
        uint64_t holds = 0;
        uint64_t deniedHolds = 0;
    };

    template <typename Begin, typename End>
    void hold(RunContext& ctx, FaultInjector& faults, const char* name, Begin begin, End end);
    void judgeDumps(RunContext& ctx, const char* name, const std::vector<DumpSample>& samples,
                    bool backlog);
    bool startWitness(RunContext& ctx);
    std::vector<DumpSample> witnessRound(RunContext& ctx);
    void dumpHog(RunContext& ctx, FaultInjector& faults);
    void descriptorHog(RunContext& ctx, FaultInjector& faults);
    void unreadReplies(RunContext& ctx, FaultInjector& faults);
    void backlogFlood(RunContext& ctx, FaultInjector& faults);
    void sigpipeReporter(RunContext& ctx);
    bool childReport(RunContext& ctx, StressChild& child, const char* what, std::string* text);

    const unsigned mPeers;
    std::unique_ptr<StressChild> mWitness;
    std::unique_ptr<StressChild> mDumpHog;
    std::unique_ptr<StressChild> mDescriptorHog;
    std::unique_ptr<StressChild> mUnreadReplies;
    std::vector<std::unique_ptr<StressChild>> mFlood;
    std::unique_ptr<StressChild> mSigpipe;
    bool mWitnessLost = false;
    DumpFigures mDumps;
    uint64_t mHogDumps = 0;
    long mHogConnectionsMost = 0;
    long mHostDescriptorsMost = 0;
    uint64_t mVerdictsForced = 0;
    uint64_t mVerdictsReached = 0;
    uint64_t mUnreadConnections = 0;
    uint64_t mUnreadReplyBytesMost = 0;
    uint64_t mUnsentCallBytesMost = 0;
    long mSlabGrowthKbMost = 0;
    uint64_t mFloodConnects = 0;
    uint64_t mFloodRefused = 0;
    uint64_t mSigpipeEvents = 0;
    uint64_t mSigpipeDelivered = 0;  // sent and not refused
};

}  // namespace oxa_stress
