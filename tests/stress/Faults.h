// The faults the stress run injects while its load runs, one after the other.
//
// Stall faults hold the service in a way that one client can: a dump whose reader does not
// read (sent one-way, and two-way from many threads), the driver's event node turned into a
// FIFO with no reader, connections that pipeline pings and never read the replies, and the
// host's stderr a pipe that nobody reads (or, when it is a terminal, a terminal nobody reads
// and one stopped as Ctrl-S stops it). While one holds, a ping and a probe must be answered
// and events must go on being handled; then the fault is released. The greedy peers
// (GreedyPeers.h) hold the same way.
//
// Input faults: long foreground names (which the launch memory must not hoard), names and dump
// arguments with newlines (which must not forge log lines), and malformed messages, each
// sent by the prober child on a connection of its own, which must be closed with a line in
// the log while the service goes on (or the log must tell of lines it dropped meanwhile: it
// drops a line rather than wait for a full stderr).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <thread>

#include <android-base/unique_fd.h>

#include "RunContext.h"
#include "StressChild.h"

namespace oxa_stress {

class FaultInjector {
public:
    FaultInjector(RunContext& ctx, StressChild& prober, bool stalls)
        : mCtx(ctx), mProber(prober), mStalls(stalls) {}

    // Every fault once, in order; returns early when the round stops.
    void runTable();

    // Long names sent and what they weighed; for the launch memory's figures.
    uint64_t longNameBytes() const { return mLongNameBytes; }
    // Connections the service dropped for a malformed message whose line was seen, and those
    // whose line was not (the log dropped it, or the service said nothing).
    uint64_t loggedDrops() const { return mLoggedDrops; }
    uint64_t unseenDrops() const { return mUnseenDrops; }

    // Injects a stall fault by `begin` (false: it could not be), holds it for `hold` (zero:
    // the timing's), watches that pings and events are answered meanwhile, and releases it by
    // `end`, which also undoes whatever part `begin` made.
    void stall(const char* name, const std::function<bool()>& begin,
               const std::function<void()>& end,
               std::chrono::milliseconds hold = std::chrono::milliseconds(0));

private:
    void dumpUnread(bool oneway, int count);
    bool sendOnewayDump(int fd);
    void awaitOnewayDump();
    void fifoNode();
    void unreadReplies();
    void stderrFull();
    void terminalStopped();
    void longNames();
    void newlineNames();
    void malformed();

    RunContext& mCtx;
    StressChild& mProber;
    const bool mStalls;
    uint64_t mLongNameBytes = 0;
    uint64_t mLoggedDrops = 0;
    uint64_t mUnseenDrops = 0;
};

// A pipe whose write end is full and blocking: a dump that writes to it waits until the read
// end is closed.
bool fullPipe(android::base::unique_fd* readEnd, android::base::unique_fd* writeEnd);

// The prober's body: per round, the table of malformed messages, each on a connection of its
// own, and one SEND_APP_INFO parcel that ends after its token.
StressChild::Body proberBody();

// The prober's report: rows sent, rows whose connection the service closed, and the
// truncated events sent.
struct ProberReport {
    int rows = 0;
    int closed = 0;
    int truncatedEvents = 0;
    std::string open;  // the rows left open
};
bool parseProberReport(const std::string& text, ProberReport* report);

}  // namespace oxa_stress
