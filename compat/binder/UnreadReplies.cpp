#define LOG_TAG "binder"

#include "UnreadReplies.h"

#include <errno.h>
#include <linux/sockios.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <log/log.h>

#include "PeerLimits.h"
#include "Wire.h"

namespace android {

namespace {

// A caller that has read its reply by then is answered at once; the interval doubles from
// there while the reply stays unread (the bounds are the peers', in PeerLimits.h).
constexpr nsecs_t kFirstRecheck = peerlimits::kFirstUnreadRecheckNs;
constexpr nsecs_t kMaxRecheckInterval = peerlimits::kMaxUnreadRecheckNs;

// The next multiple of `interval` after `now`, so that rechecks due about then come together.
nsecs_t dueAfter(nsecs_t now, nsecs_t interval) { return (now / interval + 1) * interval; }

}  // namespace

UnreadReplies::UnreadReplies() : UnreadReplies([] { return systemTime(SYSTEM_TIME_MONOTONIC); }) {}

UnreadReplies::UnreadReplies(Clock clock) : mClock(std::move(clock)), mTimerDue(0) {}

int UnreadReplies::setUp() {
    mTimer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!mTimer.ok()) ALOGE("Cannot make the timer for unread replies: %s", strerror(errno));
    return mTimer.get();
}

bool UnreadReplies::unread(int fd) {
    int queued = 0;
    return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;
}

void UnreadReplies::sizeSendBuffer(int fd) {
    // A record is at most a header and an inline payload: a larger payload travels in a memfd.
    // The kernel doubles what is asked, for its own bookkeeping, and keeps a minimum of its own.
    const int size = int(sizeof(wire::Header) + wire::kInlineLimit);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
        ALOGW("Cannot size the send buffer of descriptor %d: %s", fd, strerror(errno));
    }
}

void UnreadReplies::park(int fd, std::function<void()> resume) {
    const nsecs_t due = dueAfter(mClock(), kFirstRecheck);
    Mutex::Autolock lock(mLock);
    mParked.push_back(Parked{fd, std::move(resume), due, kFirstRecheck});
    wakeByLocked(due);
}

void UnreadReplies::recheck() {
    // Only the time counts below; this read just takes the expiry.
    uint64_t expiries;
    if (read(mTimer.get(), &expiries, sizeof(expiries)) < 0 && errno != EAGAIN) {
        ALOGE("Reading the timer for unread replies: %s", strerror(errno));
    }
    std::vector<std::function<void()>> resumed;
    {
        Mutex::Autolock lock(mLock);
        mTimerDue = 0;
        const nsecs_t now = mClock();
        nsecs_t next = 0;
        for (size_t i = 0; i < mParked.size();) {
            Parked& p = mParked[i];
            if (p.due <= now) {
                if (!unread(p.fd)) {
                    resumed.push_back(std::move(p.resume));
                    p = std::move(mParked.back());
                    mParked.pop_back();
                    continue;
                }
                p.interval = std::min(p.interval * 2, kMaxRecheckInterval);
                p.due = dueAfter(now, p.interval);
            }
            next = next == 0 ? p.due : std::min(next, p.due);
            ++i;
        }
        wakeByLocked(next);
    }
    for (const std::function<void()>& resume : resumed) resume();
}

void UnreadReplies::wakeByLocked(nsecs_t due) {
    if (due != 0 && mTimerDue != 0 && mTimerDue <= due) return;
    // Armed for the time left rather than at the due time itself: the same wake-up, and one
    // that tools which move the clock (libfaketime) cannot lose. A time of 0 stops the timer;
    // one already due fires at once.
    struct itimerspec when = {};
    if (due != 0) {
        const nsecs_t left = std::max<nsecs_t>(due - mClock(), 1);
        when.it_value.tv_sec = time_t(left / 1000000000LL);
        when.it_value.tv_nsec = long(left % 1000000000LL);
    }
    if (timerfd_settime(mTimer.get(), 0, &when, nullptr) != 0) {
        ALOGE("Setting the timer for unread replies: %s", strerror(errno));
        return;
    }
    mTimerDue = due;
}

}  // namespace android
