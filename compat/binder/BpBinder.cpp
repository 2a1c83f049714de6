#define LOG_TAG "BpBinder"

#include <binder/BpBinder.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <binder/Parcel.h>
#include <log/log.h>

#include "PeerLimits.h"
#include "ServiceDirectory.h"
#include "Wire.h"

namespace android {

namespace {

// Connections kept open for later two-way calls; more concurrent calls open more.
constexpr size_t kMaxIdleConnections = 4;

const String16& emptyDescriptor() {
    static const String16* const sEmpty = new String16();
    return *sEmpty;
}

std::atomic<BpBinder::Clock> sClock{nullptr};

nsecs_t now() {
    const BpBinder::Clock clock = sClock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : systemTime();
}

// When the process `pid` started, in clock ticks since boot (0 when it cannot be read).
uint64_t startTimeOf(pid_t pid) {
    char path[64];
    (void)snprintf(path, sizeof(path), "/proc/%d/stat", int(pid));
    const base::unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    char text[1024];
    const ssize_t n = fd.ok() ? read(fd.get(), text, sizeof(text) - 1) : -1;
    if (n <= 0) return 0;
    text[n] = '\0';
    // The name, in parentheses, may hold anything; the fields count from its end.
    const char* field = strrchr(text, ')');
    for (int i = 2; field != nullptr && i < 22; ++i) field = strchr(field + 1, ' ');
    return field != nullptr ? strtoull(field + 1, nullptr, 10) : 0;
}

// Now, in the ticks of startTimeOf, rounded down as /proc rounds a start (no system call: the
// clock and the tick rate come from the vDSO and the auxiliary vector).
uint64_t ticksSinceBoot() {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    const uint64_t hz = uint64_t(sysconf(_SC_CLK_TCK));
    return (uint64_t(now.tv_sec) * 1000000000ULL + uint64_t(now.tv_nsec)) / (1000000000ULL / hz);
}

// Whether the process that serves a new connection as `pid` is the one first reached as
// `firstPid` by a connection made at tick `firstConnected`. A process of that pid that started
// after that connection is a later one that got the same pid: so the start is read only when
// a later connection needs it, not on the first call of every client. One whose start cannot
// be read (gone, or hidden by /proc's mount) is taken as the same, as a pid alone would tell.
bool sameInstance(pid_t pid, pid_t firstPid, uint64_t firstConnected) {
    if (pid != firstPid) return false;
    const uint64_t start = startTimeOf(pid);
    return start == 0 || start <= firstConnected;
}

// Not the service's fault: the directory or the socket is gone, nobody listens, or whoever
// does is refused.
bool serviceGone(status_t err) {
    return err == -ECONNREFUSED || err == -ENOENT || err == -ENOTDIR || err == -EPERM;
}

}  // namespace

void BpBinder::setClockForTest(Clock clock) { sClock.store(clock, std::memory_order_relaxed); }

BpBinder::BpBinder(const std::string& name, const std::string& socketPath, int connection,
                   pid_t serverPid)
    : mName(name),
      mSocketPath(socketPath),
      mDead(false),
      mOnewayGrown(false),
      mServerPid(-1),
      mServerConnected(0),
      mLastConnect(0),
      mBusySince(0),
      mHaveDescriptor(false) {
    Mutex::Autolock lock(mLock);
    if (connection < 0) {
        // The lookup found the service's queue full: that was this connection's first try.
        mLastConnect = now();
        return;
    }
    mOneway = std::make_shared<const base::unique_fd>(connection);
    mServerPid = serverPid;
    mServerConnected = ticksSinceBoot();
}

BpBinder::~BpBinder() {}

BpBinder* BpBinder::remoteBinder() { return this; }

pid_t BpBinder::serverPid() const {
    Mutex::Autolock lock(mLock);
    return mServerPid;
}

const String16& BpBinder::getInterfaceDescriptor() const {
    {
        Mutex::Autolock lock(mLock);
        if (mHaveDescriptor) return mDescriptor;
    }
    Parcel data, reply;
    if (const_cast<BpBinder*>(this)->transact(INTERFACE_TRANSACTION, data, &reply) != NO_ERROR) {
        return emptyDescriptor();
    }
    const String16 descriptor = reply.readString16();
    Mutex::Autolock lock(mLock);
    // Set once and never changed again, so the reference stays good for the proxy's life.
    if (!mHaveDescriptor) {
        mDescriptor = descriptor;
        mHaveDescriptor = true;
    }
    return mDescriptor;
}

bool BpBinder::isBinderAlive() const { return !checkDead(); }

status_t BpBinder::pingBinder() {
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply);
}

