#define LOG_TAG "binder"

#include "BinderServer.h"

#include <errno.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <log/log.h>
#include <utils/Timers.h>

#include "AfterFork.h"
#include "DetachedThread.h"
#include "WirePeek.h"

namespace android {

namespace {

// Messages read from one connection before the thread lets the others have their turn.
constexpr int kBurst = 64;
// Ready one-way connections that the reader takes from one wait.
constexpr int kReaderBatch = 64;
// Threads that wait on the one-way set: while one runs calls, the others read. Four, so that a
// flood of many senders finds as many threads reading as it would find on the pool.
constexpr int kReaderThreads = 4;
// And readers that join them only while many connections are ready at once, as under a flood
// of many senders, and leave again when fewer are.
constexpr int kExtraReaders = 2;
// Ready connections in one wait that call a reader from standby: more than a flood of four
// senders brings, so that such a flood takes no more threads from the cores that the pool's
// two-way calls need.
constexpr int kCrowd = 8;
// The number that the readers' wake carries in their set.
constexpr uint64_t kReaderWakeId = 0;
// Set on the one-way readers.
thread_local bool sOnReader = false;
// One-way calls of one object that a thread runs before it hands the rest to the pool.
constexpr size_t kOnewayBatch = 64;
// A peer kept waiting says so at most this often.
constexpr nsecs_t kWarningInterval = 1000000000LL;
// Dumps run on threads of their own, with a few waiting. A process gets one of each, so a
// caller that stalls its dumps holds one thread; so do shell commands, on threads of their own
// (the shares are in PeerLimits.h). Why a refused one was refused, for the log:
const char* refusalOf(BoundedExecutor::Admission admission) {
    switch (admission) {
        case BoundedExecutor::kPeerShareFull: return "the caller's share is taken";
        case BoundedExecutor::kQueueFull: return "every slot is taken";
        default: return "no thread could start";
    }
}

#if defined(__SANITIZE_THREAD__)
#define OXA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OXA_TSAN 1
#endif
#endif

// See Watched::handoff.
#ifdef OXA_TSAN
using HandoffLock = Mutex;
#else
struct CAPABILITY("mutex") HandoffLock {
    void lock() ACQUIRE() {}
    void unlock() RELEASE() {}
    class SCOPED_CAPABILITY Autolock {
    public:
        explicit Autolock(HandoffLock& l) ACQUIRE(l) {}
        ~Autolock() RELEASE() {}
    };
};
#endif

}  // namespace

struct BinderServer::Incoming {
    wire::Header header;
    // Before the data: given back once the data has closed the descriptors.
    DescriptorCharge descriptors;
    Parcel data;
    pid_t pid;
    uid_t uid;
    size_t charge;
};

struct BinderServer::Node {
    Node(const sp<BBinder>& b, const std::string& n) : binder(b), name(n) {}
    const sp<BBinder> binder;
    const std::string name;
    Mutex lock;
    std::deque<std::shared_ptr<Incoming>> oneway GUARDED_BY(lock);
    bool running GUARDED_BY(lock) = false;
};

// What an epoll event points at.
struct BinderServer::Watched {
    enum Kind { kWake, kListener, kConnection, kAcceptTimer, kRecheck };
    explicit Watched(Kind k) : kind(k) {}
    virtual ~Watched() {}
    const Kind kind;
    // Held around each re-arm and taken once by the thread that the event then reaches. The
    // kernel already orders the two (the event cannot come before the re-arm), but
    // ThreadSanitizer does not see that through epoll_ctl(MOD), so under it this makes the
    // hand-over (of the descriptor and of the state beside it) plain. Elsewhere it is nothing:
    // on the round trip it would only make the next thread wait for the re-arm to return.
    HandoffLock handoff;
};

struct BinderServer::Listener : Watched {
    Listener(base::unique_fd&& f, const std::shared_ptr<Node>& n)
        : Watched(kListener), fd(std::move(f)), node(n) {}
    const base::unique_fd fd;
    const std::shared_ptr<Node> node;
};

struct BinderServer::PendingReply {
    wire::Header header = {};
    Parcel reply;
};

struct BinderServer::Connection : Watched {
    Connection(int f, pid_t p, uid_t u, const std::shared_ptr<Node>& n)
        : Watched(kConnection), fd(f), pid(p), uid(u), node(n) {}
    ~Connection() override { afterfork::untrackFd(fd.get()); }
    const base::unique_fd fd;
    const pid_t pid;
    const uid_t uid;
    const std::shared_ptr<Node> node;
    // Only the thread that has the connection touches these: the one-way call that waits for
    // space, and whether it was sent a reply that its caller may not have read yet.
    std::shared_ptr<Incoming> held;
    bool replied = false;
    // Which epoll set watches it (see moveToReader), and whether the last call read from it was
    // a one-way call that its object's queue took.
    WatchedBy watchedBy = kUnwatched;
    // In the one-way set: the number its events carry (set once, by the first thread that
    // moved it there), and which reader has it (ReaderState).
    uint64_t readerId = 0;
    std::atomic<int> readerState{0};
    // Watched one-shot there, as while its sender keeps ahead of the readers (see
    // readOneways); only the reader that has it touches this.
    bool busy = false;
    bool queuedOneway = false;
    // Whether the connection counts against its peer's share and whether it was taken for a
    // peer below its floor (under the server's mLock), and whether it was turned away, either
    // way (see admit; set under mLock, read by the thread that has it).
    bool counted = false;
    bool displaced = false;
    std::atomic<bool> turnedAway{false};
};

namespace {
// Never destroyed: pool threads use it until the process is gone. A forked child gets a
// fresh one (see AfterFork.h).
std::atomic<BinderServer*> sServer{nullptr};
}  // namespace

BinderServer& BinderServer::instance() {
    return *afterfork::oncePerProcess(
            sServer,
            [] {
                afterfork::install();
                return new BinderServer();
            },
            [](BinderServer* unused) { delete unused; });
}

void BinderServer::resetInChild() { sServer.store(new BinderServer()); }

BinderServer::BinderServer()
    : mReady(false),
      mReaderTried(false),
      mReaderStarted(false),
      mReaderIds(0),
      mRunnerQueued(0),
      mRunning(false),
      mStandbyIdle(0),
      mOnewayUsed(0),
      mBufferUsed(0),
      mSpaceResumes(0),
      mTurnedAway(0),
      mDisplaced(0),
      mFullWarnings(kWarningInterval),
      mRefusalWarnings(kWarningInterval),
      mDumpRefusalWarnings(kWarningInterval),
      mShellCommandRefusalWarnings(kWarningInterval),
      mPeerLimitWarnings(kWarningInterval),
      mAcceptWarnings(kWarningInterval),
      mDumps("binder:dump", kDumpLimits),
      mShellCommands("binder:cmd", kShellCommandLimits) {
    // Process-private, with no waiter yet: nothing to fail on.
    sem_init(&mStandbyReady, 0, 0);
}

status_t BinderServer::publish(const std::string& name, base::unique_fd&& listenFd,
                               const sp<BBinder>& binder) {
    Mutex::Autolock lock(mLock);
    if (!mReady.load() && !setUpLocked()) return NO_INIT;
    std::shared_ptr<Node> node;
    for (const std::shared_ptr<Node>& n : mNodes) {
        if (n->binder == binder) node = n;
    }
    if (node == nullptr) {
        node = std::make_shared<Node>(binder, name);
        mNodes.push_back(node);
    }
    afterfork::trackFd(listenFd.get());
    mListeners.push_back(std::make_unique<Listener>(std::move(listenFd), node));
    Listener* listener = mListeners.back().get();
    arm(listener, listener->fd.get(), EPOLLIN, EPOLL_CTL_ADD);
    return NO_ERROR;
}

bool BinderServer::setUpLocked() {
    // Callers hand this process descriptors to write to (a dump's pipe); one whose reader went
    // away must give the writer EPIPE, not kill the whole serving process.
    struct sigaction old;
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_DFL) {
        (void)signal(SIGPIPE, SIG_IGN);
    }
    base::unique_fd epoll(epoll_create1(EPOLL_CLOEXEC));
    // A semaphore: each wake() is taken by one thread.
    base::unique_fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
    base::unique_fd timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    base::unique_fd reader(epoll_create1(EPOLL_CLOEXEC));
    base::unique_fd readerWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll.ok() || !wake.ok() || !timer.ok() || !reader.ok() || !readerWake.ok()) {
        ALOGE("Cannot set up the binder server: %s", strerror(errno));
        return false;
    }
    mWakeEntry = std::make_unique<Watched>(Watched::kWake);
    mAcceptTimerEntry = std::make_unique<Watched>(Watched::kAcceptTimer);
    mRecheckEntry = std::make_unique<Watched>(Watched::kRecheck);
    const int recheck = mUnread.setUp();
    if (recheck < 0) {
        ALOGE("Cannot set up the binder server: %s", strerror(errno));
        return false;
    }
    for (const auto& [fd, entry] : {std::make_pair(wake.get(), mWakeEntry.get()),
                                    std::make_pair(timer.get(), mAcceptTimerEntry.get()),
                                    std::make_pair(recheck, mRecheckEntry.get())}) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.ptr = entry;
        if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
            ALOGE("Cannot set up the binder server: %s", strerror(errno));
            return false;
        }
    }
    afterfork::trackFd(epoll.get());
    afterfork::trackFd(wake.get());
    afterfork::trackFd(timer.get());
    afterfork::trackFd(recheck);
    afterfork::trackFd(reader.get());
    afterfork::trackFd(readerWake.get());
    {
        // Number 0, which no connection there carries.
        struct epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLET;
        if (epoll_ctl(reader.get(), EPOLL_CTL_ADD, readerWake.get(), &ev) != 0) {
            ALOGE("Cannot set up the binder server: %s", strerror(errno));
            return false;
        }
    }
    mReaderWake = std::move(readerWake);
    mReaderEpoll = std::move(reader);
    mEpoll = std::move(epoll);
    mWake = std::move(wake);
    mAcceptTimer = std::move(timer);
    // The limit in force now: a forked child that lowered it gets its own shares.
    mPeers = std::make_unique<PeerLimits>();
    mReady.store(true, std::memory_order_release);
    return true;
}

