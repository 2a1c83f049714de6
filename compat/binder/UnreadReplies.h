// UnreadReplies: the connections whose caller has not yet read the last reply it was sent,
// kept unwatched until it has.
//
// The server reads a connection's next call only once its caller has taken the reply to the
// one before, so a caller that pipelines calls and never reads its replies leaves one reply
// in the kernel, not a send buffer full of them; accepted sockets get a send buffer sized for
// one reply besides. A caller that reads each reply before it sends its next call, as BpBinder
// does, is never held here: the kernel frees a record before the read that takes it returns.
//
// The kernel tells nobody when a peer reads. Write space is no sign for a SOCK_SEQPACKET
// socket: it is reported while what is queued takes at most a quarter of the send buffer,
// which a small reply does even in the smallest buffer the kernel allows. So each parked
// connection's send queue is looked at again on a timer, soon at first and then less and less
// often: a caller that reads late is answered late, and one that never reads costs an ioctl
// a tenth of a second. Times are rounded to the interval, so the rechecks of many connections
// come together.
//
// Threads: the thread that has a connection parks it, and from then on the connection belongs
// here, as it would to a thread; the pool thread that takes the timer's event rechecks and
// resumes, handing the connection back. Locks: mLock guards the parked entries and the time the
// timer is set for.
#pragma once

#include <stddef.h>

#include <functional>
#include <vector>

#include <android-base/unique_fd.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

namespace android {

class UnreadReplies {
public:
    // The monotonic clock that the rechecks and the timer are reckoned by; tests give their own.
    using Clock = std::function<nsecs_t()>;
    UnreadReplies();
    explicit UnreadReplies(Clock clock);

    // Makes the timer; its descriptor (for the poll set of the thread that rechecks) or -1.
    int setUp();
    int timerFd() const { return mTimer.get(); }

    // True when this end of `fd` has sent something that its peer has not read yet.
    static bool unread(int fd);
    // Gives an accepted socket a send buffer that holds one reply.
    static void sizeSendBuffer(int fd);

    // Holds `fd`'s connection until its peer has read what it was sent; `resume` then runs on
    // the thread that rechecks, and hands the connection back.
    void park(int fd, std::function<void()> resume);
    // For the thread that took the timer's event: resumes the connections whose replies have
    // been read, and sets the timer for the rest.
    void recheck();

private:
    struct Parked {
        int fd;
        std::function<void()> resume;
        nsecs_t due;
        nsecs_t interval;
    };

    UnreadReplies(const UnreadReplies&) = delete;
    UnreadReplies& operator=(const UnreadReplies&) = delete;
    // Sets the timer to go off by `due`, unless it already goes off sooner.
    void wakeByLocked(nsecs_t due) REQUIRES(mLock);

    const Clock mClock;
    base::unique_fd mTimer;
    Mutex mLock;
    std::vector<Parked> mParked GUARDED_BY(mLock);
    nsecs_t mTimerDue GUARDED_BY(mLock);  // 0 when the timer is not set
};

}  // namespace android
