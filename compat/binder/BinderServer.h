// BinderServer: serves this process's registered objects to other processes.
//
// Threads: one looper thread ("binder:looper") owns the listening sockets and the accepted
// connections: it accepts, reads every message as soon as it arrives, and hands the work to the
// thread pool. Pool threads run the transactions and send the replies. The thread that calls
// addService hands over a new listening socket.
//
// Two-way calls: each connection carries one call at a time; while it runs, the looper leaves
// that connection alone, and the pool thread hands it back when the reply is out. Calls on
// several connections run concurrently on the pool. A reply is sent without waiting: when the
// caller's socket is full (a caller that does not read its replies), the reply is handed to
// the looper with the connection, which sends it once there is room and reads no further
// call from that connection meanwhile; a caller that takes no reply within kReplyTimeoutMs
// loses the connection. So no pool thread ever waits for a caller.
//
// Dumps (DUMP_TRANSACTION, one-way or two-way) write into a descriptor that the caller chose
// and may never read. They run on a bounded executor of their own, outside the object's
// one-way queue and outside the pool: a dump that cannot get its text out stalls only itself
// and the dumps behind it, never the events or the other calls. A dump is an observer, so
// taking a one-way one out of the arrival order of the object's one-way calls loses nothing
// (two-way dumps run beside those calls anyway). When that executor is full, a dump is
// refused at once.
//
// One-way calls: the looper drains them at once into the object's queue, charged against the
// process's one-way space (wire::kOnewaySpace), and the pool runs each object's queue one call
// at a time in arrival order. When the next message of a connection does not fit, the looper
// stops reading that connection until calls finish and free space; its socket then fills and
// the sender's next one-way call fails at once with FAILED_TRANSACTION. Nothing accepted is
// dropped.
//
// Locks: mLock guards the space counters and what pool threads and addService hand to the
// looper (listeners, connections to take back); each Node's mLock guards its one-way queue.
// Connections and listeners themselves are touched only by the looper thread.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <binder/Binder.h>
#include <utils/Mutex.h>

#include "BoundedExecutor.h"
#include "LogRateLimit.h"
#include "Wire.h"

namespace android {

class BinderServer {
public:
    static BinderServer& instance();
    // In a forked child: a fresh server; the parent's is left as it was.
    static void resetInChild();

    // Serves `binder` on `listenFd` (bound and listening), which the server then owns. Fails
    // (leaving the descriptor to the caller) when the looper cannot be started.
    status_t publish(const std::string& name, int listenFd, const sp<BBinder>& binder);

private:
    struct Incoming;
    struct Node;
    struct Connection;
    struct PendingReply;
    struct HandBack;
    struct Listener {
        int fd;
        std::shared_ptr<Node> node;
    };

    BinderServer();
    bool startLocked() REQUIRES(mLock);
    static void* loopEntry(void* self);
    void loop();
    void wake();
    void takeHandovers();
    void acceptOn(Listener& listener);
    void readFrom(const std::shared_ptr<Connection>& conn);
    // Sends the reply that waited for room; the connection is read again once it is out.
    void flushReply(const std::shared_ptr<Connection>& conn);
    // Drops the connections whose callers left their reply untaken for too long; the time
    // until the next such deadline (-1: none).
    int expireReplies();
    // Answers a two-way call with FAILED_TRANSACTION at once; false when the connection was
    // dropped instead.
    bool refuse(const std::shared_ptr<Connection>& conn);
    bool dispatchDump(const std::shared_ptr<Connection>& conn, const std::shared_ptr<Incoming>& in);
    // False when the connection was parked or closed and must not be read on.
    bool readOneMessage(const std::shared_ptr<Connection>& conn);
    void drop(const std::shared_ptr<Connection>& conn, const char* why);
    void closeConnection(const std::shared_ptr<Connection>& conn);
    void watch(uint64_t id, int fd, uint32_t events);
    void rewatch(uint64_t id, int fd, uint32_t events);
    void unwatch(int fd);
    void control(int op, uint64_t id, int fd, uint32_t events);

    void queueOneway(const std::shared_ptr<Node>& node, const std::shared_ptr<Incoming>& in);
    void runOneway(const std::shared_ptr<Node>& node);
    void runTwoway(const std::shared_ptr<Connection>& conn, const std::shared_ptr<Incoming>& in);
    status_t execute(const Node& node, Incoming& in, Parcel* reply);
    void release(size_t charge, bool oneway);
    void handBack(const std::shared_ptr<Connection>& conn, bool close,
                  std::unique_ptr<PendingReply> pending);

    Mutex mLock;
    bool mStarted GUARDED_BY(mLock);
    int mEpollFd GUARDED_BY(mLock);
    int mWakeFd GUARDED_BY(mLock);
    size_t mOnewayUsed GUARDED_BY(mLock);
    size_t mBufferUsed GUARDED_BY(mLock);
    // Set while the looper has connections waiting for space; release() then wakes it.
    bool mSpaceWanted GUARDED_BY(mLock);
    bool mSpaceFreed GUARDED_BY(mLock);
    std::vector<std::pair<int, std::shared_ptr<Node>>> mNewListeners GUARDED_BY(mLock);
    std::vector<HandBack> mHandedBack GUARDED_BY(mLock);
    std::vector<std::shared_ptr<Node>> mNodes GUARDED_BY(mLock);

    // Looper thread only.
    int mEpoll;
    int mWake;
    uint64_t mNextId;
    std::unordered_map<uint64_t, Listener> mListeners;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> mConnections;
    std::deque<std::shared_ptr<Connection>> mWaitingForSpace;
    // Connections whose reply waits for room in the caller's socket.
    std::vector<std::shared_ptr<Connection>> mReplying;
    bool mAcceptPaused;
    int64_t mLastFullWarning;
    LogRateLimit mRefusalWarnings;

    BoundedExecutor mDumps;
};

}  // namespace android
