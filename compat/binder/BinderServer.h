// BinderServer: serves this process's registered objects to other processes.
//
// Threads: the pool threads (ThreadPool) wait in serveOne() on one epoll set that holds the
// listening sockets, the new connections and those that carry two-way calls, a wake descriptor
// and the timer of the unread replies, and each does what it finds itself: accepts, reads the
// messages of a connection, runs a two-way call and sends its reply, runs an object's one-way
// calls, or looks again at the connections whose replies were unread. Every socket there is
// watched one-shot, so exactly one thread has it at a time; that thread watches it again when
// it is done with it (the re-arm is the hand-back). The thread that calls addService adds a new
// listening socket.
//
// The one-way readers: a connection whose call was a one-way one is then watched by four threads
// of the server's own, started with the first such connection, on an epoll set of their own,
// edge-triggered: each arrival wakes one of them, and the one that takes the connection reads
// it to its end (a burst at a time, then behind the others) into its object's queue; when
// another is reading it already, it is told to read on. A connection whose sender keeps ahead of
// the readers (more than one call waited when it was taken) is watched one-shot instead, and
// again after each take, so that its arrivals wake no other reader while one reads it; one
// whose takes find one call each goes back to edge-triggered alone, with no call to watch it
// again. The queues started are run by one reader at a time, one object after the other, each
// batch by the reader that wakes next, while the others read on; so a quiet event is read and
// run by the one thread that it woke, with its header peek, its receive and the look that
// finds the socket empty, and no hand-off; a call that takes long never keeps the calls behind
// it unread; and a one-way flood holds only those threads (two more join them from standby
// while many connections are ready at once). The pool threads that answer two-way calls wait
// on a set where the flood never reports. Anything else that comes on such a connection (a
// two-way call, a dump, a shell command, descriptors, a malformed message, its end) goes back to
// the pool set, where it is read as before, and so does a connection held back for space unless
// a reader resumes it; it comes back with its next one-way call. One connection is read by one
// thread at a time either way, and one thread at a time runs an object's queue, so its calls
// keep their order.
//
// Two-way calls: each connection carries one call at a time; the thread that read the call
// runs it and sends the reply, and calls on several connections run concurrently on the pool.
// A reply is sent without waiting, and always has room: a connection whose caller has not
// read its last reply is not read further until it has (UnreadReplies), and its socket holds
// one reply, so a caller that pipelines calls it never reads leaves one reply in the kernel,
// not a socket buffer full. So no pool thread ever waits for a caller, and a caller that
// never reads costs nobody else anything. Only a turned-away connection, read to its end, can
// find its socket full; it is dropped then.
//
// One-way calls: a thread that reads them drains them at once into the object's queue,
// charged against the process's one-way space (peerlimits::kOnewaySpace). One thread at a time runs
// an object's queue, in arrival order, a bounded batch of calls at a time; what is left then
// goes back to the pool through the wake descriptor, so one busy object never keeps a thread
// from the others. When the next message of a connection does not fit, that connection is
// left unwatched until the queue has drained to half the space, so its socket fills and the
// sender's next one-way call fails at once with FAILED_TRANSACTION. Nothing accepted is
// dropped.
//
// Dumps (DUMP_TRANSACTION) and shell commands (SHELL_COMMAND_TRANSACTION), one-way or two-way,
// write into descriptors that the caller chose and may never read. Each kind runs on a bounded
// executor of its own, outside the object's one-way queue and outside the pool: a dump or a
// command that cannot get its text out stalls only itself and its own peer's work of that kind
// behind it, never the events, the pings, the other calls or other peers' work. A dump is an
// observer, so taking a one-way one out of the arrival order of the object's one-way calls
// loses nothing (two-way dumps run beside those calls anyway); a one-way shell command runs
// beside them too, as a two-way one would, and one process's commands still run in the order
// they came. Each call counts against the process that sent it (the connection's peer, one-way
// too) and its uid, which hold at most their share of that executor, with room kept for a uid
// that holds none (PeerLimits.h); a call over its peer's share, or one that finds the executor
// full, is refused at once.
//
// Peers: connections and the descriptors that waiting calls hold are bounded per uid, and per
// pid within it, with a reserve of the descriptor table kept for the process's own files (see
// PeerLimits.h). A connection beyond its peer's share is turned away: shut for reading, so
// that its client's next call fails at once and it reconnects later, while what it had sent
// before is still served; a peer below its floor turns away the largest holder's connection. A
// message whose descriptors do not fit its peer's share is left in its socket: a one-way one until
// a call gives descriptors back (as when the one-way space is full), a two-way one is refused with
// FAILED_TRANSACTION.
//
// Accepting: when the process is out of descriptors (EMFILE, ENFILE), a listener is left
// unwatched and a timer watches it again shortly after, whatever frees descriptors meanwhile,
// so a pending connection neither spins the pool nor waits for a connection to close.
//
// Locks: mLock guards the space counters, the paused listeners, the connections waiting for
// space, the objects whose queues wait for a thread, and the set of connections (which keeps
// each alive while it is watched); each Node's lock guards its one-way queue. PeerLimits has a
// lock of its own, taken inside mLock or alone, and calls back (to watch a connection again)
// outside it. mReaderLock guards the connections in the one-way set, mRunnerLock the objects
// handed to run there. A connection's other state belongs to the one thread that has it (in the
// one-way set, the reader that took it), or to UnreadReplies while it is parked there.
#pragma once