int BinderServer::epollFd() {
    if (mReady.load(std::memory_order_acquire)) return mEpoll.get();
    Mutex::Autolock lock(mLock);
    if (!mReady.load() && !setUpLocked()) return -1;
    return mEpoll.get();
}

void BinderServer::arm(Watched* watched, int fd, uint32_t events, int op) {
    struct epoll_event ev = {};
    ev.events = events | EPOLLONESHOT;
    ev.data.ptr = watched;
    HandoffLock::Autolock lock(watched->handoff);
    if (epoll_ctl(mEpoll.get(), op, fd, &ev) != 0) {
        ALOGE("Cannot watch descriptor %d: %s", fd, strerror(errno));
    }
}

void BinderServer::watch(Connection* conn, uint32_t events) {
    if (conn->watchedBy == kReaderSet) leaveReader(conn);
    const int op = conn->watchedBy == kUnwatched ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    // Set before the hand-back: from then on the connection may be another thread's.
    conn->watchedBy = kPoolSet;
    arm(conn, conn->fd.get(), events, op);
}

void BinderServer::moveToReader(Connection* conn) {
    if (!startReader()) {
        watch(conn, EPOLLIN);
        return;
    }
    // Unwatched there already: the event that brought it to this thread disarmed it.
    epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, conn->fd.get(), nullptr);
    conn->watchedBy = kReaderSet;
    conn->busy = false;
    conn->readerState.store(kReaderIdle, std::memory_order_release);
    struct epoll_event ev = {};
    // Edge-triggered: each arrival wakes one reader thread, and the one that takes the
    // connection reads it to its end, so the steady path makes no call to watch it again.
    ev.events = EPOLLIN | EPOLLET;
    std::shared_ptr<Connection> held;
    {
        Mutex::Autolock lock(mLock);
        auto entry = mConnections.find(conn);
        if (entry != mConnections.end()) held = entry->second;
    }
    {
        // Known under the lock before it can be reported: a reader finds it by this number.
        // Taken apart from mLock, which admitToSpace holds while it takes one out.
        // The same number each time it comes back, so that a reader that looks at it again
        // late never gives it a stale one (see rewatchInReader).
        Mutex::Autolock lock(mReaderLock);
        if (conn->readerId == 0) conn->readerId = ++mReaderIds;
        ev.data.u64 = conn->readerId;
        mInReader[conn->readerId] = std::move(held);
    }
    if (epoll_ctl(mReaderEpoll.get(), EPOLL_CTL_ADD, conn->fd.get(), &ev) != 0) {
        ALOGE("Cannot watch descriptor %d for one-way calls: %s", conn->fd.get(), strerror(errno));
    }
}

