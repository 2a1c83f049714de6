// BinderServer: serves this process's registered objects to other processes.
//
// Threads: one looper thread ("binder:looper") owns the listening sockets and the accepted
// connections: it accepts, reads every message as soon as it arrives, and hands the work to the
// thread pool. Pool threads run the transactions and send the replies. The thread that calls
// addService hands over a new listening socket.
//
// Two-way calls: each connection carries one call at a time; while it runs, the looper leaves
// that connection alone, and the pool thread hands it back when the reply is out. Calls on
// several connections run concurrently on the pool.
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
    // False when the connection was parked or closed and must not be read on.
    bool readOneMessage(const std::shared_ptr<Connection>& conn);
    void drop(const std::shared_ptr<Connection>& conn, const char* why);
    void closeConnection(const std::shared_ptr<Connection>& conn);
    void watch(uint64_t id, int fd);
    void unwatch(int fd);

    void queueOneway(const std::shared_ptr<Node>& node, const std::shared_ptr<Incoming>& in);
    void runOneway(const std::shared_ptr<Node>& node);
    void runTwoway(const std::shared_ptr<Connection>& conn, const std::shared_ptr<Incoming>& in);
    status_t execute(const Node& node, Incoming& in, Parcel* reply);
    void release(size_t charge, bool oneway);
    void handBack(const std::shared_ptr<Connection>& conn, bool close);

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
    std::vector<std::pair<std::shared_ptr<Connection>, bool>> mHandedBack GUARDED_BY(mLock);
    std::vector<std::shared_ptr<Node>> mNodes GUARDED_BY(mLock);

    // Looper thread only.
    int mEpoll;
    int mWake;
    uint64_t mNextId;
    std::unordered_map<uint64_t, Listener> mListeners;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> mConnections;
    std::deque<std::shared_ptr<Connection>> mWaitingForSpace;
    bool mAcceptPaused;
    int64_t mLastFullWarning;
};

}  // namespace android