#include <stddef.h>
#include <semaphore.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <utils/Mutex.h>

#include "BoundedExecutor.h"
#include "LogRateLimit.h"
#include "PeerLimits.h"
#include "UnreadReplies.h"
#include "Wire.h"

namespace android {

class BinderServer {
public:
    static BinderServer& instance();
    // In a forked child: a fresh server; the parent's is left as it was.
    static void resetInChild();

    // Serves `binder` on `listenFd` (bound and listening), which the server then owns. Fails
    // (leaving the descriptor to the caller) when the server cannot be set up.
    status_t publish(const std::string& name, base::unique_fd&& listenFd,
                     const sp<BBinder>& binder);

    // Waits for the next thing to do and does it; `taken` runs once the thread has it, before
    // the work (the pool starts another thread there when none is left waiting).
    void serveOne(const std::function<void()>& taken);

    // For tests in the serving process, which cannot see when the server reads a connection
    // again: the connections held back for want of one-way space now, and how many times
    // held-back connections have been watched again.
    struct SpaceWaits {
        size_t heldBack;
        uint64_t resumes;
    };
    SpaceWaits spaceWaits();
    // Likewise, the shell commands that run and wait now.
    BoundedExecutor::Share shellCommandRoom() { return mShellCommands.total(); }
    // Likewise, the dumps that run and wait now.
    BoundedExecutor::Share dumpRoom() { return mDumps.total(); }
    // Likewise, the connections that count against their peers' shares now, and those turned
    // away and not yet closed.
    struct Connections {
        size_t held;
        size_t turnedAway;
    };
    Connections connections();

private:
    struct Incoming;
    struct Node;
    struct Watched;
    struct Listener;
    struct Connection;
    struct PendingReply;

