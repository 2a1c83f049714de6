#define LOG_TAG "binder"

#include "BinderServer.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <log/log.h>
#include <utils/Timers.h>

#include "AfterFork.h"
#include "ThreadPool.h"

namespace android {

namespace {

constexpr uint64_t kWakeId = 0;
// A client that does not take its reply within this time loses the connection.
constexpr int kReplyTimeoutMs = 5000;
// Messages read from one connection before the looper turns to the others.
constexpr int kBurst = 64;
// A server kept full says so at most this often.
constexpr nsecs_t kFullWarningInterval = 1000000000LL;
// Dumps run on at most this many threads of their own, with at most this many waiting.
constexpr size_t kDumpThreads = 2;
constexpr size_t kDumpsWaiting = 8;

}  // namespace

struct BinderServer::Incoming {
    wire::Header header;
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

struct BinderServer::PendingReply {
    wire::Header header = {};
    Parcel reply;
};

struct BinderServer::HandBack {
    std::shared_ptr<Connection> conn;
    bool close;
    std::unique_ptr<PendingReply> pending;
};

struct BinderServer::Connection {
    Connection(uint64_t i, int f, pid_t p, uid_t u, const std::shared_ptr<Node>& n)
        : id(i), fd(f), pid(p), uid(u), node(n) {}
    ~Connection() {
        afterfork::untrackFd(fd);
        close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    const uint64_t id;
    const int fd;
    const pid_t pid;
    const uid_t uid;
    const std::shared_ptr<Node> node;
    // Looper thread only: the reply that waits for room, and until when it may wait.
    std::unique_ptr<PendingReply> pending;
    nsecs_t replyDeadline = 0;
};

namespace {
// Never destroyed: the looper and pool threads use it until the process is gone. A forked
// child gets a fresh one (see AfterFork.h).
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
    : mStarted(false),
      mEpollFd(-1),
      mWakeFd(-1),
      mOnewayUsed(0),
      mBufferUsed(0),
      mSpaceWanted(false),
      mSpaceFreed(false),
      mEpoll(-1),
      mWake(-1),
      mNextId(kWakeId + 1),
      mAcceptPaused(false),
      mLastFullWarning(0),
      mRefusalWarnings(kFullWarningInterval),
      mDumps("binder:dump", kDumpThreads, kDumpsWaiting) {}

status_t BinderServer::publish(const std::string& name, int listenFd, const sp<BBinder>& binder) {
    Mutex::Autolock lock(mLock);
    if (!mStarted && !startLocked()) return NO_INIT;
    std::shared_ptr<Node> node;
    for (const std::shared_ptr<Node>& n : mNodes) {
        if (n->binder == binder) node = n;
    }
    if (node == nullptr) {
        node = std::make_shared<Node>(binder, name);
        mNodes.push_back(node);
    }
    afterfork::trackFd(listenFd);
    mNewListeners.emplace_back(listenFd, node);
    const uint64_t one = 1;
    if (write(mWakeFd, &one, sizeof(one)) < 0) ALOGE("Waking the looper: %s", strerror(errno));
    return NO_ERROR;
}

bool BinderServer::startLocked() {
    // Callers hand this process descriptors to write to (a dump's pipe); one whose reader went
    // away must give the writer EPIPE, not kill the whole serving process.
    struct sigaction old;
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_DFL) {
        signal(SIGPIPE, SIG_IGN);
    }
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    if (epollFd < 0 || wakeFd < 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
        ALOGE("Cannot set up the binder looper: %s", strerror(errno));
        if (epollFd >= 0) close(epollFd);
        if (wakeFd >= 0) close(wakeFd);
        return false;
    }
    mEpollFd = epollFd;
    mWakeFd = wakeFd;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, &BinderServer::loopEntry, this);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        ALOGE("Cannot start the binder looper: %s", strerror(err));
        close(epollFd);
        close(wakeFd);
        mEpollFd = -1;
        mWakeFd = -1;
        return false;
    }
    afterfork::trackFd(epollFd);
    afterfork::trackFd(wakeFd);
    mStarted = true;
    return true;
}

void* BinderServer::loopEntry(void* self) {
    pthread_setname_np(pthread_self(), "binder:looper");
    static_cast<BinderServer*>(self)->loop();
    return nullptr;
}

void BinderServer::loop() {
    {
        Mutex::Autolock lock(mLock);
        mEpoll = mEpollFd;
        mWake = mWakeFd;
    }
    struct epoll_event events[64];
    for (;;) {
        const int n = epoll_wait(mEpoll, events, 64, expireReplies());
        if (n < 0) {
            if (errno == EINTR) continue;
            ALOGE("The binder looper stops: epoll_wait: %s", strerror(errno));
            return;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kWakeId) {
                uint64_t count;
                while (read(mWake, &count, sizeof(count)) > 0) {
                }
                takeHandovers();
                continue;
            }
            auto listener = mListeners.find(id);
            if (listener != mListeners.end()) {
                acceptOn(listener->second);
                continue;
            }
            auto conn = mConnections.find(id);
            if (conn != mConnections.end()) {
                // A copy: reading may close the connection and erase the entry.
                const std::shared_ptr<Connection> keep = conn->second;
                if (keep->pending != nullptr) {
                    flushReply(keep);
                } else {
                    readFrom(keep);
                }
            }
        }
    }
}

