/*
 * Checks how a change of foreground app moves the live audio track count between the receiver and
 * sPackageHash, the process-wide table of remembered packages. A test brings an app forward with
 * checkForeground, adds tracks with updateState, changes to another app, then compares the
 * snapshot, the table and the log. A leaving app's count is stored only if it has live tracks and
 * the newcomer has no entry; a newcomer with an entry gets its stored count back. The table
 * outlives a receiver, so tests with a table of rows call resetProcess and build a new receiver
 * for each row.
 */
#include <string>
#include <vector>

#include <utils/String8.h>

#include "SceneFixture.h"

using namespace android;

namespace {

class ForegroundTest : public oxa_test::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        mReceiver.setNodeNotifying(false);
        mReceiver.setFramePacingInUse(false);
    }
    // Puts `package` in the foreground with `tracks` live audio tracks.
    void foregroundWithTracks(const char* package, int tracks) {
        // For a remembered package this first restores the stored count, and the loop adds to it:
        // a stored 7 and one track give 8, not 1.
        mReceiver.checkForeground(String16(package));
        for (int i = 0; i < tracks; ++i) mReceiver.updateState(AUDIOTRACK, CONSTRUCT);
    }
    int32_t count() const { return mReceiver.snapshot().audioTrackCount; }
    int32_t slot() const { return mReceiver.snapshot().states[AUDIOTRACK]; }
    static const ProcessStatus* record(const char* package) {
        // The index is signed because indexOfKey answers a missing key with a negative value;
        // callers then get nullptr.
        const ssize_t i = sPackageHash.indexOfKey(String16(package));
        return i >= 0 ? sPackageHash.valueAt(size_t(i)) : nullptr;
    }
    static void fillPackageHash(size_t entries) {
        for (size_t i = 0; i < entries; ++i) {
            // Zero padding keeps the names distinct and of equal length, so `entries` calls leave
            // exactly that many keys.
            rememberPackage(String16(oxa_test::format("pkg.%05zu", i).c_str()), 0, 1);
        }
    }

    SceneKnowledgeReceiver mReceiver;
};

}  // namespace

TEST_F(ForegroundTest, SameNameTwiceChangesNothing) {
    foregroundWithTracks("com.a", 2);
    mLog.clear();
    // If the same name were handled as a change, the two live tracks would count as an audible
    // leave and could add an entry to the table.
    mReceiver.checkForeground(String16("com.a"));
    EXPECT_TRUE(serviceLog().empty());
    EXPECT_EQ(2, count());
    EXPECT_EQ(0u, sPackageHash.size());
}

// The four outcomes of a change, by the leaving count and whether the newcomer is remembered.
TEST_F(ForegroundTest, FourOutcomesOfAChange) {
    const struct {
        const char* name;
        int leavingTracks;
        int incomingRemembered;  // 0: not remembered; else its remembered count
        std::vector<std::string> lines;
        int32_t count;
        int32_t slot;
    } rows[] = {
            {"quiet, new", 0, 0, {"FG app changed: from com.a to com.b"}, 0, DESTRUCT},
            {"quiet, remembered",
             0,
             4,
             {"FG app changed: from com.a to com.b", "launched app resumed"},
             4,
             CONSTRUCT},
            {"audible, new",
             2,
             0,
             {"FG app changed: from com.a to com.b", "irregular AudioTrack usage"},
             0,
             DESTRUCT},
            {"audible, remembered",
             2,
             4,
             {"FG app changed: from com.a to com.b", "irregular AudioTrack usage",
              "launched app resumed"},
             4,
             CONSTRUCT},
    };
    for (const auto& row : rows) {
        // Without the reset, the com.a entry recorded by the "audible, new" row would still be
        // there when the next row expects none.
        android::SceneState::resetProcess();
        SceneKnowledgeReceiver r;
        r.setNodeNotifying(false);
        r.checkForeground(String16("com.a"));
        for (int i = 0; i < row.leavingTracks; ++i) r.updateState(AUDIOTRACK, CONSTRUCT);
        if (row.incomingRemembered) rememberPackage(String16("com.b"), 9, row.incomingRemembered);
        // Set before the leave, since the entry for com.a must carry the pid current at that
        // moment.
        sForegroundPid = 321;
        // Drops the line logged when com.a itself came forward, so that only the second change is
        // compared.
        mLog.clear();
        r.checkForeground(String16("com.b"));
        EXPECT_EQ(row.lines, serviceLog()) << row.name;
        EXPECT_EQ(row.count, r.snapshot().audioTrackCount) << row.name;
        EXPECT_EQ(row.slot, r.snapshot().states[AUDIOTRACK]) << row.name;
        const ProcessStatus* a = record("com.a");
        if (row.leavingTracks && !row.incomingRemembered) {
            ASSERT_NE(nullptr, a) << row.name;
            EXPECT_EQ(row.leavingTracks, a->audioTrackCount) << row.name;
            EXPECT_EQ(321, a->pid) << row.name;
        } else {
            EXPECT_EQ(nullptr, a) << row.name << ": only an audible leave for a newcomer records";
        }
    }
}

TEST_F(ForegroundTest, FirstChangeLogsEmptyOldNameAndLeavesNoUninitializedSlot) {
    // No track event has arrived yet; the first change must turn this into DESTRUCT, as the count
    // is 0.
    EXPECT_EQ(UNINITIALIZED, slot());
    mReceiver.checkForeground(String16("com.launcher"));
    EXPECT_EQ((std::vector<std::string>{"FG app changed: from  to com.launcher"}), serviceLog());
    EXPECT_EQ(DESTRUCT, slot());
}