    BinderServer();
    bool setUpLocked() REQUIRES(mLock);
    int epollFd();
    // Hands an object's remaining one-way calls to the next free pool thread.
    void wake(const std::shared_ptr<Node>& node);
    void takeWake();
    void acceptOn(Listener& listener);
    // Makes a connection of a new socket and counts it against its peer's share, or turns it
    // away when its peer holds all the connections it may. A peer below its floor takes the
    // place of a connection of the largest holder, which is turned away instead (unless many
    // turned away are still open). The connection, to be watched, or null when its caller had
    // gone already.
    Connection* admit(const Listener& listener, base::unique_fd fd, const struct ucred& cred);
    // Stops the connection taking calls: see admit.
    void turnAwayLocked(Connection* conn) REQUIRES(mLock);
    void pauseAccepting(Listener& listener, int err);
    void resumeAccepting();
    void serveConnection(Connection* conn);
    // False when the connection was parked, closed or taken by a call, and must not be read
    // on; *runNode is set when this thread is to run that object's one-way queue.
    bool readOneMessage(Connection* conn, std::shared_ptr<Node>* runNode);
    // The steps of readOneMessage. The connection's next message (one held back before, or
    // the next in its socket), or null when there is none to take now; *more then says
    // whether the connection is still this thread's to read on.
    std::shared_ptr<Incoming> receiveMessage(Connection* conn, bool* more);
    // Charges the message to the transaction space (and the one-way space); a one-way one that
    // does not fit is held back with its connection, a two-way one refused. False when not
    // admitted.
    bool admitToSpace(Connection* conn, const std::shared_ptr<Incoming>& in);
    // Hands an admitted message on: a dump or a shell command to its executor, a one-way call
    // to its object's queue, a two-way call run here. Returns as readOneMessage does.
    bool route(Connection* conn, const std::shared_ptr<Incoming>& in,
               std::shared_ptr<Node>* runNode);
    // Takes the descriptors that the connection's next message brings in, into *charge.
    // False when the message is not to be read now; *more then says whether the connection is
    // still this thread's to read on.
    bool makeRoomToReceive(Connection* conn, DescriptorCharge* charge, bool* more);
    // Sends a reply without waiting (it always has room; see there); the connection is read
    // again once it is out.
    void sendReply(Connection* conn, std::unique_ptr<PendingReply> reply);
    // Answers a two-way call with FAILED_TRANSACTION at once and watches the connection again,
    // or drops it; either way, as for any call answered, the connection is not this thread's
    // any more.
    void refuse(Connection* conn);
    // Queues a dump or a shell command (`what`) on its executor, or refuses it with a warning
    // under its own rate limit; returns as route does.
    bool dispatchApart(Connection* conn, const std::shared_ptr<Incoming>& in,
                       BoundedExecutor* executor, LogRateLimit* refusals, const char* what);
    // True when the caller has not yet read the last reply it was sent: the connection is then
    // parked, unwatched, until it has (see UnreadReplies.h).
    bool parkWhileReplyUnread(Connection* conn);
    void recheckUnread();
    void drop(Connection* conn, const char* why);
    void closeConnection(Connection* conn);
    void arm(Watched* watched, int fd, uint32_t events, int op);
    // Which epoll set watches a connection; only the thread that has it changes that.
    enum WatchedBy { kUnwatched, kPoolSet, kReaderSet };
    // Watches a connection in the pool set, one-shot, taking it out of the reader's first.
    void watch(Connection* conn, uint32_t events);
    // Hands a connection that carries one-way calls to the one-way readers.
    void moveToReader(Connection* conn);
    void leaveReader(Connection* conn);
    bool startReader();
    // A one-way reader thread: waits on the one-way set, reads what it reports, and runs the
    // queues that it started when no other reader runs them.
    void readOneways(bool standby);
    // Wakes a reader on standby, if one is.
    void callStandby();
    // Which reader has a connection of the one-way set: none, one, one that is to read on
    // because more came while it read, or none again because it left the set.
    enum ReaderState { kReaderIdle, kReaderTaken, kReaderMore, kReaderGone };
    // Reads the connection to its end (a burst at a time), unless the other reader has it.
    void readOneways(Connection* conn);
    // How a burst of readOneOneways ended: the socket empty, the whole burst read, or the
    // connection out of the one-way set (handed to the pool, held back, closed).
    enum ReadEnd { kEmpty, kBurstRead, kLeft };
    // Reads up to a burst of plain one-way calls of the connection into its object's queue,
    // counting them in *read; *runNode is set when one of them started that queue.
    ReadEnd readOneOneways(Connection* conn, std::shared_ptr<Node>* runNode, int* read);
    void rewatchInReader(Connection* conn, bool oneShot);
    // Queues an object for the reader that runs (runHandedOneways).
    void handToRunner(const std::shared_ptr<Node>& node);
    // Runs the handed objects, one after the other, unless another reader is running them.
    void runHandedOneways();
    // Receives the connection's next message into `in`, whose descriptors were taken; false
    // (the connection closed, dropped or watched again) when there was none to take.
    bool receiveInto(Connection* conn, Incoming* in);