status_t BpBinder::dump(int fd, const Vector<String16>& args) {
    Parcel data, reply;
    status_t err = data.writeFileDescriptor(fd);
    if (err != NO_ERROR) return err;
    data.writeInt32(int32_t(args.size()));
    for (const String16& arg : args) data.writeString16(arg);
    return transact(DUMP_TRANSACTION, data, &reply);
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (!wire::fitsTransactionSpace(data.dataSize(), data.ipcObjectsCount(),
                                    (flags & FLAG_ONEWAY) != 0)) {
        ALOGE("Transaction %u to %s is too large: %zu bytes, %zu descriptors", code, mName.c_str(),
              data.dataSize(), data.ipcObjectsCount());
        return FAILED_TRANSACTION;
    }
    // No probe here: a send to a peer that is gone fails, and a new connection then tells
    // whether the service is gone or only turned the old one away.
    if (mDead.load(std::memory_order_relaxed)) return DEAD_OBJECT;
    if (flags & FLAG_ONEWAY) return transactOneway(code, data, flags);
    return transactTwoway(code, data, reply, flags);
}

status_t BpBinder::transactOneway(uint32_t code, const Parcel& data, uint32_t flags) {
    wire::Header header = {};
    header.type = wire::kTransaction;
    header.code = code;
    header.flags = flags;
    SharedFd conn;
    bool grown;
    {
        Mutex::Autolock lock(mLock);
        conn = mOneway;
        grown = mOnewayGrown;
    }
    // A socket found full before its buffer was grown takes the call once it is.
    const auto sendOn = [&](const SharedFd& to, bool grownBefore) {
        const status_t sent = wire::send(to->get(), header, data, 0);
        if (sent != WOULD_BLOCK || grownBefore || !growSendBuffer(to)) return sent;
        return wire::send(to->get(), header, data, 0);
    };
    status_t err = conn != nullptr ? sendOn(conn, grown) : DEAD_OBJECT;
    if (err == DEAD_OBJECT) {
        // Turned away, not yet connected, or gone: this call goes on a new connection, or fails.
        SharedFd fresh;
        err = reconnectOneway(conn, &fresh);
        if (err == NO_ERROR) err = sendOn(fresh, false);
        // Turned away again at once: it did not go, and the next call tries again in time.
        if (err == DEAD_OBJECT) err = FAILED_TRANSACTION;
    }
    // A full socket means the receiver's one-way space is used up: fail, never wait. The
    // receiver is then behind, and a caller that is refused tends to call again at once; the
    // CPU goes to whoever else may run here (the receiver's threads among them), so that a
    // caller refused in a loop cannot starve them. The refusal itself stays immediate:
    // sched_yield() returns at once when nothing else is runnable.
    if (err == WOULD_BLOCK) {
        sched_yield();
        return FAILED_TRANSACTION;
    }
    return err;
}

status_t BpBinder::reconnectOneway(const SharedFd& failed, SharedFd* out) const {
    {
        Mutex::Autolock lock(mLock);
        if (mDead.load()) return DEAD_OBJECT;
        // Another caller connected again meanwhile: this call takes that connection.
        if (mOneway != failed) {
            *out = mOneway;
            return NO_ERROR;
        }
        const nsecs_t at = now();
        if (mLastConnect != 0 && at - mLastConnect < ms2ns(peerlimits::kReconnectIntervalMs)) {
            return FAILED_TRANSACTION;
        }
        mLastConnect = at;
    }
    base::unique_fd fd;
    const status_t connected = connectSameInstance(&fd);
    if (connected != NO_ERROR) return connected;
    Mutex::Autolock lock(mLock);
    mOneway = std::make_shared<const base::unique_fd>(std::move(fd));
    mOnewayGrown = false;
    *out = mOneway;
    return NO_ERROR;
}