void BinderServer::leaveReader(Connection* conn) {
    epoll_ctl(mReaderEpoll.get(), EPOLL_CTL_DEL, conn->fd.get(), nullptr);
    {
        Mutex::Autolock lock(mReaderLock);
        mInReader.erase(conn->readerId);
    }
    // A reader that found it before it left takes it no more.
    conn->readerState.store(kReaderGone, std::memory_order_release);
    conn->watchedBy = kUnwatched;
}

bool BinderServer::startReader() {
    Mutex::Autolock lock(mLock);
    // Tried once: one thread alone still reads, and runs what it reads, only it reads nothing
    // meanwhile.
    if (mReaderTried) return mReaderStarted;
    mReaderTried = true;
    for (int i = 0; i < kReaderThreads + kExtraReaders; ++i) {
        const bool standby = i >= kReaderThreads;
        if (startDetachedThread("binder:oneway", [this, standby] { readOneways(standby); }) !=
            NO_ERROR) {
            ALOGE("Cannot start one-way reader %d of %d%s", i + 1, kReaderThreads + kExtraReaders,
                  i == 0 ? ": one-way calls stay with the pool" : "");
            break;
        }
        mReaderStarted = true;
    }
    return mReaderStarted;
}

void BinderServer::readOneways(bool standby) {
    sOnReader = true;
    struct epoll_event events[kReaderBatch];
    std::shared_ptr<Connection> ready[kReaderBatch];
    for (bool crowded = false;;) {
        if (standby && !crowded) {
            // Out of the set until many connections are ready at once: a reader that waits
            // there is woken by arrivals on connections that another reader is reading.
            mStandbyIdle.fetch_add(1, std::memory_order_seq_cst);
            while (sem_wait(&mStandbyReady) != 0) {
            }
        }
        const int n = epoll_wait(mReaderEpoll.get(), events, kReaderBatch, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            ALOGE("The one-way reader cannot wait for calls: %s", strerror(errno));
            sleep(1);
            continue;
        }
        // Many ready at once call a reader from standby; one that came stays while its waits
        // find more than one.
        crowded = n >= (standby ? 2 : kCrowd);
        if (n >= kCrowd) callStandby();
        {
            // A connection that left the set after this wait took its event is not found.
            Mutex::Autolock lock(mReaderLock);
            for (int i = 0; i < n; ++i) {
                // Copied: the event is packed, its number not aligned for a reference.
                const uint64_t id = events[i].data.u64;
                auto entry = mInReader.find(id);
                if (entry != mInReader.end()) ready[i] = entry->second;
            }
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 != kReaderWakeId) continue;
            // Handed the queues to run (see runHandedOneways): taken below.
            uint64_t count;
            if (read(mReaderWake.get(), &count, sizeof(count)) < 0 && errno != EAGAIN) {
                ALOGE("Reading the one-way readers' wake: %s", strerror(errno));
            }
        }
        for (int i = 0; i < n; ++i) {
            if (ready[i] != nullptr) readOneways(ready[i].get());
            ready[i].reset();
        }
        runHandedOneways();
    }
}

void BinderServer::callStandby() {
    // One at a time, each claimed before it is woken, so that no two wake the same one.
    size_t idle = mStandbyIdle.load(std::memory_order_seq_cst);
    while (idle > 0) {
        if (mStandbyIdle.compare_exchange_weak(idle, idle - 1, std::memory_order_seq_cst)) {
            sem_post(&mStandbyReady);
            return;
        }
    }
}

void BinderServer::readOneways(Connection* conn) {
    // Taken, or, when the other reader has it, left to it with word that more has come.
    int state = conn->readerState.load(std::memory_order_acquire);
    for (;;) {
        if (state == kReaderGone || state == kReaderMore) return;
        const int next = state == kReaderIdle ? kReaderTaken : kReaderMore;
        if (conn->readerState.compare_exchange_strong(state, next, std::memory_order_acq_rel)) {
            if (next == kReaderMore) return;
            break;
        }
    }
    for (;;) {
        std::shared_ptr<Node> started;
        int read = 0;
        const ReadEnd end = readOneOneways(conn, &started, &read);
        // Run once this wait's connections are read, by whichever reader runs then.
        if (started != nullptr) handToRunner(started);
        // No longer in this set: the thread it went to has it.
        if (end == kLeft) return;
        // Watched again while still taken, so that only the reader that has it ever changes
        // how it is watched: one-shot while more than one call waited each time (so that
        // arrivals during the reading wake no other reader), and edge-triggered alone, with no
        // call to watch it again, while each take finds one. A whole burst read and more
        // there is reported again, behind the others, so that each sender has its turn.
        const bool busy = read > 1 || end == kBurstRead;
        if (busy || conn->busy) {
            conn->busy = busy;
            rewatchInReader(conn, busy);
        }
        state = kReaderTaken;
        if (conn->readerState.compare_exchange_strong(state, kReaderIdle,
                                                      std::memory_order_acq_rel)) {
            return;
        }
        // Another reader saw more come meanwhile: read on.
        conn->readerState.store(kReaderTaken, std::memory_order_relaxed);
    }
}