void BinderServer::watch(uint64_t id, int fd, uint32_t events) {
    control(EPOLL_CTL_ADD, id, fd, events);
}

void BinderServer::rewatch(uint64_t id, int fd, uint32_t events) {
    control(EPOLL_CTL_MOD, id, fd, events);
}

void BinderServer::control(int op, uint64_t id, int fd, uint32_t events) {
    struct epoll_event ev = {};
    ev.events = events;
    ev.data.u64 = id;
    if (epoll_ctl(mEpoll, op, fd, &ev) != 0) {
        ALOGE("Cannot watch descriptor %d: %s", fd, strerror(errno));
    }
}

void BinderServer::unwatch(int fd) { epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, nullptr); }

void BinderServer::takeHandovers() {
    std::vector<std::pair<int, std::shared_ptr<Node>>> listeners;
    std::vector<HandBack> handedBack;
    bool spaceFreed;
    {
        Mutex::Autolock lock(mLock);
        listeners.swap(mNewListeners);
        handedBack.swap(mHandedBack);
        spaceFreed = mSpaceFreed;
        mSpaceFreed = false;
        if (spaceFreed) mSpaceWanted = false;
    }
    for (auto& entry : listeners) {
        const uint64_t id = mNextId++;
        mListeners[id] = Listener{entry.first, entry.second};
        watch(id, entry.first, EPOLLIN);
    }
    for (HandBack& entry : handedBack) {
        const std::shared_ptr<Connection>& conn = entry.conn;
        if (entry.close || mConnections.count(conn->id) == 0) {
            closeConnection(conn);
        } else if (entry.pending != nullptr) {
            conn->pending = std::move(entry.pending);
            conn->replyDeadline = systemTime() + ms2ns(kReplyTimeoutMs);
            mReplying.push_back(conn);
            watch(conn->id, conn->fd, EPOLLOUT);
        } else {
            watch(conn->id, conn->fd, EPOLLIN);
        }
    }
    if (spaceFreed) {
        // Each one looks at its next message again; what still does not fit waits again.
        std::deque<std::shared_ptr<Connection>> waiting;
        waiting.swap(mWaitingForSpace);
        for (const std::shared_ptr<Connection>& conn : waiting) {
            if (mConnections.count(conn->id)) watch(conn->id, conn->fd, EPOLLIN);
        }
    }
}