TEST_F(ForegroundTest, ReturningAppGetsItsCountBackAndALaterLeaveReplacesIt) {
    foregroundWithTracks("com.game", 2);
    mReceiver.checkForeground(String16("com.launcher"));
    EXPECT_EQ(0, count());
    mReceiver.checkForeground(String16("com.game"));
    EXPECT_EQ(2, count());
    EXPECT_EQ(CONSTRUCT, slot());

    mReceiver.updateState(AUDIOTRACK, CONSTRUCT);  // now 3
    // com.other has no entry, so this leave is recorded and the stored 2 becomes 3.
    mReceiver.checkForeground(String16("com.other"));
    EXPECT_EQ(1u, sPackageHash.size()) << "com.game replaced, com.launcher never recorded";
    EXPECT_EQ(nullptr, record("com.launcher"));
    EXPECT_EQ(3, record("com.game")->audioTrackCount);
    mReceiver.checkForeground(String16("com.game"));
    EXPECT_EQ(3, count());
    mReceiver.checkForeground(String16("com.launcher"));
    mReceiver.checkForeground(String16("com.game"));
    EXPECT_EQ(3, count()) << "the entry stays and gives its count back at every return";
}

TEST_F(ForegroundTest, AudibleLeaveTowardARememberedAppRecordsNothing) {
    rememberPackage(String16("com.b"), 1, 5);
    rememberPackage(String16("com.a"), 1, 7);
    foregroundWithTracks("com.a", 1);  // resumes 7, then one more
    // com.a leaves with 8 live tracks, but com.b has an entry, so the stored 7 stays as it was.
    mReceiver.checkForeground(String16("com.b"));
    EXPECT_EQ(7, record("com.a")->audioTrackCount) << "not updated: the newcomer is remembered";
    EXPECT_EQ(5, count());
}

// The table takes one more entry while it holds at most the bound: 10240 -> 10241, then none.
TEST_F(ForegroundTest, LaunchMemoryBound) {
    const struct {
        size_t before;
        size_t after;
    } rows[] = {{10239, 10240}, {10240, 10241}, {10241, 10241}};
    for (const auto& row : rows) {
        android::SceneState::resetProcess();
        SceneKnowledgeReceiver r;
        r.setNodeNotifying(false);
        fillPackageHash(row.before);
        // Neither zz name matches a pkg. filler, so the leave needs a new slot and the newcomer is
        // unknown, the one case that records.
        r.checkForeground(String16("zz.leaving"));
        r.updateState(AUDIOTRACK, CONSTRUCT);
        mLog.clear();
        r.checkForeground(String16("zz.incoming"));
        EXPECT_EQ(row.after, sPackageHash.size()) << row.before;
        EXPECT_EQ((std::vector<std::string>{"FG app changed: from zz.leaving to zz.incoming",
                                            "irregular AudioTrack usage"}),
                  serviceLog())
                << row.before;
        // A full table refuses only the entry; the count still starts from 0 for the newcomer.
        EXPECT_EQ(0, r.snapshot().audioTrackCount) << row.before;
    }
}

TEST_F(ForegroundTest, KeysOrderByUnitsCaseAndPrefix) {
    const char* names[] = {"com.b", "com.B", "com.", "com.ba", "", "Com.b"};
    for (const char* n : names) {
        foregroundWithTracks(n, 1);
    }
    // A name is stored when it is left, so the last one in the list needs one more change.
    mReceiver.checkForeground(String16("the.end"));
    ASSERT_EQ(6u, sPackageHash.size()) << "case and prefix make different keys";
    // Keys compare by code unit, capitals before small letters and a prefix before its extensions:
    // "com.B" (0x42) comes before "com.b" (0x62), then "com.ba".
    const std::vector<std::string> sorted = {"", "Com.b", "com.", "com.B", "com.b", "com.ba"};
    for (size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(sorted[i], String8(sPackageHash.keyAt(i)).string()) << i;
    }
    mReceiver.checkForeground(String16(""));
    EXPECT_EQ(1, count()) << "the empty name is a key like any other";
}

// What one remembered name can cost is bounded: a name longer than any package's is not
// kept, while everything else of the change happens as usual. Guards a launch memory that
// took names of any length, 100 KB each, up to its bound of entries.
TEST_F(ForegroundTest, NamesLongerThanAnyPackageAreNotRemembered) {
    const struct {
        size_t length;
        bool remembered;
    } rows[] = {{255, true}, {256, false}, {100 * 1024, false}};
    for (const auto& row : rows) {
        android::SceneState::resetProcess();
        SceneKnowledgeReceiver r;
        r.setNodeNotifying(false);
        // Each 'p' becomes one UTF-16 unit, so row.length is also the length in units: 255 is
        // kept, 256 is not.
        const std::string name(row.length, 'p');
        r.checkForeground(String16(name.c_str()));
        r.updateState(AUDIOTRACK, CONSTRUCT);
        mLog.clear();
        r.checkForeground(String16("com.next"));
        EXPECT_EQ(row.remembered ? 1u : 0u, sPackageHash.size()) << row.length;
        std::vector<std::string> lines = {"irregular AudioTrack usage"};
        if (!row.remembered) {
            lines.push_back(oxa_test::format(
                    "not remembering a package name of %zu units, longer than 255", row.length));
        }
        const auto logged = serviceLog();
        // Stops here on an empty log, because begin() + 1 below would step past its end. That step
        // skips the change line, which contains the long name.
        ASSERT_FALSE(logged.empty()) << row.length;
        EXPECT_EQ(lines, std::vector<std::string>(logged.begin() + 1, logged.end())) << row.length;
        EXPECT_EQ(0, r.snapshot().audioTrackCount) << row.length;
        EXPECT_EQ(DESTRUCT, r.snapshot().states[AUDIOTRACK]) << row.length;
    }
}