bool BpBinder::growSendBuffer(const SharedFd& conn) const {
    Mutex::Autolock lock(mLock);
    if (conn != mOneway) return false;
    if (!mOnewayGrown) {
        // Best effort: the kernel caps it at net.core.wmem_max.
        const int size = wire::kOnewaySocketBuffer;
        setsockopt(conn->get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        mOnewayGrown = true;
    }
    return true;
}

status_t BpBinder::checkInstance(pid_t pid) const {
    pid_t firstPid;
    uint64_t firstConnected;
    {
        Mutex::Autolock lock(mLock);
        if (mServerPid < 0) {
            mServerPid = pid;
            mServerConnected = ticksSinceBoot();
            return NO_ERROR;
        }
        firstPid = mServerPid;
        firstConnected = mServerConnected;
    }
    if (sameInstance(pid, firstPid, firstConnected)) return NO_ERROR;
    // The name was taken over: a proxy never follows it to another process.
    markDead();
    return DEAD_OBJECT;
}

status_t BpBinder::connectSameInstance(base::unique_fd* out) const {
    pid_t pid = -1;
    const status_t err = servicedir::connectToService(mName, mSocketPath, false, out, &pid);
    if (serviceGone(err)) {
        markDead();
        return DEAD_OBJECT;
    }
    // A full queue of connections (or our own trouble): busy, not gone.
    if (err != NO_ERROR) return FAILED_TRANSACTION;
    return checkInstance(pid);
}

status_t BpBinder::goneOrTurnedAway() const {
    base::unique_fd probe;
    return connectSameInstance(&probe) == DEAD_OBJECT ? DEAD_OBJECT : FAILED_TRANSACTION;
}

status_t BpBinder::transactTwoway(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    wire::Header header = {};
    header.type = wire::kTransaction;
    header.code = code;
    header.flags = flags;
    base::unique_fd fd;
    status_t err;
    // An idle connection that the service turned away meanwhile takes no call: the call goes
    // on a new one.
    for (bool reused = true; reused;) {
        err = takeConnection(&fd, &reused);
        if (err != NO_ERROR) return err;
        err = wire::send(fd.get(), header, data, -1);
        if (err != DEAD_OBJECT) break;
    }
    if (err == DEAD_OBJECT) return goneOrTurnedAway();
    if (err != NO_ERROR) return err;
    Parcel discarded;
    Parcel* out = reply != nullptr ? reply : &discarded;
    const char* why = nullptr;
    wire::Header replyHeader;
    err = wire::receive(fd.get(), wire::kReply, &replyHeader, out, &why, true);
    // The call went out, so the service had it: one that turns its connection away still
    // answers what it had taken in. A connection that ends instead is the service's death, and
    // a new connection could not tell: it may still reach the listener of a dying process.
    if (err == DEAD_OBJECT) {
        markDead();
        return DEAD_OBJECT;
    }
    if (err != NO_ERROR) {
        ALOGE("Bad reply from %s (pid %d): %s", mName.c_str(), int(serverPid()),
              why != nullptr ? why : strerror(-err));
        return FAILED_TRANSACTION;
    }
    returnConnection(std::move(fd));
    out->setDataPosition(0);
    return replyHeader.status;
}

bool BpBinder::checkDead() const {
    if (mDead.load()) return true;
    SharedFd conn;
    {
        Mutex::Autolock lock(mLock);
        conn = mOneway;
    }
    // The service never writes on the one-way connection: anything there is its hang-up, or the
    // end of a connection it turned away; which of the two, a new connection tells (made when it
    // is time to, as for a call).
    if (conn == nullptr) return false;
    struct pollfd p = {conn->get(), POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0 || p.revents == 0) return false;
    SharedFd fresh;
    return reconnectOneway(conn, &fresh) == DEAD_OBJECT;
}

void BpBinder::markDead() const {
    // Nothing is logged, as on the platform: the caller gets DEAD_OBJECT and says what it means.
    std::vector<base::unique_fd> idle;
    Mutex::Autolock lock(mLock);
    mDead.store(true);
    idle.swap(mIdle);
}

status_t BpBinder::takeConnection(base::unique_fd* out, bool* reused) {
    {
        Mutex::Autolock lock(mLock);
        if (mDead.load()) return DEAD_OBJECT;
        if (!mIdle.empty()) {
            *out = std::move(mIdle.back());
            mIdle.pop_back();
            *reused = true;
            return NO_ERROR;
        }
    }
    *reused = false;
    {
        // The queue stayed full for a whole wait just now: the next call does not wait again.
        Mutex::Autolock lock(mLock);
        if (mBusySince != 0 && now() - mBusySince < ms2ns(peerlimits::kReconnectIntervalMs)) {
            return FAILED_TRANSACTION;
        }
    }
    pid_t serverPid = -1;
    base::unique_fd fd;
    // A tool's call may wait while the service's queue is full, for a while.
    const status_t err = servicedir::connectToServiceWithin(
            mName, mSocketPath, peerlimits::kBusyServiceWaitMs, &fd, &serverPid);
    if (serviceGone(err)) {
        markDead();
        return DEAD_OBJECT;
    }
    if (err == -EAGAIN) {
        ALOGW("Service %s is busy, not missing: its queue of connections stayed full for %d ms",
              mName.c_str(), peerlimits::kBusyServiceWaitMs);
        Mutex::Autolock lock(mLock);
        mBusySince = now();
        return FAILED_TRANSACTION;
    }
    if (err != 0) {
        // Our own trouble (out of descriptors, say), not the service's: try again later.
        ALOGE("Cannot connect to %s: %s", mName.c_str(), strerror(-err));
        return FAILED_TRANSACTION;
    }
    const status_t same = checkInstance(serverPid);
    if (same != NO_ERROR) return same;
    // A two-way call waits for its reply on a blocking socket.
    const int fl = fcntl(fd.get(), F_GETFL);
    if (fl < 0 || fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ALOGE("Cannot make the connection to %s blocking: %s", mName.c_str(), strerror(errno));
        return FAILED_TRANSACTION;
    }
    *out = std::move(fd);
    return NO_ERROR;
}

void BpBinder::returnConnection(base::unique_fd fd) {
    Mutex::Autolock lock(mLock);
    if (!mDead.load() && mIdle.size() < kMaxIdleConnections) mIdle.push_back(std::move(fd));
}

}  // namespace android
