/*
 * Runs queued work on detached threads that all loop in serve(). tryQueue() either promises a job
 * to a thread at once, through mReady, or parks it in mWaiting. A thread that finishes a job gives
 * back the peer's share and then moves parked jobs that may now run into mReady, so finishing work
 * is what drains mWaiting. The counts, both queues and the share maps change only under mLock,
 * while the work itself runs without it.
 */
#include "BoundedExecutor.h"

#include "DetachedThread.h"

namespace android {

namespace {

template <typename Key>
BoundedExecutor::Share shareOf(const std::unordered_map<Key, BoundedExecutor::Share>& shares,
                               Key key) {
    // Looked up with find, since operator[] would leave an empty entry behind for a peer that is
    // then refused.
    auto found = shares.find(key);
    return found != shares.end() ? found->second : BoundedExecutor::Share();
}

template <typename Key>
void forgetIfIdle(std::unordered_map<Key, BoundedExecutor::Share>* shares, Key key) {
    auto found = shares->find(key);
    if (found != shares->end() && found->second.running == 0 && found->second.waiting == 0) {
        shares->erase(found);
    }
}

}  // namespace

BoundedExecutor::BoundedExecutor(const std::string& name, const Limits& limits)
    : mName(name), mLimits(limits) {}

BoundedExecutor::Admission BoundedExecutor::tryQueue(const Peer& peer, std::function<void()> work) {
    Mutex::Autolock lock(mLock);
    if (peerMayRunLocked(peer) && claimThreadLocked()) {
        startLocked(Job{peer, std::move(work)});
        return kQueued;
    }
    const size_t uidWaiting = shareOf(mByUid, peer.uid).waiting;
    if (shareOf(mByPid, peer.pid).waiting >= mLimits.pidWaiting ||
        uidWaiting >= mLimits.uidWaiting) {
        return kPeerShareFull;
    }
    if (mWaiting.size() >= mLimits.waiting) return kQueueFull;
    // With 10 places and 2 kept, a uid that has work waiting is refused once 8 jobs wait, while a
    // uid with none is still let in at 8 and 9.
    if (uidWaiting > 0 && mWaiting.size() + mLimits.keptWaiting >= mLimits.waiting) {
        return kPeerShareFull;
    }
    // Parked jobs are started only by a thread finishing another, so without any thread this one
    // would wait forever.
    if (mThreads == 0) return kNoThread;
    ++mByPid[peer.pid].waiting;
    ++mByUid[peer.uid].waiting;
    mWaiting.push_back(Job{peer, std::move(work)});
    return kQueued;
}

BoundedExecutor::Share BoundedExecutor::total() {
    Mutex::Autolock lock(mLock);
    Share all;
    all.running = mRunning;
    all.waiting = mWaiting.size();
    return all;
}

bool BoundedExecutor::peerMayRunLocked(const Peer& peer) {
    const size_t uidRunning = shareOf(mByUid, peer.uid).running;
    if (shareOf(mByPid, peer.pid).running >= mLimits.pidRunning ||
        uidRunning >= mLimits.uidRunning) {
        return false;
    }
    // With 4 threads and 1 kept, a uid already running work may start more only while at most 2
    // jobs run in total.
    return uidRunning == 0 || mRunning + mLimits.keptThreads < mLimits.threads;
}

bool BoundedExecutor::claimThreadLocked() {
    // mIdle still counts threads whose job sits in mReady, so only the excess is free.
    if (mIdle > mReady.size()) return true;
    if (mThreads >= mLimits.threads) return false;
    if (startDetachedThread(mName + ":" + std::to_string(mThreads + 1), [this] { serve(); }) !=
        NO_ERROR) {
        return false;
    }
    ++mThreads;
    ++mIdle;  // counted as waiting from now on, so work queued meanwhile is not doubled
    return true;
}

void BoundedExecutor::startLocked(Job job) {
    ++mByPid[job.peer.pid].running;
    ++mByUid[job.peer.uid].running;
    ++mRunning;
    mReady.push_back(std::move(job));
    mWorkReady.signal();
}

void BoundedExecutor::startWaitingLocked() {
    // A job whose peer is at its share is stepped over, so it does not hold up other peers' jobs
    // behind it.
    for (auto it = mWaiting.begin(); it != mWaiting.end() && mIdle > mReady.size();) {
        if (!peerMayRunLocked(it->peer)) {
            ++it;
            continue;
        }
        Job job = std::move(*it);
        it = mWaiting.erase(it);
        --mByPid[job.peer.pid].waiting;
        --mByUid[job.peer.uid].waiting;
        startLocked(std::move(job));
    }
}

void BoundedExecutor::forgetIdleSharesLocked(const Peer& peer) {
    forgetIfIdle(&mByPid, peer.pid);
    forgetIfIdle(&mByUid, peer.uid);
}

void BoundedExecutor::serve() {
    for (;;) {
        Job job;
        {
            Mutex::Autolock lock(mLock);
            while (mReady.empty()) mWorkReady.wait(mLock);
            // Drops together with mReady, under one lock, so the number of unpromised threads
            // stays the same.
            --mIdle;
            job = std::move(mReady.front());
            mReady.pop_front();
        }
        job.work();
        // What the work holds (a caller's descriptors, say) goes before the lock is taken.
        job.work = nullptr;
        Mutex::Autolock lock(mLock);
        --mByPid[job.peer.pid].running;
        --mByUid[job.peer.uid].running;
        --mRunning;
        forgetIdleSharesLocked(job.peer);
        // Counted idle before the waiting jobs are looked at, so that this thread can take one
        // itself.
        ++mIdle;
        startWaitingLocked();
    }
}

}  // namespace android