void BinderServer::acceptOn(Listener& listener) {
    for (;;) {
        const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            ALOGE("Accepting a connection to '%s': %s", listener.node->name.c_str(),
                  strerror(errno));
            if (errno == EMFILE || errno == ENFILE) {
                // The pending connection would report readiness forever; wait for a close.
                for (auto& entry : mListeners) unwatch(entry.second.fd);
                mAcceptPaused = true;
            }
            return;
        }
        struct ucred cred = {};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            ALOGE("Reading the credentials of a caller of '%s': %s", listener.node->name.c_str(),
                  strerror(errno));
            close(fd);
            continue;
        }
        afterfork::trackFd(fd);
        const uint64_t connId = mNextId++;
        mConnections[connId] =
                std::make_shared<Connection>(connId, fd, cred.pid, cred.uid, listener.node);
        watch(connId, fd, EPOLLIN);
    }
}

void BinderServer::flushReply(const std::shared_ptr<Connection>& conn) {
    const status_t sent = wire::send(conn->fd, conn->pending->header, conn->pending->reply, 0);
    if (sent == WOULD_BLOCK) return;
    conn->pending.reset();
    mReplying.erase(std::remove(mReplying.begin(), mReplying.end(), conn), mReplying.end());
    if (sent != NO_ERROR) {
        if (sent != DEAD_OBJECT) {
            ALOGE("Cannot send the reply of '%s' to pid %d: %d", conn->node->name.c_str(),
                  int(conn->pid), sent);
        }
        closeConnection(conn);
        return;
    }
    rewatch(conn->id, conn->fd, EPOLLIN);
}

int BinderServer::expireReplies() {
    if (mReplying.empty()) return -1;
    const nsecs_t now = systemTime();
    nsecs_t next = -1;
    // A copy: dropping a connection takes it out of mReplying.
    const std::vector<std::shared_ptr<Connection>> replying = mReplying;
    for (const std::shared_ptr<Connection>& conn : replying) {
        if (conn->replyDeadline <= now) {
            drop(conn, "the caller does not take its reply");
        } else if (next < 0 || conn->replyDeadline < next) {
            next = conn->replyDeadline;
        }
    }
    return next < 0 ? -1 : int((next - now + 999999) / 1000000);
}

void BinderServer::readFrom(const std::shared_ptr<Connection>& conn) {
    for (int i = 0; i < kBurst; ++i) {
        if (!readOneMessage(conn)) return;
    }
}

