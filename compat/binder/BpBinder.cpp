#define LOG_TAG "BpBinder"

#include <binder/BpBinder.h>

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <binder/Parcel.h>
#include <log/log.h>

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

}  // namespace

BpBinder::BpBinder(const std::string& name, const std::string& socketPath, int connection,
                   pid_t serverPid)
    : mName(name),
      mSocketPath(socketPath),
      mOnewayFd(connection),
      mServerPid(serverPid),
      mDead(false),
      mHaveDescriptor(false) {
    // Best effort: the kernel caps it at net.core.wmem_max.
    const int size = wire::kOnewaySocketBuffer;
    setsockopt(mOnewayFd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

BpBinder::~BpBinder() {}

BpBinder* BpBinder::remoteBinder() { return this; }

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
    // No probe here: a send to a peer that is gone fails, and that marks the proxy dead.
    if (mDead.load(std::memory_order_relaxed)) return DEAD_OBJECT;
    if (flags & FLAG_ONEWAY) return transactOneway(code, data, flags);
    return transactTwoway(code, data, reply, flags);
}

status_t BpBinder::transactOneway(uint32_t code, const Parcel& data, uint32_t flags) {
    wire::Header header = {};
    header.type = wire::kTransaction;
    header.code = code;
    header.flags = flags;
    const status_t err = wire::send(mOnewayFd.get(), header, data, 0);
    // A full socket means the receiver's one-way space is used up: fail, never wait. The
    // receiver is then behind, and a caller that is refused tends to call again at once; the
    // CPU goes to whoever else may run here (the receiver's threads among them), so that a
    // caller refused in a loop cannot starve them. The refusal itself stays immediate:
    // sched_yield() returns at once when nothing else is runnable.
    if (err == WOULD_BLOCK) {
        sched_yield();
        return FAILED_TRANSACTION;
    }
    if (err == DEAD_OBJECT) markDead();
    return err;
}

status_t BpBinder::transactTwoway(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    base::unique_fd fd;
    const status_t taken = takeConnection(&fd);
    if (taken != NO_ERROR) return taken;
    wire::Header header = {};
    header.type = wire::kTransaction;
    header.code = code;
    header.flags = flags;
    status_t err = wire::send(fd.get(), header, data, -1);
    if (err != NO_ERROR) {
        if (err == DEAD_OBJECT) markDead();
        return err;
    }
    Parcel discarded;
    Parcel* out = reply != nullptr ? reply : &discarded;
    const char* why = nullptr;
    wire::Header replyHeader;
    err = wire::receive(fd.get(), wire::kReply, &replyHeader, out, &why, true);
    if (err == DEAD_OBJECT) {
        markDead();
        return DEAD_OBJECT;
    }
    if (err != NO_ERROR) {
        ALOGE("Bad reply from %s (pid %d): %s", mName.c_str(), int(mServerPid),
              why != nullptr ? why : strerror(-err));
        return FAILED_TRANSACTION;
    }
    returnConnection(std::move(fd));
    out->setDataPosition(0);
    return replyHeader.status;
}

bool BpBinder::checkDead() const {
    if (mDead.load()) return true;
    // The service never writes on the one-way connection: anything there is its hang-up.
    struct pollfd p = {mOnewayFd.get(), POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && p.revents != 0) {
        markDead();
        return true;
    }
    return false;
}

void BpBinder::markDead() const {
    // Nothing is logged, as on the platform: the caller gets DEAD_OBJECT and says what it means.
    std::vector<base::unique_fd> idle;
    Mutex::Autolock lock(mLock);
    mDead.store(true);
    idle.swap(mIdle);
}

status_t BpBinder::takeConnection(base::unique_fd* out) {
    {
        Mutex::Autolock lock(mLock);
        if (!mIdle.empty()) {
            *out = std::move(mIdle.back());
            mIdle.pop_back();
            return NO_ERROR;
        }
    }
    pid_t serverPid = -1;
    base::unique_fd fd;
    const status_t err = servicedir::connectToService(mName, mSocketPath, true, &fd, &serverPid);
    if (err == -ECONNREFUSED || err == -ENOENT || err == -ENOTDIR || err == -EPERM) {
        markDead();
        return DEAD_OBJECT;
    }
    if (err != 0) {
        // Our own trouble (out of descriptors, say), not the service's: try again later.
        ALOGE("Cannot connect to %s: %s", mName.c_str(), strerror(-err));
        return FAILED_TRANSACTION;
    }
    // The name may have been taken over: a proxy never follows it to another process.
    if (serverPid != mServerPid) {
        markDead();
        return DEAD_OBJECT;
    }
    *out = std::move(fd);
    return NO_ERROR;
}

void BpBinder::returnConnection(base::unique_fd fd) {
    Mutex::Autolock lock(mLock);
    if (!mDead.load() && mIdle.size() < kMaxIdleConnections) mIdle.push_back(std::move(fd));
}

}  // namespace android