    // Runs an object's one-way calls; what is left goes on in order on the next free pool
    // thread, or, from a one-way reader, on the reader that runs the queues next.
    void runOneway(const std::shared_ptr<Node>& node);
    void runTwoway(Connection* conn, const std::shared_ptr<Incoming>& in);
    status_t execute(const Node& node, Incoming& in, Parcel* reply);
    void release(size_t charge, bool oneway);
    // Reads a connection again that was held back for space.
    void resumeHeld(Connection* conn);

    Mutex mLock;
    // Set once, under mLock, when the descriptors below are; they are only read after that.
    std::atomic<bool> mReady;
    base::unique_fd mEpoll;
    // The one-way readers' set, and the connections in it by the number their events carry
    // (which keeps each alive while a reader may still look at it).
    base::unique_fd mReaderEpoll;
    // Wakes a reader to run what another handed on.
    base::unique_fd mReaderWake;
    bool mReaderTried GUARDED_BY(mLock);
    bool mReaderStarted GUARDED_BY(mLock);
    Mutex mReaderLock;
    uint64_t mReaderIds GUARDED_BY(mReaderLock);
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> mInReader GUARDED_BY(mReaderLock);
    // The objects handed to run, their count (read without the lock), and whether a reader is
    // running them.
    Mutex mRunnerLock;
    std::deque<std::shared_ptr<Node>> mRunnerNodes GUARDED_BY(mRunnerLock);
    std::atomic<size_t> mRunnerQueued;
    std::atomic<bool> mRunning;
    // The readers on standby, out of the set, and what wakes them.
    std::atomic<size_t> mStandbyIdle;
    sem_t mStandbyReady;
    base::unique_fd mWake;
    std::unique_ptr<Watched> mWakeEntry;
    // Fires once, shortly after a listener was paused for lack of descriptors.
    base::unique_fd mAcceptTimer;
    std::unique_ptr<Watched> mAcceptTimerEntry;
    // Made at set-up, from the descriptor limit in force then.
    std::unique_ptr<PeerLimits> mPeers;
    std::unique_ptr<Watched> mRecheckEntry;
    size_t mOnewayUsed GUARDED_BY(mLock);
    size_t mBufferUsed GUARDED_BY(mLock);
    std::vector<Connection*> mWaitingForSpace GUARDED_BY(mLock);
    uint64_t mSpaceResumes GUARDED_BY(mLock);
    std::deque<std::shared_ptr<Node>> mReadyNodes GUARDED_BY(mLock);
    std::vector<std::shared_ptr<Node>> mNodes GUARDED_BY(mLock);
    std::vector<std::unique_ptr<Listener>> mListeners GUARDED_BY(mLock);
    std::unordered_map<Connection*, std::shared_ptr<Connection>> mConnections GUARDED_BY(mLock);
    std::vector<Listener*> mPausedListeners GUARDED_BY(mLock);
    // Connections turned away when they came, not yet closed, and the listeners that wait for
    // fewer; and those taken for peers below their floors, not yet closed, which a caller that
    // never reads its last reply may keep open (see PeerLimits::Limits::turnedAway).
    size_t mTurnedAway GUARDED_BY(mLock);
    size_t mDisplaced GUARDED_BY(mLock);
    std::vector<Listener*> mListenersAwaitingTurnedAway GUARDED_BY(mLock);

    LogRateLimit mFullWarnings;
    LogRateLimit mRefusalWarnings;
    // Refused dumps have their own: a flood of them must not hide refused calls, nor these.
    LogRateLimit mDumpRefusalWarnings;
    // And so do refused shell commands.
    LogRateLimit mShellCommandRefusalWarnings;
    LogRateLimit mPeerLimitWarnings;
    LogRateLimit mAcceptWarnings;
    BoundedExecutor mDumps;
    BoundedExecutor mShellCommands;
    UnreadReplies mUnread;
};

}  // namespace android