BinderServer::ReadEnd BinderServer::readOneOneways(Connection* conn, std::shared_ptr<Node>* runNode,
                                                   int* read) {
    for (int i = 0; i < kBurst; ++i) {
        wire::Header next;
        const status_t peeked = wire::peekHeader(conn->fd.get(), &next);
        // Read to its end: the next arrival is reported again.
        if (peeked == WOULD_BLOCK) return kEmpty;
        // Anything but a plain one-way call without descriptors (a two-way call, a dump, a
        // shell command, descriptors to account for, a malformed message, the end of the
        // connection) goes back to the pool, which reads it as it reads any connection.
        const bool plain =
                peeked == NO_ERROR && wire::checkHeader(next, wire::kTransaction) == nullptr &&
                (next.flags & IBinder::FLAG_ONEWAY) != 0 && wire::descriptorsOf(next) == 0 &&
                next.code != IBinder::DUMP_TRANSACTION &&
                next.code != IBinder::SHELL_COMMAND_TRANSACTION;
        if (!plain) {
            watch(conn, EPOLLIN);
            return kLeft;
        }
        std::shared_ptr<Incoming> in = std::make_shared<Incoming>();
        // Closed, or dropped; either way out of this set.
        if (!receiveInto(conn, in.get())) return kLeft;
        // Held back for space: admitToSpace took it out of this set.
        if (!admitToSpace(conn, in)) return kLeft;
        route(conn, in, runNode);
        conn->queuedOneway = false;
        ++*read;
    }
    return kBurstRead;
}

void BinderServer::rewatchInReader(Connection* conn, bool oneShot) {
    // A modification looks at the descriptor again and reports it when it is readable, so
    // nothing that came meanwhile waits for the next arrival.
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLET | (oneShot ? uint32_t(EPOLLONESHOT) : 0u);
    ev.data.u64 = conn->readerId;
    if (epoll_ctl(mReaderEpoll.get(), EPOLL_CTL_MOD, conn->fd.get(), &ev) != 0) {
        ALOGE("Cannot watch descriptor %d for one-way calls: %s", conn->fd.get(), strerror(errno));
    }
}

void BinderServer::handToRunner(const std::shared_ptr<Node>& node) {
    Mutex::Autolock lock(mRunnerLock);
    mRunnerNodes.push_back(node);
    mRunnerQueued.store(mRunnerNodes.size(), std::memory_order_seq_cst);
}

void BinderServer::runHandedOneways() {
    // One reader at a time runs the queues, so the others read on meanwhile, however long a
    // call takes; a quiet event is read and run by the one thread that its arrival woke.
    while (mRunnerQueued.load(std::memory_order_seq_cst) > 0) {
        bool idle = false;
        if (!mRunning.compare_exchange_strong(idle, true, std::memory_order_seq_cst)) return;
        bool handedOn = false;
        for (bool first = true;; first = false) {
            std::shared_ptr<Node> node;
            {
                Mutex::Autolock lock(mRunnerLock);
                if (mRunnerNodes.empty()) break;
                if (!first) {
                    // More than one batch waits, as under a flood: the rest goes to the reader
                    // that wakes next, so the running moves from thread to thread, each
                    // fresh from its wait, as it does on the pool, and this one reads again.
                    handedOn = true;
                    break;
                }
                node = std::move(mRunnerNodes.front());
                mRunnerNodes.pop_front();
                mRunnerQueued.store(mRunnerNodes.size(), std::memory_order_seq_cst);
            }
            runOneway(node);
        }
        // Then looked at again: an object handed over just before this went unseen by the
        // thread that handed it, which found this one running.
        mRunning.store(false, std::memory_order_seq_cst);
        if (handedOn) {
            const uint64_t one = 1;
            if (write(mReaderWake.get(), &one, sizeof(one)) < 0) {
                ALOGE("Waking a one-way reader: %s", strerror(errno));
                continue;
            }
            return;
        }
    }
}

void BinderServer::serveOne(const std::function<void()>& taken) {
    const int epoll = epollFd();
    struct epoll_event ev;
    int n = -1;
    if (epoll >= 0) {
        do {
            n = epoll_wait(epoll, &ev, 1, -1);
        } while (n < 0 && errno == EINTR);
        if (n < 0) ALOGE("A binder thread cannot wait for work: %s", strerror(errno));
    }
    taken();
    if (n != 1) {
        // Nothing can be served; do not spin.
        sleep(1);
        return;
    }
    Watched* watched = static_cast<Watched*>(ev.data.ptr);
    { HandoffLock::Autolock handedOver(watched->handoff); }
    switch (watched->kind) {
        case Watched::kWake: takeWake(); break;
        case Watched::kListener: acceptOn(*static_cast<Listener*>(watched)); break;
        case Watched::kConnection: serveConnection(static_cast<Connection*>(watched)); break;
        case Watched::kAcceptTimer: resumeAccepting(); break;
        case Watched::kRecheck: recheckUnread(); break;
    }
}

void BinderServer::wake(const std::shared_ptr<Node>& node) {
    {
        Mutex::Autolock lock(mLock);
        mReadyNodes.push_back(node);
    }
    const uint64_t one = 1;
    if (write(mWake.get(), &one, sizeof(one)) < 0) {
        ALOGE("Waking the binder threads: %s", strerror(errno));
    }
}

void BinderServer::takeWake() {
    uint64_t count;
    std::shared_ptr<Node> node;
    if (read(mWake.get(), &count, sizeof(count)) == sizeof(count)) {
        Mutex::Autolock lock(mLock);
        if (!mReadyNodes.empty()) {
            node = mReadyNodes.front();
            mReadyNodes.pop_front();
        }
    }
    // Whatever else is ready goes to the next free thread meanwhile.
    arm(mWakeEntry.get(), mWake.get(), EPOLLIN, EPOLL_CTL_MOD);
    if (node != nullptr) runOneway(node);
}

