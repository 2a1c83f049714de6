// The shares of PeerLimits at each bound and one past it, for tables of several sizes, with the
// limits taken from PeerLimits itself: a uid, a pid and all peers together get exactly their
// share of connections, and a peer exactly its room of descriptors, never one more.

#include <stddef.h>
#include <sys/types.h>

#include <string>

#include <gtest/gtest.h>

#include "PeerLimits.h"

using namespace android;

namespace {

constexpr size_t kTableSizes[] = {64, 256, 1024, 4096};

// Connections of `uid` spread over pids from `firstPid`, each up to its pid's share, until the
// uid holds `count`; false if one of them is refused.
bool connect(PeerLimits* limits, uid_t uid, pid_t firstPid, size_t count) {
    const size_t perPid = limits->limits().connectionsPerPid;
    for (size_t i = 0; i < count; ++i) {
        PeerLimits::Peer displaced{};
        const pid_t pid = firstPid + pid_t(i / perPid);
        if (limits->addConnection(pid, uid, false, &displaced) != PeerLimits::kAdmitted) {
            return false;
        }
    }
    return true;
}

PeerLimits::Admission oneMore(PeerLimits* limits, pid_t pid, uid_t uid) {
    PeerLimits::Peer displaced{};
    return limits->addConnection(pid, uid, false, &displaced);
}

}  // namespace

TEST(PeerLimitsTest, ConnectionsStopAtEachShare) {
    for (size_t table : kTableSizes) {
        const PeerLimits::Limits l = PeerLimits::forTableSize(table);
        const std::string row = "table " + std::to_string(table);
        {
            PeerLimits limits(l);
            ASSERT_TRUE(connect(&limits, 1000, 100, l.connectionsPerPid)) << row;
            EXPECT_EQ(PeerLimits::kRefused, oneMore(&limits, 100, 1000)) << row << ": pid";
        }
        {
            PeerLimits limits(l);
            ASSERT_TRUE(connect(&limits, 1000, 100, l.connectionsPerUid)) << row;
            EXPECT_EQ(PeerLimits::kRefused, oneMore(&limits, 999, 1000)) << row << ": uid";
            EXPECT_EQ(PeerLimits::kAdmitted, oneMore(&limits, 999, 1001)) << row << ": other uid";
        }
        {
            PeerLimits limits(l);
            size_t held = 0;
            for (uid_t uid = 2000; held < l.connections; ++uid) {
                const size_t take = std::min(l.connectionsPerUid, l.connections - held);
                ASSERT_TRUE(connect(&limits, uid, pid_t(uid) * 100, take)) << row;
                held += take;
            }
            EXPECT_EQ(l.connections, limits.connectionsHeld()) << row;
            EXPECT_EQ(PeerLimits::kRefused, oneMore(&limits, 1, 1)) << row << ": all peers";
            limits.removeConnection(200000, 2000);
            EXPECT_EQ(PeerLimits::kAdmitted, oneMore(&limits, 1, 1)) << row << ": after a close";
        }
    }
}

TEST(PeerLimitsTest, DescriptorsStopAtEachRoom) {
    for (size_t table : kTableSizes) {
        const PeerLimits::Limits l = PeerLimits::forTableSize(table);
        const std::string row = "table " + std::to_string(table);
        {
            PeerLimits limits(l);
            EXPECT_FALSE(limits.takeDescriptors(100, 1000, l.descriptorsPerPid + 1)) << row;
            ASSERT_TRUE(limits.takeDescriptors(100, 1000, l.descriptorsPerPid)) << row;
            EXPECT_FALSE(limits.takeDescriptors(100, 1000, 1)) << row << ": pid";
            limits.releaseDescriptors(100, 1000, 1);
            EXPECT_TRUE(limits.takeDescriptors(100, 1000, 1)) << row << ": after a release";
        }
        {
            PeerLimits limits(l);
            size_t held = 0;
            for (pid_t pid = 100; held < l.descriptorsPerUid; ++pid) {
                const size_t take = std::min(l.descriptorsPerPid, l.descriptorsPerUid - held);
                ASSERT_TRUE(limits.takeDescriptors(pid, 1000, take)) << row;
                held += take;
            }
            EXPECT_FALSE(limits.takeDescriptors(999, 1000, 1)) << row << ": uid";
            EXPECT_TRUE(limits.takeDescriptors(999, 1001, 1)) << row << ": other uid";
        }
        {
            PeerLimits limits(l);
            size_t held = 0;
            for (uid_t uid = 2000; held < l.descriptors; ++uid) {
                for (pid_t pid = 1; pid <= 8 && held < l.descriptors; ++pid) {
                    const size_t take = std::min(l.descriptorsPerPid, l.descriptors - held);
                    if (limits.takeDescriptors(pid_t(uid) * 100 + pid, uid, take)) held += take;
                }
            }
            EXPECT_FALSE(limits.takeDescriptors(1, 1, 1)) << row << ": all peers";
        }
    }
}

// A descriptor charge gives back what it took however the message ends, and what keep() drops.
TEST(PeerLimitsTest, ChargeGivesBackWhatItTook) {
    const PeerLimits::Limits l = PeerLimits::forTableSize(256);
    PeerLimits limits(l);
    {
        DescriptorCharge charge;
        ASSERT_TRUE(charge.take(&limits, 100, 1000, l.descriptorsPerPid));
        EXPECT_FALSE(limits.takeDescriptors(100, 1000, 1));
        charge.keep(1);
        EXPECT_TRUE(limits.takeDescriptors(100, 1000, l.descriptorsPerPid - 1));
        limits.releaseDescriptors(100, 1000, l.descriptorsPerPid - 1);
    }
    EXPECT_TRUE(limits.takeDescriptors(100, 1000, l.descriptorsPerPid));
}