bool BinderServer::readOneMessage(const std::shared_ptr<Connection>& conn) {
    wire::Header header;
    switch (wire::peek(conn->fd, &header)) {
        case wire::Peek::kNothing: return false;
        case wire::Peek::kClosed: closeConnection(conn); return false;
        case wire::Peek::kEmpty: drop(conn, "empty message"); return false;
        case wire::Peek::kBroken: drop(conn, "short message"); return false;
        case wire::Peek::kMessage: break;
    }
    const char* bad = wire::checkHeader(header, wire::kTransaction);
    if (bad != nullptr) {
        drop(conn, bad);
        return false;
    }
    const bool oneway = (header.flags & IBinder::FLAG_ONEWAY) != 0;
    const size_t charge = wire::chargeFor(header);
    bool fits;
    bool newlyFull = false;
    size_t used;
    {
        Mutex::Autolock lock(mLock);
        fits = mBufferUsed + charge <= wire::kMaxTransactionSize &&
               (!oneway || mOnewayUsed + charge <= wire::kOnewaySpace);
        if (fits) {
            mBufferUsed += charge;
            if (oneway) mOnewayUsed += charge;
        } else if (oneway) {
            newlyFull = !mSpaceWanted;
            mSpaceWanted = true;
        }
        used = mOnewayUsed;
    }
    if (newlyFull) {
        const nsecs_t now = systemTime();
        if (now - mLastFullWarning >= kFullWarningInterval || mLastFullWarning == 0) {
            mLastFullWarning = now;
            ALOGW("One-way space full (%zu of %zu bytes): holding back the calls of pid %d to '%s'",
                  used, wire::kOnewaySpace, int(conn->pid), conn->node->name.c_str());
        }
    }
    if (!fits && oneway) {
        // Left in the socket: the sender sees a full socket and fails at once.
        unwatch(conn->fd);
        mWaitingForSpace.push_back(conn);
        return false;
    }

    auto in = std::make_shared<Incoming>();
    in->pid = conn->pid;
    in->uid = conn->uid;
    in->charge = charge;
    const char* why = nullptr;
    const status_t err = wire::receive(conn->fd, wire::kTransaction, &in->header, &in->data, &why);
    if (err != NO_ERROR || in->header.flags != header.flags ||
        in->header.dataSize != header.dataSize || in->header.objectCount != header.objectCount) {
        if (fits) release(charge, oneway);
        if (err == WOULD_BLOCK) return false;
        if (err == DEAD_OBJECT) {
            closeConnection(conn);
        } else {
            drop(conn, why != nullptr ? why : "message changed under the looper");
        }
        return false;
    }

    if (!fits) {
        // Only a two-way call gets here: a one-way one stayed in its socket.
        size_t suppressed;
        if (mRefusalWarnings.allow(&suppressed)) {
            ALOGW("Refusing a two-way call of %u bytes from pid %d to '%s': transaction space "
                  "full (%zu more refused since the last warning)",
                  header.dataSize, conn->pid, conn->node->name.c_str(), suppressed);
        }
        return refuse(conn);
    }
    if (in->header.code == IBinder::DUMP_TRANSACTION) return dispatchDump(conn, in);
    if (oneway) {
        queueOneway(conn->node, in);
        return true;
    }
    // One call at a time per connection: the pool thread hands it back after the reply.
    unwatch(conn->fd);
    ThreadPool::instance().queue([this, conn, in] { runTwoway(conn, in); });
    return false;
}

bool BinderServer::refuse(const std::shared_ptr<Connection>& conn) {
    wire::Header reply = {};
    reply.type = wire::kReply;
    reply.status = FAILED_TRANSACTION;
    Parcel empty;
    if (wire::send(conn->fd, reply, empty, 0) != NO_ERROR) {
        drop(conn, "cannot send the refusal");
        return false;
    }
    return true;
}

bool BinderServer::dispatchDump(const std::shared_ptr<Connection>& conn,
                                const std::shared_ptr<Incoming>& in) {
    const bool oneway = (in->header.flags & IBinder::FLAG_ONEWAY) != 0;
    // The executor bounds what waiting dumps hold; they take nothing of the shared space.
    release(in->charge, oneway);
    in->charge = 0;
    bool queued;
    if (oneway) {
        std::shared_ptr<Node> node = conn->node;
        queued = mDumps.tryQueue([this, node, in] {
            execute(*node, *in, nullptr);
            in->data.freeData();
        });
    } else {
        queued = mDumps.tryQueue([this, conn, in] { runTwoway(conn, in); });
    }
    if (!queued) {
        size_t suppressed;
        if (mRefusalWarnings.allow(&suppressed)) {
            ALOGW("Refusing a dump from pid %d to '%s': %zu dumps already running or waiting "
                  "(%zu more refused since the last warning)",
                  int(conn->pid), conn->node->name.c_str(), kDumpThreads + kDumpsWaiting,
                  suppressed);
        }
        return oneway || refuse(conn);
    }
    if (oneway) return true;
    // As any two-way call: the connection is handed back after the reply.
    unwatch(conn->fd);
    return false;
}

void BinderServer::drop(const std::shared_ptr<Connection>& conn, const char* why) {
    ALOGE("Dropping the connection of pid %d to '%s': %s", int(conn->pid), conn->node->name.c_str(),
          why);
    closeConnection(conn);
}