void BinderServer::acceptOn(Listener& listener) {
    for (;;) {
        {
            // Enough connections turned away are still open: the next wait in the queue until
            // one closes, which they all do once they have served what they had.
            Mutex::Autolock lock(mLock);
            if (mTurnedAway >= mPeers->limits().turnedAway) {
                mListenersAwaitingTurnedAway.push_back(&listener);
                return;
            }
        }
        base::unique_fd fd(
                accept4(listener.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.ok()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EMFILE || errno == ENFILE) {
                // The pending connection would report readiness forever: not watched for now.
                pauseAccepting(listener, errno);
                return;
            }
            ALOGE("Accepting a connection to '%s': %s", listener.node->name.c_str(),
                  strerror(errno));
            break;
        }
        struct ucred cred = {};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            ALOGE("Reading the credentials of a caller of '%s': %s", listener.node->name.c_str(),
                  strerror(errno));
            continue;
        }
        Connection* conn = admit(listener, std::move(fd), cred);
        if (conn != nullptr) watch(conn, EPOLLIN);
    }
    arm(&listener, listener.fd.get(), EPOLLIN, EPOLL_CTL_MOD);
}

namespace {

// A caller that hung up before it was accepted, having sent nothing, needs no serving. Such
// connections (a flood of connects and closes) are closed uncounted, so they cannot fill their
// uid's share of connections and keep its other processes out.
bool goneUnheard(int fd) {
    struct pollfd p = {fd, POLLRDHUP, 0};
    int queued = 0;
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0 &&
           ioctl(fd, FIONREAD, &queued) == 0 && queued == 0;
}

}  // namespace

BinderServer::Connection* BinderServer::admit(const Listener& listener, base::unique_fd fd,
                                              const struct ucred& cred) {
    if (goneUnheard(fd.get())) return nullptr;
    UnreadReplies::sizeSendBuffer(fd.get());
    // Counted and made known in one step, so that a connection that counts is always one that
    // a newcomer can find to take the place of.
    PeerLimits::Peer displaced = {};
    PeerLimits::Admission admission;
    std::shared_ptr<Connection> conn;
    {
        Mutex::Autolock lock(mLock);
        const bool roomToDisplace = mDisplaced < mPeers->limits().turnedAway;
        admission = mPeers->addConnection(cred.pid, cred.uid, roomToDisplace, &displaced);
        afterfork::trackFd(fd.get());
        conn = std::make_shared<Connection>(fd.release(), cred.pid, cred.uid, listener.node);
        conn->counted = admission != PeerLimits::kRefused;
        if (!conn->counted) {
            conn->turnedAway = true;
            ++mTurnedAway;
            turnAwayLocked(conn.get());
        }
        mConnections[conn.get()] = conn;
        if (admission == PeerLimits::kAdmittedInPlace) {
            for (const auto& [held, entry] : mConnections) {
                if (held->counted && held->pid == displaced.pid && held->uid == displaced.uid) {
                    // Its count went to the newcomer already.
                    held->counted = false;
                    held->displaced = true;
                    held->turnedAway = true;
                    ++mDisplaced;
                    turnAwayLocked(held);
                    break;
                }
            }
        }
    }
    size_t suppressed;
    if (admission != PeerLimits::kAdmitted && mPeerLimitWarnings.allow(&suppressed)) {
        const PeerLimits::Limits& limits = mPeers->limits();
        if (admission == PeerLimits::kAdmittedInPlace) {
            ALOGW("Turning away a connection of pid %d (uid %d) to '%s' for a new one of pid %d "
                  "(uid %d), which holds less than its floor (%zu a uid, %zu a pid) (%zu more "
                  "turned away or held back since the last warning)",
                  int(displaced.pid), int(displaced.uid), listener.node->name.c_str(),
                  int(cred.pid), int(cred.uid), limits.uidFloor, limits.pidFloor, suppressed);
        } else {
            ALOGW("Turning away a new connection of pid %d (uid %d) to '%s': a pid may hold %zu "
                  "connections, a uid %zu, all peers %zu (%zu more turned away or held back "
                  "since the last warning)",
                  int(cred.pid), int(cred.uid), listener.node->name.c_str(),
                  limits.connectionsPerPid, limits.connectionsPerUid, limits.connections,
                  suppressed);
        }
    }
    return conn.get();
}

void BinderServer::turnAwayLocked(Connection* conn) {
    // Shut for reading only: the client's next send fails at once, so it knows that this call
    // did not go and reconnects (see BpBinder), while what it sent before stays queued here and
    // is read and served as on any connection, and a reply under way still goes out. Once that
    // is done the read finds the end and the connection closes. Closing it at once instead
    // would drop what it had sent, unseen by its client.
    if (shutdown(conn->fd.get(), SHUT_RD) != 0) {
        ALOGE("Turning away the connection of pid %d: %s", int(conn->pid), strerror(errno));
    }
}

void BinderServer::pauseAccepting(Listener& listener, int err) {
    size_t suppressed;
    if (mAcceptWarnings.allow(&suppressed)) {
        ALOGE("Accepting a connection to '%s': %s; trying again shortly (%zu more since the "
              "last warning)",
              listener.node->name.c_str(), strerror(err), suppressed);
    }
    {
        Mutex::Autolock lock(mLock);
        mPausedListeners.push_back(&listener);
    }
    // Set after the listener is on the list: the timer's event finds it there.
    struct itimerspec once = {};
    once.it_value.tv_nsec = peerlimits::kAcceptRetryNs;
    if (timerfd_settime(mAcceptTimer.get(), 0, &once, nullptr) != 0) {
        ALOGE("Cannot time the next accept: %s", strerror(errno));
    }
}

void BinderServer::resumeAccepting() {
    // Read before the list is taken: a listener paused after this sets the timer again.
    uint64_t expirations;
    if (read(mAcceptTimer.get(), &expirations, sizeof(expirations)) < 0 && errno != EAGAIN) {
        ALOGE("Reading the accept timer: %s", strerror(errno));
    }
    std::vector<Listener*> paused;
    {
        Mutex::Autolock lock(mLock);
        paused.swap(mPausedListeners);
    }
    for (Listener* l : paused) arm(l, l->fd.get(), EPOLLIN, EPOLL_CTL_MOD);
    arm(mAcceptTimerEntry.get(), mAcceptTimer.get(), EPOLLIN, EPOLL_CTL_MOD);
}

