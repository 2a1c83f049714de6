// The connections parked until their caller reads its last reply, on a clock of the test's
// own: a reply read is resumed at the next recheck, one unread is not, and a connection parked
// while the timer is set far ahead brings the timer forward to its own first recheck (or a
// caller that reads at once waits out the longest interval of another, for every call).

#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "UnreadReplies.h"

using namespace android;

namespace {

constexpr nsecs_t kSecond = 1000000000LL;
constexpr nsecs_t kMs = 1000000LL;

struct Connection {
    Connection() {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds));
        server.reset(fds[0]);
        client.reset(fds[1]);
    }
    void reply() { EXPECT_EQ(1, write(server.get(), "r", 1)); }
    void readReply() {
        char c;
        EXPECT_EQ(1, read(client.get(), &c, 1));
    }
    base::unique_fd server, client;
};

class UnreadRepliesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(mReplies.setUp(), 0); }

    // Time and a recheck, as the thread that takes the timer's event does.
    void after(nsecs_t time) {
        mNow += time;
        mReplies.recheck();
    }
    // What is left until the timer goes off, by the real clock it runs on.
    nsecs_t timerLeft() {
        struct itimerspec when;
        EXPECT_EQ(0, timerfd_gettime(mReplies.timerFd(), &when));
        return nsecs_t(when.it_value.tv_sec) * kSecond + when.it_value.tv_nsec;
    }

    nsecs_t mNow = 1000 * kSecond;
    UnreadReplies mReplies{[this] { return mNow; }};
};

}  // namespace

TEST_F(UnreadRepliesTest, ResumedOnceTheReplyIsRead) {
    Connection c;
    c.reply();
    int resumed = 0;
    mReplies.park(c.server.get(), [&] { ++resumed; });
    after(kSecond);
    EXPECT_EQ(0, resumed) << "resumed with its reply unread";
    c.readReply();
    after(kSecond);
    EXPECT_EQ(1, resumed);
    after(kSecond);
    EXPECT_EQ(1, resumed) << "resumed twice";
}

TEST_F(UnreadRepliesTest, AConnectionParkedLaterBringsTheTimerForward) {
    Connection slow;
    slow.reply();
    mReplies.park(slow.server.get(), [] {});
    // A caller that never reads: its rechecks grow apart to the longest interval.
    for (int i = 0; i < 16; ++i) after(kSecond);
    const nsecs_t slowLeft = timerLeft();

    Connection quick;
    quick.reply();
    mReplies.park(quick.server.get(), [] {});
    // The real clock only runs down what is left, so this holds however slow the machine is.
    EXPECT_LE(timerLeft(), 10 * kMs) << "left at the unread reply's " << slowLeft << " ns";
}