void BinderServer::closeConnection(const std::shared_ptr<Connection>& conn) {
    unwatch(conn->fd);
    mConnections.erase(conn->id);
    mWaitingForSpace.erase(std::remove(mWaitingForSpace.begin(), mWaitingForSpace.end(), conn),
                           mWaitingForSpace.end());
    mReplying.erase(std::remove(mReplying.begin(), mReplying.end(), conn), mReplying.end());
    if (mAcceptPaused) {
        mAcceptPaused = false;
        for (auto& entry : mListeners) watch(entry.first, entry.second.fd, EPOLLIN);
    }
}

void BinderServer::queueOneway(const std::shared_ptr<Node>& node,
                               const std::shared_ptr<Incoming>& in) {
    {
        Mutex::Autolock lock(node->lock);
        node->oneway.push_back(in);
        if (node->running) return;
        node->running = true;
    }
    ThreadPool::instance().queue([this, node] { runOneway(node); });
}

void BinderServer::runOneway(const std::shared_ptr<Node>& node) {
    std::shared_ptr<Incoming> in;
    {
        Mutex::Autolock lock(node->lock);
        in = node->oneway.front();
        node->oneway.pop_front();
    }
    execute(*node, *in, nullptr);
    // The call is over: the descriptors it brought are closed and its space is free again.
    in->data.freeData();
    release(in->charge, true);
    bool more;
    {
        Mutex::Autolock lock(node->lock);
        more = !node->oneway.empty();
        if (!more) node->running = false;
    }
    // The next call of this object goes to the back of the pool's queue, behind other work.
    if (more) ThreadPool::instance().queue([this, node] { runOneway(node); });
}

void BinderServer::runTwoway(const std::shared_ptr<Connection>& conn,
                             const std::shared_ptr<Incoming>& in) {
    std::unique_ptr<PendingReply> out(new PendingReply());
    Parcel& reply = out->reply;
    status_t status = execute(*conn->node, *in, &reply);
    in->data.freeData();
    release(in->charge, false);
    if (status == NO_ERROR && (reply.dataSize() > wire::kMaxTransactionSize ||
                               reply.ipcObjectsCount() > wire::kMaxObjects)) {
        ALOGE("The reply of '%s' (%zu bytes, %zu descriptors) is too large",
              conn->node->name.c_str(), reply.dataSize(), reply.ipcObjectsCount());
        status = FAILED_TRANSACTION;
    }
    // As on the platform, a failed call sends its status alone.
    if (status != NO_ERROR) reply.freeData();
    out->header.type = wire::kReply;
    out->header.status = status;
    // Never waits: a caller that does not read leaves its reply to the looper.
    const status_t sent = wire::send(conn->fd, out->header, reply, 0);
    if (sent == WOULD_BLOCK) {
        handBack(conn, false, std::move(out));
        return;
    }
    if (sent != NO_ERROR && sent != DEAD_OBJECT) {
        ALOGE("Cannot send the reply of '%s' to pid %d: %d", conn->node->name.c_str(),
              int(conn->pid), sent);
    }
    handBack(conn, sent != NO_ERROR, nullptr);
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
    Mutex::Autolock lock(mLock);
    mBufferUsed -= charge;
    if (oneway) mOnewayUsed -= charge;
    if (mSpaceWanted && !mSpaceFreed) {
        mSpaceFreed = true;
        const uint64_t one = 1;
        if (write(mWakeFd, &one, sizeof(one)) < 0) ALOGE("Waking the looper: %s", strerror(errno));
    }
}

void BinderServer::handBack(const std::shared_ptr<Connection>& conn, bool close,
                            std::unique_ptr<PendingReply> pending) {
    Mutex::Autolock lock(mLock);
    mHandedBack.push_back(HandBack{conn, close, std::move(pending)});
    const uint64_t one = 1;
    if (write(mWakeFd, &one, sizeof(one)) < 0) ALOGE("Waking the looper: %s", strerror(errno));
}

}  // namespace android