void BinderServer::serveConnection(Connection* conn) {
    // Copied: once the connection is watched again, another thread may have it, or close it.
    std::shared_ptr<Node> runNode;
    bool more = true;
    for (int i = 0; i < kBurst && more; ++i) {
        more = !parkWhileReplyUnread(conn) && readOneMessage(conn, &runNode);
        // Not this thread's any more (another's, or closed): not to be touched.
        if (!more) break;
        // A connection that carries one-way calls is read on by the one-way reader, so that a
        // flood of them never holds the pool threads that answer two-way calls. One whose
        // caller has a reply to read stays here until it has.
        const bool queuedOneway = conn->queuedOneway;
        conn->queuedOneway = false;
        if (queuedOneway && !conn->replied) {
            moveToReader(conn);
            more = false;
        }
    }
    // Still readable after a whole burst: watched again, behind the others.
    if (more) watch(conn, EPOLLIN);
    if (runNode != nullptr) runOneway(runNode);
}

bool BinderServer::readOneMessage(Connection* conn, std::shared_ptr<Node>* runNode) {
    bool more = false;
    const std::shared_ptr<Incoming> in = receiveMessage(conn, &more);
    if (in == nullptr) return more;
    if (!admitToSpace(conn, in)) return false;
    return route(conn, in, runNode);
}

std::shared_ptr<BinderServer::Incoming> BinderServer::receiveMessage(Connection* conn, bool* more) {
    // A one-way call that found no space before is the connection's next message.
    std::shared_ptr<Incoming> in = std::move(conn->held);
    if (in != nullptr) return in;
    in = std::make_shared<Incoming>();
    if (!makeRoomToReceive(conn, &in->descriptors, more)) return nullptr;
    *more = false;
    if (!receiveInto(conn, in.get())) return nullptr;
    return in;
}

bool BinderServer::receiveInto(Connection* conn, Incoming* in) {
    const int fd = conn->fd.get();
    const char* why = nullptr;
    const status_t err = wire::receive(fd, wire::kTransaction, &in->header, &in->data, &why, false,
                                       in->descriptors.count());
    if (err == WOULD_BLOCK) {
        // Only the pool's read gets here; the reader's connection stays watched.
        if (conn->watchedBy != kReaderSet) watch(conn, EPOLLIN);
        return false;
    }
    if (err == DEAD_OBJECT) {
        closeConnection(conn);
        return false;
    }
    if (err != NO_ERROR) {
        drop(conn, why != nullptr ? why : "unreadable message");
        return false;
    }
    in->descriptors.keep(in->header.objectCount);
    if (in->header.objectCount > 0 && !wire::codeTakesDescriptors(in->header.code)) {
        drop(conn, "descriptors in a call that takes none");
        return false;
    }
    in->pid = conn->pid;
    in->uid = conn->uid;
    in->charge = wire::chargeFor(in->header);
    return true;
}

bool BinderServer::admitToSpace(Connection* conn, const std::shared_ptr<Incoming>& in) {
    const wire::Header& header = in->header;
    const bool oneway = (header.flags & IBinder::FLAG_ONEWAY) != 0;
    const size_t charge = in->charge;
    // Once held back, the connection may be another thread's at once: say who it was from
    // these copies (the node lives as long as the server).
    const pid_t pid = conn->pid;
    const Node* const node = conn->node.get();
    bool fits;
    size_t used;
    {
        Mutex::Autolock lock(mLock);
        fits = mBufferUsed + charge <= wire::kMaxTransactionSize &&
               (!oneway || mOnewayUsed + charge <= peerlimits::kOnewaySpace);
        if (fits) {
            mBufferUsed += charge;
            if (oneway) mOnewayUsed += charge;
        } else if (oneway) {
            // Kept, and the connection left unwatched: what follows stays in the socket, which
            // fills, so the sender's next call fails at once.
            if (conn->watchedBy == kReaderSet) leaveReader(conn);
            conn->held = in;
            mWaitingForSpace.push_back(conn);
        }
        used = mOnewayUsed;
    }
    if (fits) return true;
    size_t suppressed;
    if (oneway) {
        if (mFullWarnings.allow(&suppressed)) {
            ALOGW("One-way space full (%zu of %zu bytes): holding back the calls of pid %d to "
                  "'%s' (%zu more held back since the last warning)",
                  used, peerlimits::kOnewaySpace, int(pid), node->name.c_str(), suppressed);
        }
        return false;
    }
    // Only a two-way call gets here: a one-way one stayed in its socket.
    if (mRefusalWarnings.allow(&suppressed)) {
        ALOGW("Refusing a two-way call of %u bytes from pid %d to '%s': transaction space "
              "full (%zu more refused since the last warning)",
              header.dataSize, pid, node->name.c_str(), suppressed);
    }
    refuse(conn);
    return false;
}

bool BinderServer::route(Connection* conn, const std::shared_ptr<Incoming>& in,
                         std::shared_ptr<Node>* runNode) {
    if (in->header.code == IBinder::DUMP_TRANSACTION) {
        return dispatchApart(conn, in, &mDumps, &mDumpRefusalWarnings, "dump");
    }
    if (in->header.code == IBinder::SHELL_COMMAND_TRANSACTION) {
        return dispatchApart(conn, in, &mShellCommands, &mShellCommandRefusalWarnings,
                             "shell command");
    }
    if ((in->header.flags & IBinder::FLAG_ONEWAY) != 0) {
        Node& target = *conn->node;
        Mutex::Autolock lock(target.lock);
        target.oneway.push_back(in);
        conn->queuedOneway = true;
        if (!target.running) {
            target.running = true;
            *runNode = conn->node;
        }
        return true;
    }
    // One call at a time per connection: it is watched again once the reply is out.
    runTwoway(conn, in);
    return false;
}

