/*
 * Counts connections and descriptors per uid, per pid and in total, and refuses a request that
 * would pass one of the limits worked out from the size of the descriptor table. The counts sit
 * behind one lock, and a successful add or take must be matched by a remove or release with the
 * same pid and uid. DescriptorCharge does that matching for one message, and a release also wakes
 * callers whose takes had failed.
 */
#include "PeerLimits.h"

#include <sys/resource.h>

#include <algorithm>

namespace android {

namespace {

// The process's own files never get fewer than this, however small the table.
constexpr size_t kMinReserve = 32;
// Below these a server could not serve even one client with a dump.
constexpr size_t kMinConnections = 8;
constexpr size_t kMinDescriptors = 8;
// How many uids may hold their whole share at once, and pids within a uid.
constexpr size_t kUidShares = 4;
constexpr size_t kPidShares = 2;
// The descriptors of waiting calls are fewer per holder than connections: a uid may hold half.
constexpr size_t kDescriptorUidShares = 2;

size_t descriptorTableSize() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return size_t(limit.rlim_cur);
}

}  // namespace

// A table of 1024 gives a reserve of 128 and 896 to share: 448 connections (112 per uid, 56 per
// pid) and 448 descriptors (224 per uid, 112 per pid).
PeerLimits::Limits PeerLimits::forTableSize(size_t tableSize) {
    Limits l;
    l.reserve = std::max(kMinReserve, tableSize / 8);
    // Sizes are unsigned, so a table no larger than the reserve must give 0 here instead of
    // wrapping to a huge share.
    const size_t shared = tableSize > l.reserve ? tableSize - l.reserve : 0;
    l.connections = std::max(kMinConnections, shared / 2);
    l.connectionsPerUid = std::max<size_t>(2, l.connections / kUidShares);
    l.connectionsPerPid = std::max<size_t>(1, l.connectionsPerUid / kPidShares);
    l.descriptors = std::max(kMinDescriptors, shared - shared / 2);
    l.descriptorsPerUid = std::max<size_t>(2, l.descriptors / kDescriptorUidShares);
    l.descriptorsPerPid = std::max<size_t>(1, l.descriptorsPerUid / kPidShares);
    return l;
}

PeerLimits::PeerLimits() : mLimits(forTableSize(descriptorTableSize())) {}

bool PeerLimits::addConnection(pid_t pid, uid_t uid) {
    Mutex::Autolock lock(mLock);
    Held& byUid = mByUid[uid];
    Held& byPid = mByPid[PeerKey(uid, pid)];
    if (mTotal.connections >= mLimits.connections ||
        byUid.connections >= mLimits.connectionsPerUid ||
        byPid.connections >= mLimits.connectionsPerPid) {
        // The lookups above insert entries for a peer not seen before; a refused one must not
        // leave them behind.
        forgetIfEmptyLocked(pid, uid);
        return false;
    }
    ++mTotal.connections;
    ++byUid.connections;
    ++byPid.connections;
    return true;
}

void PeerLimits::removeConnection(pid_t pid, uid_t uid) {
    Mutex::Autolock lock(mLock);
    --mTotal.connections;
    --mByUid[uid].connections;
    --mByPid[PeerKey(uid, pid)].connections;
    forgetIfEmptyLocked(pid, uid);
}

size_t PeerLimits::descriptorRoomLocked(pid_t pid, uid_t uid) {
    const size_t byUid = mByUid[uid].descriptors;
    const size_t byPid = mByPid[PeerKey(uid, pid)].descriptors;
    // The tightest of the three limits decides. Each count is capped at its limit first, so the
    // unsigned difference cannot wrap.
    return std::min({mLimits.descriptors - std::min(mLimits.descriptors, mTotal.descriptors),
                     mLimits.descriptorsPerUid - std::min(mLimits.descriptorsPerUid, byUid),
                     mLimits.descriptorsPerPid - std::min(mLimits.descriptorsPerPid, byPid)});
}

bool PeerLimits::takeDescriptors(pid_t pid, uid_t uid, size_t count, std::function<void()> waiter) {
    Mutex::Autolock lock(mLock);
    if (count > descriptorRoomLocked(pid, uid)) {
        if (waiter) mWaiters.push_back(std::move(waiter));
        forgetIfEmptyLocked(pid, uid);
        return false;
    }
    mTotal.descriptors += count;
    mByUid[uid].descriptors += count;
    mByPid[PeerKey(uid, pid)].descriptors += count;
    forgetIfEmptyLocked(pid, uid);
    return true;
}

void PeerLimits::releaseDescriptors(pid_t pid, uid_t uid, size_t count) {
    if (count == 0) return;
    std::vector<std::function<void()>> waiters;
    {
        Mutex::Autolock lock(mLock);
        mTotal.descriptors -= count;
        mByUid[uid].descriptors -= count;
        mByPid[PeerKey(uid, pid)].descriptors -= count;
        forgetIfEmptyLocked(pid, uid);
        // Emptied under the lock and run after it is dropped: a waiter may call takeDescriptors,
        // which locks mLock itself, and a waiter queued meanwhile lands in the new list, for a
        // later release.
        waiters.swap(mWaiters);
    }
    for (const std::function<void()>& waiter : waiters) waiter();
}

// One entry covers both connections and descriptors, so it goes only when both are 0. References
// into the maps may dangle after this.
void PeerLimits::forgetIfEmptyLocked(pid_t pid, uid_t uid) {
    auto byPid = mByPid.find(PeerKey(uid, pid));
    if (byPid != mByPid.end() && byPid->second.empty()) mByPid.erase(byPid);
    auto byUid = mByUid.find(uid);
    if (byUid != mByUid.end() && byUid->second.empty()) mByUid.erase(byUid);
}

bool DescriptorCharge::take(PeerLimits* limits, pid_t pid, uid_t uid, size_t count,
                            std::function<void()> waiter) {
    // What was held goes back first, so a failed take leaves the charge holding nothing.
    reset();
    if (count > 0 && !limits->takeDescriptors(pid, uid, count, std::move(waiter))) return false;
    mLimits = limits;
    mPid = pid;
    mUid = uid;
    mCount = count;
    return true;
}

void DescriptorCharge::keep(size_t count) {
    // A charge can only shrink. With nothing held this returns before mLimits, which may still be
    // null, is used.
    if (count >= mCount) return;
    mLimits->releaseDescriptors(mPid, mUid, mCount - count);
    mCount = count;
}

void DescriptorCharge::reset() {
    if (mCount > 0) mLimits->releaseDescriptors(mPid, mUid, mCount);
    mCount = 0;
}

}  // namespace android
