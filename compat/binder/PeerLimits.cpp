/*
 * Rations connections and descriptors among peers, counting what is held in total, per uid and per
 * pid of a uid against shares worked out from the process's descriptor limit. A connection that
 * finds its uid or the total full may still get in by taking the place of one held by a larger
 * peer. A descriptor request that does not fit is refused, and its waiter is called after the next
 * release. mLock guards the counts, and the methods ending in Locked need it held.
 * DescriptorCharge remembers what one peer took, so that the same amount goes back.
 */
#include "PeerLimits.h"

#include <sys/resource.h>

#include <algorithm>

namespace android {

using namespace peerlimits;

namespace {

size_t descriptorTableSize() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return size_t(limit.rlim_cur);
}

}  // namespace

PeerLimits::Limits PeerLimits::forTableSize(size_t tableSize) {
    Limits l;
    l.reserve = std::max(kMinReserve, tableSize / kReserveShare);
    // Tested first because the subtraction is unsigned: a reserve larger than the table leaves 0,
    // not a huge number.
    const size_t shared = tableSize > l.reserve ? tableSize - l.reserve : 0;
    l.connections = std::max(kMinConnections, shared / 2);
    l.connectionsPerUid = std::max<size_t>(2, l.connections / kUidShares);
    l.connectionsPerPid = std::max<size_t>(1, l.connectionsPerUid / kPidShares);
    l.uidFloor = std::min(kUidFloor, l.connectionsPerUid);
    l.pidFloor = std::min(kPidFloor, l.connectionsPerPid);
    l.turnedAway = std::max<size_t>(1, l.reserve / kTurnedAwayReserveShare);
    // Takes the odd one that shared / 2 drops: 1001 shared gives 500 connections and 501
    // descriptors, unless a minimum is higher.
    l.descriptors = std::max(kMinDescriptors, shared - shared / 2);
    l.descriptorsPerUid = std::max<size_t>(2, l.descriptors / kDescriptorUidShares);
    l.descriptorsPerPid = std::max<size_t>(1, l.descriptorsPerUid / kPidShares);
    return l;
}

PeerLimits::PeerLimits() : mLimits(forTableSize(descriptorTableSize())) {}

PeerLimits::Admission PeerLimits::addConnection(pid_t pid, uid_t uid, bool mayDisplace,
                                                Peer* displaced) {
    Mutex::Autolock lock(mLock);
    Held& byUid = mByUid[uid];
    Held& byPid = mByPid[PeerKey(uid, pid)];
    const bool totalFull = mTotal.connections >= mLimits.connections;
    const bool uidFull = byUid.connections >= mLimits.connectionsPerUid;
    if (byPid.connections >= mLimits.connectionsPerPid) {
        // A pid's own share is all it may have; no floor reaches past it.
    } else if (!totalFull && !uidFull) {
        ++mTotal.connections;
        ++byUid.connections;
        ++byPid.connections;
        return kAdmitted;
    } else if (uidFull) {
        // The uid holds its share: a pid of it that holds little takes the place of the uid's
        // largest pid, so that two processes of a shared uid cannot shut out a third.
        pid_t largest;
        // The largest pid must hold at least two more than this one, so a swap never just reverses
        // the imbalance: with 1 held here, a pid with 3 qualifies and both end at 2, while one
        // with 2 does not.
        if (mayDisplace && byPid.connections < mLimits.pidFloor &&
            largestPidLocked(uid, byPid.connections + 1, &largest)) {
            *displaced = {largest, uid};
            displaceLocked(*displaced, pid, uid);
            return kAdmittedInPlace;
        }
    } else if (mayDisplace && byUid.connections < mLimits.uidFloor) {
        // Every connection is held, by other uids: one that holds little takes the place of the
        // largest uid's, so that a few uids cannot shut out every other.
        uid_t largestUid = 0;
        // Starts one above this uid's own count, so a uid found below holds at least two more; if
        // most is unchanged after the loop, there was none and largestUid means nothing.
        size_t most = byUid.connections + 1;
        for (const auto& [holder, held] : mByUid) {
            if (holder != uid && held.connections > most) {
                largestUid = holder;
                most = held.connections;
            }
        }
        pid_t largest;
        if (most > byUid.connections + 1 && largestPidLocked(largestUid, 0, &largest)) {
            *displaced = {largest, largestUid};
            displaceLocked(*displaced, pid, uid);
            return kAdmittedInPlace;
        }
    }
    // The lookups at the top created entries for a peer that may hold nothing; without this,
    // refused peers would pile up in the maps. byUid and byPid may dangle from here on.
    forgetIfEmptyLocked(pid, uid);
    return kRefused;
}