bool BinderServer::makeRoomToReceive(Connection* conn, DescriptorCharge* charge, bool* more) {
    PeerLimits* const peers = mPeers.get();
    const int fd = conn->fd.get();
    const pid_t pid = conn->pid;
    const uid_t uid = conn->uid;
    // Looked at first, always: room taken for the most that any message may bring would be
    // room that other peers' calls, refused meanwhile, could not have.
    wire::Header next;
    const status_t peeked = wire::peekHeader(fd, &next);
    if (peeked == WOULD_BLOCK) {
        watch(conn, EPOLLIN);
        *more = false;
        return false;
    }
    // No full or no sound header: the receive, with no room for descriptors, says what it is.
    if (peeked != NO_ERROR || wire::checkHeader(next, wire::kTransaction) != nullptr) return true;
    const size_t needed = wire::descriptorsOf(next);
    const bool oneway = (next.flags & IBinder::FLAG_ONEWAY) != 0;
    if (needed > peers->limits().descriptorsPerPid && oneway) {
        // It could never be taken: held back, it would stop the connection for good.
        drop(conn, "more descriptors than a peer may hold");
        *more = false;
        return false;
    }
    // A one-way message waits in its socket until a call gives descriptors back; from the
    // moment the waiter is in, the connection may be another thread's.
    std::function<void()> waiter;
    if (oneway) waiter = [this, conn] { watch(conn, EPOLLIN); };
    const std::string& name = conn->node->name;
    if (needed <= peers->limits().descriptorsPerPid &&
        charge->take(peers, pid, uid, needed, std::move(waiter))) {
        return true;
    }
    size_t suppressed;
    if (mPeerLimitWarnings.allow(&suppressed)) {
        ALOGW("%s a %s call of pid %d (uid %d) to '%s' with %zu descriptors: the peer holds "
              "all the descriptors it may (%zu more closed or held back since the last warning)",
              oneway ? "Holding back" : "Refusing", oneway ? "one-way" : "two-way", int(pid),
              int(uid), name.c_str(), needed, suppressed);
    }
    if (oneway) {
        *more = false;
        return false;
    }
    // Taken out with its descriptors left to the kernel, which closes them.
    wire::discardMessage(fd);
    refuse(conn);
    *more = false;
    return false;
}

void BinderServer::refuse(Connection* conn) {
    wire::Header reply = {};
    reply.type = wire::kReply;
    reply.status = FAILED_TRANSACTION;
    Parcel empty;
    if (wire::send(conn->fd.get(), reply, empty, 0) != NO_ERROR) {
        drop(conn, "cannot send the refusal");
        return;
    }
    // As after any reply: the next call is read once it comes and the refusal has been read.
    conn->replied = true;
    watch(conn, EPOLLIN);
}

bool BinderServer::dispatchApart(Connection* conn, const std::shared_ptr<Incoming>& in,
                                 BoundedExecutor* executor, LogRateLimit* refusals,
                                 const char* what) {
    const bool oneway = (in->header.flags & IBinder::FLAG_ONEWAY) != 0;
    // The executor bounds what waiting work holds; it takes nothing of the shared space.
    release(in->charge, oneway);
    in->charge = 0;
    // Counted against the process that sent it, one-way too, where the object sees no pid.
    const BoundedExecutor::Peer peer = {in->pid, in->uid};
    BoundedExecutor::Admission admission;
    if (oneway) {
        std::shared_ptr<Node> node = conn->node;
        admission = executor->tryQueue(peer, [this, node, in] {
            execute(*node, *in, nullptr);
            in->data.freeData();
        });
    } else {
        // The connection stays with the call until its reply is out.
        admission = executor->tryQueue(peer, [this, conn, in] { runTwoway(conn, in); });
    }
    if (admission != BoundedExecutor::kQueued) {
        size_t suppressed;
        if (refusals->allow(&suppressed)) {
            ALOGW("Refusing a %s from pid %d (uid %d) to '%s': %s (%zu more refused since the "
                  "last warning)",
                  what, int(conn->pid), int(conn->uid), conn->node->name.c_str(),
                  refusalOf(admission), suppressed);
        }
        // A one-way call needs no answer: its connection is read on.
        if (oneway) return true;
        refuse(conn);
        return false;
    }
    return oneway;
}

void BinderServer::drop(Connection* conn, const char* why) {
    ALOGE("Dropping the connection of pid %d to '%s': %s", int(conn->pid), conn->node->name.c_str(),
          why);
    closeConnection(conn);
}

void BinderServer::closeConnection(Connection* conn) {
    if (conn->watchedBy == kReaderSet) {
        leaveReader(conn);
    } else {
        epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, conn->fd.get(), nullptr);
    }
    std::shared_ptr<Connection> last;
    std::vector<Listener*> awaiting;
    {
        Mutex::Autolock lock(mLock);
        auto entry = mConnections.find(conn);
        if (entry != mConnections.end()) {
            last = std::move(entry->second);
            mConnections.erase(entry);
            if (conn->counted) mPeers->removeConnection(conn->pid, conn->uid);
            if (conn->displaced) {
                --mDisplaced;
            } else if (conn->turnedAway.load() && --mTurnedAway < mPeers->limits().turnedAway) {
                awaiting.swap(mListenersAwaitingTurnedAway);
            }
        }
    }
    for (Listener* l : awaiting) arm(l, l->fd.get(), EPOLLIN, EPOLL_CTL_MOD);
}

void BinderServer::sendReply(Connection* conn, std::unique_ptr<PendingReply> reply) {
    // Never waits, and never needs to: a connection's next call is read only once its caller
    // has read the reply before (parkWhileReplyUnread), and its socket holds one reply (a larger
    // one travels in a file). Only a turned-away connection, read to its end whether its caller
    // reads or not, can find its socket full; kept open for a caller that does not read, it
    // would hold its descriptor for good.
    const status_t sent = wire::send(conn->fd.get(), reply->header, reply->reply, 0);
    if (sent == WOULD_BLOCK) {
        drop(conn, conn->turnedAway.load() ? "turned away, and its caller does not read its replies"
                                           : "no room in its socket for one reply");
        return;
    }
    if (sent != NO_ERROR) {
        if (sent != DEAD_OBJECT) {
            ALOGE("Cannot send the reply of '%s' to pid %d: %d", conn->node->name.c_str(),
                  int(conn->pid), sent);
        }
        closeConnection(conn);
        return;
    }
    conn->replied = true;
    watch(conn, EPOLLIN);
}

