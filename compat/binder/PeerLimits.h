// PeerLimits: what each peer of the server may hold of the process's descriptors.
//
// The descriptor table (RLIMIT_NOFILE, its soft limit when the server is set up) is split in
// three: a reserve that no peer can touch, for the process's own files (the files a service
// reads and writes, the server's epoll, wake and timer descriptors, what the process opened
// before); the connections; and the descriptors that waiting calls hold (those a one-way call
// brings while it waits in its object's queue, a dump's descriptor, the payload file of a
// message being read). Each of the last two is shared out per peer: a uid may hold at most a
// share of the total, and a pid at most a share of its uid's, so one client, or one user with
// many processes, cannot take what the others need.
//
// Shares alone let a few holders fill the connections between them (four uids, or two pids of
// one uid), so a peer that holds little has a floor besides: when the connections it would
// take are all held, it takes the place of one connection of the largest holder, which the
// server then turns away. Turning a connection away costs its client nothing it sent: the
// server stops it taking more (its next send fails at once, and the client says so and
// reconnects, at most once every kReconnectIntervalMs, to the same instance of the service),
// and serves what it had sent already before it closes it.
//
// Why turned away and reconnected, rather than kept waiting or told "busy": the queue of
// connections is one, in arrival order, for every peer, so a connection left in it would hold
// back everyone's behind it, and one kept accepted but unread would hold the very descriptor
// that the share is there to bound. A "busy" answer followed by a close would still drop what
// the client had sent before it read the answer, which a one-way caller never waits to read.
// Shut for reading, the connection tells its client at its next send, with nothing lost, and
// the client can tell a live service from a dead one by connecting again: the same process
// (pid and start time) answers, or nobody, or another one (a restart, which reads as death).
//
// Every share and bound of a peer's connections, descriptors, one-way space and unread replies
// is here, with why it is what it is, and at the end the shares of the dump and shell-command
// executors.
//
// Threads: any pool or dump thread. Locks: mLock guards the counts and the waiters. Callbacks
// of waiters run outside it.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <utils/Mutex.h>

#include "BoundedExecutor.h"
#include "Wire.h"

namespace android {

namespace peerlimits {

// The process's own files never get fewer than this, however small the table: the service's
// files, the server's epoll, wake and timer descriptors, what the process opened before.
constexpr size_t kMinReserve = 32;
// The reserve is an eighth of the table, when that is more than kMinReserve.
constexpr size_t kReserveShare = 8;
// Below these a server could not serve even one client with a dump.
constexpr size_t kMinConnections = 8;
constexpr size_t kMinDescriptors = 8;
// How many uids may hold their whole share of the connections at once, and pids within a uid.
constexpr size_t kUidShares = 4;
constexpr size_t kPidShares = 2;
// The descriptors of waiting calls are fewer per holder than connections: a uid may hold half.
constexpr size_t kDescriptorUidShares = 2;
// What a uid that holds little always gets, in place of the largest holders' connections: four
// connections, two tools' worth (a tool needs its one-way connection and one for its two-way
// call, a reporter one), so that a tool started as the last one of its uid exits is not shut
// out by the connections of that one, still open for a moment. A pid gets a tool's worth
// within its uid, so a third process of a shared uid is not shut out by two that hold the
// uid's share between them.
constexpr size_t kUidFloor = 4;
constexpr size_t kPidFloor = 2;
// Connections turned away that are still being drained of what their clients sent before:
// each holds a descriptor until then, out of the reserve, so they are a quarter of it at most,
// those turned away when they came and those taken for peers below their floors each. Past
// that, new connections wait in the queue until one of the first kind has closed (they are
// read to their end, and one whose caller does not read a reply it is sent is dropped), and a
// peer below its floor takes no one's place until one of the second kind has (one that was
// waiting for its caller to read its last reply when it was taken waits on).
constexpr size_t kTurnedAwayReserveShare = 4;
// How often a client whose connection was turned away (or that found the service's queue of
// connections full) connects again: one attempt per interval at most, so a client that calls
// in a loop does not flood a full service with connections, and the first call after the
// interval gets a connection as soon as there is room.
constexpr int kReconnectIntervalMs = 100;
// How long a tool's two-way call waits for room in a live service's full queue of connections
// before it fails as busy: long enough for a service that a flood of connections keeps behind,
// short enough that "service call" on a stopped service says so.
constexpr int kBusyServiceWaitMs = 2000;
// A listener paused because the process ran out of descriptors is watched again this long
// after, whatever freed descriptors meanwhile.
constexpr long kAcceptRetryNs = 100 * 1000 * 1000L;
// The space of one object's queue of one-way calls that wait to run, in the bytes their
// messages are charged (wire::chargeFor), as the platform gives a process half of its
// transaction buffer for them: a call past it is refused at once, and a sender whose call
// cannot be read for want of it waits in its socket until the queue has run down to half.
constexpr size_t kOnewaySpace = wire::kMaxTransactionSize / 2;
static_assert(size_t(wire::kOnewaySocketBuffer) == kOnewaySpace);
// A connection whose last reply its caller has not read yet is not read further until the
// caller has (so a peer cannot pile its replies up in the kernel's memory): it is looked at
// again after kFirstUnreadRecheckNs, then after twice the wait each time, up to
// kMaxUnreadRecheckNs, so a slow reader costs few wake-ups and a quick one waits little.
constexpr long kFirstUnreadRecheckNs = 2 * 1000 * 1000L;
constexpr long kMaxUnreadRecheckNs = 100 * 1000 * 1000L;

}  // namespace peerlimits

class PeerLimits {
public:
    struct Limits {
        size_t reserve;
        size_t connections;
        size_t connectionsPerUid;
        size_t connectionsPerPid;
        size_t uidFloor;
        size_t pidFloor;
        size_t turnedAway;
        size_t descriptors;
        size_t descriptorsPerUid;
        size_t descriptorsPerPid;
    };
    // The split of a descriptor table of `tableSize` entries.
    static Limits forTableSize(size_t tableSize);