// Finds the pid of uid with the most connections, strictly more than `than`; on a tie the lowest
// pid wins. *pid is set only when it returns true.
bool PeerLimits::largestPidLocked(uid_t uid, size_t than, pid_t* pid) {
    size_t most = than;
    bool found = false;
    // Keys sort by uid first, so the pids of one uid lie side by side and the walk stops at the
    // next uid.
    for (auto it = mByPid.lower_bound(PeerKey(uid, 0));
         it != mByPid.end() && it->first.first == uid; ++it) {
        if (it->second.connections > most) {
            most = it->second.connections;
            *pid = it->first.second;
            found = true;
        }
    }
    return found;
}

// Moves one connection from one peer's counts to another's. The total stays as it is, and the
// displaced connection is already counted off here: removing it again would count it twice.
void PeerLimits::displaceLocked(const Peer& from, pid_t pid, uid_t uid) {
    --mByUid[from.uid].connections;
    --mByPid[PeerKey(from.uid, from.pid)].connections;
    forgetIfEmptyLocked(from.pid, from.uid);
    ++mByUid[uid].connections;
    ++mByPid[PeerKey(uid, pid)].connections;
}

size_t PeerLimits::connectionsHeld() {
    Mutex::Autolock lock(mLock);
    return mTotal.connections;
}

void PeerLimits::removeConnection(pid_t pid, uid_t uid) {
    Mutex::Autolock lock(mLock);
    --mTotal.connections;
    --mByUid[uid].connections;
    --mByPid[PeerKey(uid, pid)].connections;
    forgetIfEmptyLocked(pid, uid);
}

// The room left is the tightest of the three limits. Each held count is capped at its limit before
// the unsigned subtraction, so 12 held of 10 leaves 0. The lookups may create empty entries, which
// the caller has to clear.
size_t PeerLimits::descriptorRoomLocked(pid_t pid, uid_t uid) {
    const size_t byUid = mByUid[uid].descriptors;
    const size_t byPid = mByPid[PeerKey(uid, pid)].descriptors;
    return std::min({mLimits.descriptors - std::min(mLimits.descriptors, mTotal.descriptors),
                     mLimits.descriptorsPerUid - std::min(mLimits.descriptorsPerUid, byUid),
                     mLimits.descriptorsPerPid - std::min(mLimits.descriptorsPerPid, byPid)});
}

bool PeerLimits::takeDescriptors(pid_t pid, uid_t uid, size_t count, std::function<void()> waiter) {
    Mutex::Autolock lock(mLock);
    if (count > descriptorRoomLocked(pid, uid)) {
        // Queued under the same lock as the check, so no release can slip in between and leave the
        // waiter uncalled.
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
    // Nothing is freed, so no waiter is woken to try in vain.
    if (count == 0) return;
    std::vector<std::function<void()>> waiters;
    {
        Mutex::Autolock lock(mLock);
        mTotal.descriptors -= count;
        mByUid[uid].descriptors -= count;
        mByPid[PeerKey(uid, pid)].descriptors -= count;
        forgetIfEmptyLocked(pid, uid);
        // Each waiter is called once, whichever peer released; one that is refused again has to
        // queue anew.
        waiters.swap(mWaiters);
    }
    // Called without mLock, since a waiter that tries takeDescriptors again would otherwise
    // deadlock on it.
    for (const std::function<void()>& waiter : waiters) waiter();
}

void PeerLimits::forgetIfEmptyLocked(pid_t pid, uid_t uid) {
    auto byPid = mByPid.find(PeerKey(uid, pid));
    if (byPid != mByPid.end() && byPid->second.empty()) mByPid.erase(byPid);
    auto byUid = mByUid.find(uid);
    if (byUid != mByUid.end() && byUid->second.empty()) mByUid.erase(byUid);
}

bool DescriptorCharge::take(PeerLimits* limits, pid_t pid, uid_t uid, size_t count,
                            std::function<void()> waiter) {
    // The old charge goes back first, so its room can serve the new one; on refusal this object
    // holds nothing.
    reset();
    if (count > 0 && !limits->takeDescriptors(pid, uid, count, std::move(waiter))) return false;
    mLimits = limits;
    mPid = pid;
    mUid = uid;
    mCount = count;
    return true;
}

void DescriptorCharge::keep(size_t count) {
    // A charge can only shrink: keep(3) on 5 gives back 2, keep(7) changes nothing.
    if (count >= mCount) return;
    mLimits->releaseDescriptors(mPid, mUid, mCount - count);
    mCount = count;
}

void DescriptorCharge::reset() {
    if (mCount > 0) mLimits->releaseDescriptors(mPid, mUid, mCount);
    mCount = 0;
}

}  // namespace android