void BinderServer::runOneway(const std::shared_ptr<Node>& node) {
    // The calls are taken out as many at a time as are there, under one lock, which the
    // threads that queue them take too; and their space is given back once for them all.
    std::shared_ptr<Incoming> taken[kOnewayBatch];
    for (size_t budget = kOnewayBatch; budget > 0;) {
        size_t count = 0;
        {
            Mutex::Autolock lock(node->lock);
            if (node->oneway.empty()) {
                node->running = false;
                return;
            }
            while (count < budget && !node->oneway.empty()) {
                taken[count++] = std::move(node->oneway.front());
                node->oneway.pop_front();
            }
        }
        size_t charge = 0;
        for (size_t i = 0; i < count; ++i) {
            execute(*node, *taken[i], nullptr);
            // The call is over: the descriptors it brought are closed at once.
            taken[i]->data.freeData();
            charge += taken[i]->charge;
            taken[i].reset();
        }
        release(charge, true);
        budget -= count;
    }
    {
        Mutex::Autolock lock(node->lock);
        if (node->oneway.empty()) {
            node->running = false;
            return;
        }
    }
    // Still running: the next free thread goes on with the rest, in order (from a one-way
    // reader, the reader that runs the queues next, after the other objects that wait).
    if (sOnReader) {
        handToRunner(node);
    } else {
        wake(node);
    }
}

void BinderServer::runTwoway(Connection* conn, const std::shared_ptr<Incoming>& in) {
    std::unique_ptr<PendingReply> out(new PendingReply());
    status_t status = execute(*conn->node, *in, &out->reply);
    in->data.freeData();
    release(in->charge, false);
    if (status == NO_ERROR &&
        !wire::fitsMessage(out->reply.dataSize(), out->reply.ipcObjectsCount())) {
        ALOGE("The reply of '%s' (%zu bytes, %zu descriptors) is too large",
              conn->node->name.c_str(), out->reply.dataSize(), out->reply.ipcObjectsCount());
        status = FAILED_TRANSACTION;
    }
    // As on the platform, a failed call sends its status alone.
    if (status != NO_ERROR) out->reply.freeData();
    out->header.type = wire::kReply;
    out->header.status = status;
    sendReply(conn, std::move(out));
}

status_t BinderServer::execute(const Node& node, Incoming& in, Parcel* reply) {
    IPCThreadState* ipc = IPCThreadState::self();
    const pid_t savedPid = ipc->mCallingPid;
    const int64_t savedUid = ipc->mCallingUid;
    const int32_t savedPolicy = ipc->mStrictModePolicy;
    const bool oneway = (in.header.flags & IBinder::FLAG_ONEWAY) != 0;
    ipc->mCallingPid = oneway ? 0 : in.pid;
    ipc->mCallingUid = in.uid;
    const status_t status = node.binder->transact(in.header.code, in.data, oneway ? nullptr : reply,
                                                  in.header.flags);
    ipc->mCallingPid = savedPid;
    ipc->mCallingUid = savedUid;
    ipc->mStrictModePolicy = savedPolicy;
    return status;
}

void BinderServer::release(size_t charge, bool oneway) {
    std::vector<Connection*> resume;
    {
        Mutex::Autolock lock(mLock);
        mBufferUsed -= charge;
        if (oneway) mOnewayUsed -= charge;
        // Not at every release: the held-back connections are watched again only once the
        // queue has drained to half the space, so each of them then has room for many calls.
        if (!mWaitingForSpace.empty() && mOnewayUsed <= peerlimits::kOnewaySpace / 2) {
            resume.swap(mWaitingForSpace);
            ++mSpaceResumes;
        }
    }
    for (Connection* conn : resume) resumeHeld(conn);
}

void BinderServer::resumeHeld(Connection* conn) {
    // On a one-way reader (the one that runs the queues), the call that did not fit is taken
    // in here and the connection goes back to the one-way set, so that under a flood the held
    // connections come back to the readers, never to the pool that answers two-way calls.
    if (sOnReader && !conn->replied) {
        std::shared_ptr<Incoming> in = std::move(conn->held);
        // Still no room: held back again.
        if (in != nullptr && !admitToSpace(conn, in)) return;
        std::shared_ptr<Node> runNode;
        if (in != nullptr && !route(conn, in, &runNode)) {
            // Taken by a call (a one-way one never is) or dropped: not this thread's any more.
            if (runNode != nullptr) handToRunner(runNode);
            return;
        }
        conn->queuedOneway = false;
        // What came meanwhile is reported as soon as it is in the set; this reader runs the
        // queue it started once it is done with the queue it runs.
        moveToReader(conn);
        if (runNode != nullptr) handToRunner(runNode);
        return;
    }
    // Elsewhere it holds the call that did not fit, read already: its socket may stay empty, as
    // when that call was its sender's last, and would never be reported readable. So it is
    // watched for room too, which a connection that carries one-way calls has, and a thread
    // takes it at once.
    watch(conn, EPOLLIN | EPOLLOUT);
}

BinderServer::Connections BinderServer::connections() {
    Mutex::Autolock lock(mLock);
    return {mReady.load() ? mPeers->connectionsHeld() : 0, mTurnedAway + mDisplaced};
}

BinderServer::SpaceWaits BinderServer::spaceWaits() {
    Mutex::Autolock lock(mLock);
    return {mWaitingForSpace.size(), mSpaceResumes};
}

bool BinderServer::parkWhileReplyUnread(Connection* conn) {
    if (!conn->replied) return false;
    // A turned-away connection takes no more calls than it has: it is read to its end, so that
    // it closes, whether its caller reads its replies or not.
    if (conn->turnedAway.load()) {
        conn->replied = false;
        return false;
    }
    if (!UnreadReplies::unread(conn->fd.get())) {
        conn->replied = false;
        return false;
    }
    mUnread.park(conn->fd.get(), [this, conn] { watch(conn, EPOLLIN); });
    return true;
}

void BinderServer::recheckUnread() {
    mUnread.recheck();
    arm(mRecheckEntry.get(), mUnread.timerFd(), EPOLLIN, EPOLL_CTL_MOD);
}

}  // namespace android