    // Sized from this process's RLIMIT_NOFILE soft limit.
    PeerLimits();
    explicit PeerLimits(const Limits& limits) : mLimits(limits) {}

    const Limits& limits() const { return mLimits; }

    struct Peer {
        pid_t pid;
        uid_t uid;
    };
    enum Admission {
        kAdmitted,
        // Admitted in place of a connection of *displaced, whose count it took: the caller
        // turns one connection of that peer away.
        kAdmittedInPlace,
        kRefused,
    };
    // Counts a new connection of the peer. When its pid holds its share, or its uid or all
    // peers hold as many as they may, it is refused, counting nothing; unless it is below its
    // floor (its uid below kUidFloor among all peers, or its pid below kPidFloor within its
    // uid) and a larger holder holds more than it would: then, when `mayDisplace`, it takes the
    // place of one connection of the largest such holder (of the largest pid of the largest
    // uid).
    [[nodiscard]] Admission addConnection(pid_t pid, uid_t uid, bool mayDisplace, Peer* displaced)
            EXCLUDES(mLock);
    void removeConnection(pid_t pid, uid_t uid) EXCLUDES(mLock);
    // The connections that all peers together hold now.
    size_t connectionsHeld() EXCLUDES(mLock);

    // Takes `count` descriptors for the peer; false, taking nothing, when they do not fit. Then,
    // with a `waiter`, it is called once after the next release (of any peer), so the caller can
    // try again; a waiter is kept only when the take fails, so no release can come between the
    // failure and the wait.
    [[nodiscard]] bool takeDescriptors(pid_t pid, uid_t uid, size_t count,
                                       std::function<void()> waiter = nullptr) EXCLUDES(mLock);
    void releaseDescriptors(pid_t pid, uid_t uid, size_t count) EXCLUDES(mLock);

private:
    struct Held {
        size_t connections = 0;
        size_t descriptors = 0;
        bool empty() const { return connections == 0 && descriptors == 0; }
    };
    using PeerKey = std::pair<uid_t, pid_t>;

    // The pid of `uid` that holds the most connections, more than `than`; false if none does.
    bool largestPidLocked(uid_t uid, size_t than, pid_t* pid) REQUIRES(mLock);
    // Moves one connection's count from `from` to the peer (pid, uid).
    void displaceLocked(const Peer& from, pid_t pid, uid_t uid) REQUIRES(mLock);
    size_t descriptorRoomLocked(pid_t pid, uid_t uid) REQUIRES(mLock);
    void forgetIfEmptyLocked(pid_t pid, uid_t uid) REQUIRES(mLock);

    const Limits mLimits;
    Mutex mLock;
    Held mTotal GUARDED_BY(mLock);
    std::map<uid_t, Held> mByUid GUARDED_BY(mLock);
    std::map<PeerKey, Held> mByPid GUARDED_BY(mLock);
    std::vector<std::function<void()>> mWaiters GUARDED_BY(mLock);
};

// Descriptors taken from PeerLimits for one message: given back when it goes, so every way a
// message can end (run, refused, dropped with its connection) gives them back.
class DescriptorCharge {
public:
    DescriptorCharge() = default;
    ~DescriptorCharge() { reset(); }
    DescriptorCharge(const DescriptorCharge&) = delete;
    DescriptorCharge& operator=(const DescriptorCharge&) = delete;

    // Takes `count` for the peer, as PeerLimits::takeDescriptors does, in place of any held.
    [[nodiscard]] bool take(PeerLimits* limits, pid_t pid, uid_t uid, size_t count,
                            std::function<void()> waiter = nullptr);
    // Keeps only `count` of what was taken (the rest goes back at once).
    void keep(size_t count);
    size_t count() const { return mCount; }
    void reset();

private:
    PeerLimits* mLimits = nullptr;
    pid_t mPid = 0;
    uid_t mUid = 0;
    size_t mCount = 0;
};

// The work that writes into descriptors its caller chose and may never read, each kind on
// executors of its own, apart from the pool and from the objects' one-way queues (see
// BoundedExecutor.h): a process runs one and has one waiting, a uid two running and four
// waiting. The last threads and places are kept for a uid that holds none yet: four uids that
// hold all they may leave a fifth a thread at once, and a place to the uids after it.
//
// Dumps (DUMP_TRANSACTION), whose writes a caller that never reads holds for the dump's budget.
constexpr BoundedExecutor::Limits kDumpLimits = {
        6,     // threads
        8,     // waiting
        1, 1,  // running and waiting, per process
        2, 4,  // running and waiting, per uid
        3, 4,  // threads and places kept for a uid that holds none
};
// Shell commands (SHELL_COMMAND_TRANSACTION, two-way or one-way), which write into the caller's
// out and err as a dump does; apart from the dumps, so that neither kind can deny the other.
constexpr BoundedExecutor::Limits kShellCommandLimits = kDumpLimits;

}  // namespace android
