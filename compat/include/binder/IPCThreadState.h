// IPCThreadState: the binder state of one thread: who is calling while it runs an incoming
// transaction, and the thread's part in the pool.
//
// getCallingUid() is the peer's uid during a transaction from another process;
// getCallingPid() is the peer's pid in a two-way call and 0 in a one-way call. Outside a
// transaction, and in a call on a local object, they are this process's own.
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace android {

class IPCThreadState {
public:
    static IPCThreadState* self();

    pid_t getCallingPid() const;
    uid_t getCallingUid() const;
    // Makes the thread look like its own process until restoreCallingIdentity(token).
    int64_t clearCallingIdentity();
    void restoreCallingIdentity(int64_t token);

    void setStrictModePolicy(int32_t policy);
    int32_t getStrictModePolicy() const;

    // Runs incoming transactions on this thread; does not return.
    void joinThreadPool(bool isMain = true);
    // One-way calls are sent when made, so there is nothing to flush.
    void flushCommands();

    ~IPCThreadState();

private:
    friend class BinderServer;

    IPCThreadState();
    IPCThreadState(const IPCThreadState&) = delete;
    IPCThreadState& operator=(const IPCThreadState&) = delete;

    // -1 stands for "this process", read afresh so a forked child sees its own pid.
    pid_t mCallingPid;
    int64_t mCallingUid;
    int32_t mStrictModePolicy;
};

}  // namespace android
