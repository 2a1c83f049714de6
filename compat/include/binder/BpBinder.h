// BpBinder: a proxy to a binder object that another process registered under a name.
//
// It holds one connection to the service, opened when the proxy is made, on which one-way
// calls go out without ever waiting. Each two-way call takes a connection of its own from a
// small idle set (opening one when none is free), so calls from several threads run
// concurrently. Once the peer is seen gone the proxy answers DEAD_OBJECT for good: it never
// connects to whatever registers the name later, since a new connection must lead to the
// process that answered first.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/IBinder.h>
#include <utils/Mutex.h>

namespace android {

class BpBinder : public IBinder {
public:
    // Takes ownership of `connection`, a socket connected to `serverPid`'s service `name`.
    BpBinder(const std::string& name, const std::string& socketPath, int connection,
             pid_t serverPid);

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
    pid_t serverPid() const { return mServerPid; }

protected:
    ~BpBinder() override;

private:
    BpBinder(const BpBinder&) = delete;
    BpBinder& operator=(const BpBinder&) = delete;

    status_t transactOneway(uint32_t code, const Parcel& data, uint32_t flags);
    status_t transactTwoway(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    // True once the peer is known to be gone; probes the first connection for a hang-up.
    bool checkDead() const;
    void markDead() const;
    // A connection for one two-way call, or DEAD_OBJECT / FAILED_TRANSACTION.
    status_t takeConnection(base::unique_fd* out);
    void returnConnection(base::unique_fd fd);

    const std::string mName;
    const std::string mSocketPath;
    const base::unique_fd mOnewayFd;
    const pid_t mServerPid;

    // Set once, for good; read without the lock on every call.
    mutable std::atomic<bool> mDead;
    mutable Mutex mLock;
    mutable std::vector<base::unique_fd> mIdle GUARDED_BY(mLock);
    mutable bool mHaveDescriptor GUARDED_BY(mLock);
    mutable String16 mDescriptor GUARDED_BY(mLock);
};

}  // namespace android
