// BpBinder: a proxy to a binder object that another process registered under a name.
//
// It holds one connection to the service, usually opened when the proxy is made, on which
// one-way calls go out without ever waiting. Each two-way call takes a connection of its own
// from a small idle set (opening one when none is free), so calls from several threads run
// concurrently.
//
// A live service never kills a client's handle: it may turn a connection away for its
// peer's share of connections (its next send fails), and its queue of connections may be full
// when the proxy is made (which then has no connection yet). The proxy then connects again, at
// most once every kReconnectIntervalMs and never waiting, and a call in between fails at once
// with FAILED_TRANSACTION, which the caller sees and reports: so every call either reaches the
// service or fails. A reconnection must lead to the same instance of the service, known by its
// pid and its start time: once the service is seen gone, or replaced by another process, the
// proxy answers DEAD_OBJECT for good, and never follows the name to whatever registers it
// later.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/IBinder.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

namespace android {

class BpBinder : public IBinder {
public:
    // Takes ownership of `connection`, a socket connected to `serverPid`'s service `name`; or,
    // with `connection` -1 and `serverPid` -1, a proxy of a live service that took no
    // connection just now, which connects on its first call.
    BpBinder(const std::string& name, const std::string& socketPath, int connection,
             pid_t serverPid);

    // The clock of the reconnection's bound, for tests (null: the monotonic clock).
    using Clock = nsecs_t (*)();
    static void setClockForTest(Clock clock);

    // Asks the service once (INTERFACE_TRANSACTION) and keeps the answer; empty if it failed.
    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    // Sends DUMP_TRANSACTION with `fd` and the arguments and waits for the service's answer.
    status_t dump(int fd, const Vector<String16>& args) override;

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;

    BpBinder* remoteBinder() override;

    const std::string& serviceName() const { return mName; }
    // The pid of the serving process; -1 before the first connection.
    pid_t serverPid() const;

protected:
    ~BpBinder() override;

private:
    BpBinder(const BpBinder&) = delete;
    BpBinder& operator=(const BpBinder&) = delete;

    using SharedFd = std::shared_ptr<const base::unique_fd>;

    status_t transactOneway(uint32_t code, const Parcel& data, uint32_t flags);
    status_t transactTwoway(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    // True once the peer is known to be gone; looks at the one-way connection for a hang-up.
    bool checkDead() const;
    void markDead() const;
    // After the one-way connection `failed` (null: none yet) could not take a call: a new one
    // when it is time to try and the same instance of the service takes it (NO_ERROR, in
    // *out); FAILED_TRANSACTION when it is not time, or the service is busy; DEAD_OBJECT
    // (for good) when the service is gone.
    [[nodiscard]] status_t reconnectOneway(const SharedFd& failed, SharedFd* out) const;
    // The one-way connection starts with the kernel's default send buffer, which takes only
    // about 280 small calls: the first that finds it full grows it to the one-way space
    // (wire::kOnewaySocketBuffer), once per connection, and is sent again. Grown then rather
    // than when connecting, so that the one call of a short-lived reporter pays nothing for a
    // burst it never makes. True when `conn` is the current connection, grown now.
    bool growSendBuffer(const SharedFd& conn) const;
    // Whether the serving process `pid`, reached by a new connection, is the instance this
    // proxy first reached; records it on the first connection. DEAD_OBJECT (for good) when it
    // is not.
    [[nodiscard]] status_t checkInstance(pid_t pid) const;
    // A new connection, made without waiting, to the same instance of the service: NO_ERROR;
    // FAILED_TRANSACTION when it is busy; DEAD_OBJECT (for good) when it is gone.
    [[nodiscard]] status_t connectSameInstance(base::unique_fd* out) const;
    // After a connection failed as if the service were gone: DEAD_OBJECT (for good) when it is,
    // FAILED_TRANSACTION when the same instance still takes connections.
    status_t goneOrTurnedAway() const;
    // A connection for one two-way call, or DEAD_OBJECT / FAILED_TRANSACTION; *reused says
    // whether it was an idle one, which the service may have turned away meanwhile.
    [[nodiscard]] status_t takeConnection(base::unique_fd* out, bool* reused);
    void returnConnection(base::unique_fd fd);

    const std::string mName;
    const std::string mSocketPath;

    // Set once, for good; read without the lock on every call.
    mutable std::atomic<bool> mDead;
    mutable Mutex mLock;
    // Null until the first connection.
    mutable SharedFd mOneway GUARDED_BY(mLock);
    // Whether mOneway's send buffer was grown (see growSendBuffer).
    mutable bool mOnewayGrown GUARDED_BY(mLock);
    // The instance: its pid and when it was first reached (in the clock ticks of a process's
    // start), -1 and 0 until the first connection.
    mutable pid_t mServerPid GUARDED_BY(mLock);
    mutable uint64_t mServerConnected GUARDED_BY(mLock);
    // When the proxy last tried to connect its one-way connection (0: never).
    mutable nsecs_t mLastConnect GUARDED_BY(mLock);
    // When a two-way call's wait for room in a full queue of connections last ran out (0: not).
    nsecs_t mBusySince GUARDED_BY(mLock);
    mutable std::vector<base::unique_fd> mIdle GUARDED_BY(mLock);
    mutable bool mHaveDescriptor GUARDED_BY(mLock);
    mutable String16 mDescriptor GUARDED_BY(mLock);
};

}  // namespace android
