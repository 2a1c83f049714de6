/*
 * Holds per-thread call state: a calling pid and uid, where -1 stands for this process, and a
 * strict mode policy. Clearing the identity packs both ids into one token and falls back to this
 * process. Restoring unpacks that token, so the two calls belong in pairs on the same thread.
 */
#include <binder/IPCThreadState.h>

#include <unistd.h>

#include <memory>

#include "ThreadPool.h"

namespace android {

namespace {
constexpr pid_t kOwnPid = -1;
constexpr int64_t kOwnUid = -1;
}  // namespace

IPCThreadState* IPCThreadState::self() {
    static thread_local std::unique_ptr<IPCThreadState> sState;
    if (!sState) sState.reset(new IPCThreadState());
    return sState.get();
}

IPCThreadState::IPCThreadState()
    : mCallingPid(kOwnPid), mCallingUid(kOwnUid), mStrictModePolicy(0) {}

IPCThreadState::~IPCThreadState() {}

pid_t IPCThreadState::getCallingPid() const {
    return mCallingPid == kOwnPid ? getpid() : mCallingPid;
}

uid_t IPCThreadState::getCallingUid() const {
    return mCallingUid == kOwnUid ? getuid() : uid_t(mCallingUid);
}

int64_t IPCThreadState::clearCallingIdentity() {
    // The uid in the high word, the pid in the low one; -1 words stand for "this process".
    const int64_t token =
            int64_t((uint64_t(uint32_t(int32_t(mCallingUid))) << 32) | uint32_t(mCallingPid));
    mCallingPid = kOwnPid;
    mCallingUid = kOwnUid;
    return token;
}

void IPCThreadState::restoreCallingIdentity(int64_t token) {
    mCallingPid = pid_t(int32_t(uint32_t(token)));
    // With pid 1234 and uid 10050 the high word is 10050 and the low one 1234. A high word of -1
    // must become kOwnUid again, not 4294967295, or getCallingUid() would miss it.
    const int32_t uid = int32_t(token >> 32);
    mCallingUid = uid == -1 ? kOwnUid : int64_t(uint32_t(uid));
}

void IPCThreadState::setStrictModePolicy(int32_t policy) { mStrictModePolicy = policy; }

int32_t IPCThreadState::getStrictModePolicy() const { return mStrictModePolicy; }

void IPCThreadState::joinThreadPool(bool /*isMain*/) { ThreadPool::instance().serve(false); }

void IPCThreadState::flushCommands() {}

}  // namespace android
