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

namespace android {

class PeerLimits {
public:
    struct Limits {
        size_t reserve;
        size_t connections;
        size_t connectionsPerUid;
        size_t connectionsPerPid;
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

    // Counts a new connection of the peer; false, counting nothing, when the peer's uid or pid
    // or all peers together hold as many as they may.
    bool addConnection(pid_t pid, uid_t uid) EXCLUDES(mLock);
    void removeConnection(pid_t pid, uid_t uid) EXCLUDES(mLock);

    // Takes `count` descriptors for the peer; false, taking nothing, when they do not fit. Then,
    // with a `waiter`, it is called once after the next release (of any peer), so the caller can
    // try again; a waiter is kept only when the take fails, so no release can come between the
    // failure and the wait.
    bool takeDescriptors(pid_t pid, uid_t uid, size_t count, std::function<void()> waiter = nullptr)
            EXCLUDES(mLock);
    void releaseDescriptors(pid_t pid, uid_t uid, size_t count) EXCLUDES(mLock);

private:
    struct Held {
        size_t connections = 0;
        size_t descriptors = 0;
        bool empty() const { return connections == 0 && descriptors == 0; }
    };
    using PeerKey = std::pair<uid_t, pid_t>;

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
    bool take(PeerLimits* limits, pid_t pid, uid_t uid, size_t count,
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
