// BoundedExecutor: runs work on a few threads of its own, apart from the thread pool, with a
// bounded queue in front of them, and a share of both for each peer.
//
// It is for work whose length the caller of a transaction controls, such as a dump that writes
// into a descriptor the caller chose and may never read: however long that takes, it holds
// only these threads, never the pool threads that every other call and event needs. Each piece
// of work belongs to a peer (the process that sent it, and that process's uid), and a peer
// holds at most its share of the threads and of the queue: a process a small one, and all the
// processes of one uid together a few. So one peer that stalls its own work, or keeps
// sending more, leaves threads free for the others; only its own excess is refused. Shares
// alone would still let a few uids together take everything, so the last threads and the last
// places in the queue are kept for a uid that holds none of them yet: a uid that already runs
// work cannot start more on the kept threads, nor one with work waiting queue more in the kept
// places, and a uid that comes with its first piece still finds room, however the uids before
// it took theirs. Work waits when its peer already runs its share or only kept threads are
// left, and runs in arrival order as soon as its peer may run again; when its peer's share of
// the queue, or the whole queue, is full, it is refused at once.
//
// Threads start on demand, up to the cap, and never exit. Locks: mLock guards the queues, the
// shares and the counts.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include <utils/Condition.h>
#include <utils/Mutex.h>

namespace android {

class BoundedExecutor {
public:
    struct Limits {
        size_t threads;  // threads at most
        size_t waiting;  // work waiting at most, of every peer
        // The share of one process: its work running at once, and waiting.
        size_t pidRunning;
        size_t pidWaiting;
        // The share of all the processes of one uid together.
        size_t uidRunning;
        size_t uidWaiting;
        // Of the threads, and of the places in the queue, this many at the end go only to a uid
        // that runs none of the work (for a thread) or has none waiting (for a place).
        size_t keptThreads;
        size_t keptWaiting;
    };
    struct Peer {
        pid_t pid;
        uid_t uid;
    };
    enum Admission {
        kQueued,
        kPeerShareFull,  // the peer already has its share running and waiting, or its uid holds
                         // some and only the kept room is left
        kQueueFull,      // other peers hold the rest
        kNoThread,       // not one thread could start
    };

    BoundedExecutor(const std::string& name, const Limits& limits);

    // Queues `work` on behalf of `peer`; anything but kQueued means nothing was queued.
    Admission tryQueue(const Peer& peer, std::function<void()> work);

    // What one peer holds.
    struct Share {
        size_t running = 0;  // given a thread, including work about to start on it
        size_t waiting = 0;
    };
    // What every peer together holds now.
    Share total();

private:
    struct Job {
        Peer peer;
        std::function<void()> work;
    };

    BoundedExecutor(const BoundedExecutor&) = delete;
    BoundedExecutor& operator=(const BoundedExecutor&) = delete;
    void serve();
    bool peerMayRunLocked(const Peer& peer) REQUIRES(mLock);
    // A thread for one more job: an idle one not yet promised to a job, or a new one.
    bool claimThreadLocked() REQUIRES(mLock);
    void startLocked(Job job) REQUIRES(mLock);
    // Starts the waiting work whose peers may run now, in arrival order, while threads are idle.
    void startWaitingLocked() REQUIRES(mLock);
    void forgetIdleSharesLocked(const Peer& peer) REQUIRES(mLock);

    const std::string mName;
    const Limits mLimits;
    Mutex mLock;
    Condition mWorkReady;
    std::deque<Job> mReady GUARDED_BY(mLock);    // given a thread, not yet taken by it
    std::deque<Job> mWaiting GUARDED_BY(mLock);  // waiting for its peer's turn or a thread
    std::unordered_map<pid_t, Share> mByPid GUARDED_BY(mLock);
    std::unordered_map<uid_t, Share> mByUid GUARDED_BY(mLock);
    size_t mThreads GUARDED_BY(mLock) = 0;
    size_t mIdle GUARDED_BY(mLock) = 0;
    size_t mRunning GUARDED_BY(mLock) = 0;  // of every peer, as the shares count it
};

}  // namespace android
