#include <errno.h>
#include <stdint.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <log/log_sink.h>
#include <sim/DevicePaths.h>

#include "ClassifierRules.h"
#include "EventNotify.h"
#include "SceneFixture.h"

using namespace android;
using oxa_test::SceneTest;

namespace {

const uint32_t kAnyState = 0xFFFFFFFFu;  // leave the slot as it is

struct Slots {
    uint32_t hwc;
    bool audioAlive;
    uint32_t gpu;
    uint32_t egl;
    uint32_t wakelock = kAnyState;
};

void feed(SceneKnowledgeReceiver& r, const Slots& s) {
    r.setNodeNotifying(false);  // only the slots matter here
    r.setFramePacingInUse(false);
    r.updateState(HWC, s.hwc);
    r.updateState(AUDIOTRACK, s.audioAlive ? CONSTRUCT : DESTRUCT);
    r.updateState(GPU_UTILIZATION, s.gpu);
    if (s.egl != kAnyState) r.updateState(EGL, s.egl);
    if (s.wakelock != kAnyState) r.updateState(WAKELOCK, s.wakelock);
}

}  // namespace

TEST_F(SceneTest, ClassifierRulesOverSlotStates) {
    const struct {
        uint32_t rule;
        Slots slots;
        int32_t game;
    } rows[] = {
            {1, {GAME_SCENE, false, LOW, kAnyState}, 1},
            {1, {OTHER_SCENE, true, HIGH, kAnyState}, 0},
            {2, {GAME_SCENE, false, HIGH, kAnyState}, 0},
            {2, {GAME_SCENE, true, LOW, kAnyState}, 1},
            {3, {OTHER_SCENE, true, LOW, kAnyState}, 1},
            {3, {GAME_SCENE, false, HIGH, kAnyState}, 0},
            {4, {OTHER_SCENE, true, HIGH, kAnyState}, 1},
            {4, {GAME_SCENE, true, LOW, kAnyState}, 0},
            {4, {GAME_SCENE, false, HIGH, kAnyState}, 0},
            {5, {OTHER_SCENE, true, HIGH, kAnyState}, 1},
            {5, {GAME_SCENE, true, LOW, kAnyState}, 0},
            {5, {GAME_SCENE, false, HIGH, kAnyState}, 0},
            {6, {OTHER_SCENE, true, HIGH, kAnyState}, 1},  // EGL never reported
            {6, {OTHER_SCENE, true, HIGH, CREATE_CONTEXT}, 0},
            {6, {OTHER_SCENE, true, HIGH, DESTROY_CONTEXT}, 1},
            {6, {OTHER_SCENE, true, LOW, DESTROY_CONTEXT}, 0},
            {0, {GAME_SCENE, true, HIGH, DESTROY_CONTEXT}, 0},
            {8, {GAME_SCENE, true, HIGH, DESTROY_CONTEXT}, 0},
            // Rule 7 weighs the sources together. The composer's game scene alone is a game
            // (a 3D game before its audio starts)...
            {7, {GAME_SCENE, false, LOW, kAnyState}, 1},
            // ...save a silent GL surface with a context of its own (a camera preview)...
            {7, {GAME_SCENE, false, HIGH, CREATE_CONTEXT}, 0},
            // ...which its audio makes a game again (a 3D game loading with its music on).
            {7, {GAME_SCENE, true, LOW, CREATE_CONTEXT}, 1},
            // Audio and a busy GPU without a game scene: a 2D game drawn in ordinary layers...
            {7, {OTHER_SCENE, true, HIGH, kAnyState}, 1},
            {7, {OTHER_SCENE, true, HIGH, CREATE_CONTEXT, RELEASE}, 1},
            // ...but not while a wakelock is held (video, a call, navigation, music).
            {7, {OTHER_SCENE, true, HIGH, kAnyState, ACQUIRE}, 0},
            {7, {OTHER_SCENE, true, LOW, kAnyState}, 0},
            {7, {OTHER_SCENE, false, HIGH, DESTROY_CONTEXT}, 0},
            // The wakelock only vetoes the audio clause: the composer's word still counts.
            {7, {GAME_SCENE, true, HIGH, kAnyState, ACQUIRE}, 1},
            {0xFFFFFFFFu, {GAME_SCENE, true, HIGH, kAnyState}, 0},
            {1, {GAME_SCENE + 100, true, HIGH, kAnyState}, 0},  // unknown states match nothing
    };
    for (const auto& row : rows) {
        SceneKnowledgeReceiver r;
        r.setClassifier(row.rule);
        feed(r, row.slots);
        EXPECT_EQ(row.game, r.classify())
                << "rule " << row.rule << " hwc " << row.slots.hwc << " audio "
                << row.slots.audioAlive << " gpu " << row.slots.gpu << " egl " << row.slots.egl
                << " wakelock " << row.slots.wakelock;
    }
}

// The rule table and the receiver agree: every rule the table names can make a game of some
// scene, and the numbers around the table never do. A rule added to one but not the other
// fails here.
TEST_F(SceneTest, RuleTableMatchesTheRulesTheReceiverEvaluates) {
    const Slots everyGameSign = {GAME_SCENE, true, HIGH, DESTROY_CONTEXT, RELEASE};
    uint32_t last = 0;
    for (size_t i = 0; i < kClassifierRuleCount; ++i) {
        const ClassifierRule& rule = kClassifierRules[i];
        EXPECT_EQ(&rule, findClassifierRule(rule.number)) << rule.name;
        EXPECT_GT(rule.number, last) << rule.name << ": the table is in number order";
        last = rule.number;
        SceneKnowledgeReceiver r;
        r.setClassifier(rule.number);
        feed(r, everyGameSign);
        EXPECT_EQ(kModeGame, r.classify()) << "rule " << rule.number << " (" << rule.name << ")";
    }
    for (uint32_t number : {0u, last + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(nullptr, findClassifierRule(number)) << number;
        SceneKnowledgeReceiver r;
        r.setClassifier(number);
        feed(r, everyGameSign);
        EXPECT_EQ(kModeNonGame, r.classify()) << "rule " << number;
    }
}

// The count starts at 0, or at that of a remembered package that returns to the foreground
// (so a test can start it near its top without 2^31 reports). A count that wrapped at the top
// went negative, and its next destruct took the slot, and with it the game, away while more
// than two billion tracks were still alive.
TEST_F(SceneTest, AudioTrackCountAndSlot) {
    const struct {
        const char* name;
        int32_t start;
        std::vector<uint32_t> reports;
        int32_t count;
        int32_t slot;
    } rows[] = {
            {"none", 0, {}, 0, UNINITIALIZED},
            {"start only", 0, {START}, 0, DESTRUCT},
            {"destruct at zero", 0, {DESTRUCT}, 0, DESTRUCT},
            {"one construct", 0, {CONSTRUCT}, 1, CONSTRUCT},
            {"two up one down", 0, {CONSTRUCT, CONSTRUCT, DESTRUCT}, 1, CONSTRUCT},
            {"two up two down", 0, {CONSTRUCT, CONSTRUCT, DESTRUCT, DESTRUCT}, 0, DESTRUCT},
            {"down below zero then up", 0, {DESTRUCT, DESTRUCT, CONSTRUCT}, 1, CONSTRUCT},
            {"other state keeps count", 0, {CONSTRUCT, STOP, 99}, 1, CONSTRUCT},
            {"one below the top, then up", INT32_MAX - 1, {CONSTRUCT}, INT32_MAX, CONSTRUCT},
            {"up at the top stays there", INT32_MAX, {CONSTRUCT, CONSTRUCT}, INT32_MAX, CONSTRUCT},
            {"up at the top, down", INT32_MAX, {CONSTRUCT, DESTRUCT}, INT32_MAX - 1, CONSTRUCT},
    };
    for (const auto& row : rows) {
        android::SceneState::resetProcess();
        SceneKnowledgeReceiver r;
        r.setNodeNotifying(false);
        r.setClassifier(3);  // audio alone decides
        if (row.start != 0) {
            rememberPackage(String16("com.loud"), 1, row.start);
            r.checkForeground(String16("com.loud"));
            ASSERT_EQ(row.start, r.snapshot().audioTrackCount) << row.name;
        }
        for (uint32_t state : row.reports) r.updateState(AUDIOTRACK, state);
        const auto s = r.snapshot();
        EXPECT_EQ(row.count, s.audioTrackCount) << row.name;
        EXPECT_EQ(row.slot, s.states[AUDIOTRACK]) << row.name;
        EXPECT_EQ(row.slot == CONSTRUCT ? kModeGame : kModeNonGame, r.classify()) << row.name;
    }
}

TEST_F(SceneTest, SourceAboveFourIsRejectedWithoutAnyChange) {
    SceneKnowledgeReceiver r;
    r.setForcedVerdict(1);  // would notify if the report got that far
    const auto before = r.snapshot();
    for (uint32_t source : {5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(-22, r.updateState(source, CONSTRUCT)) << source;
    }
    const auto after = r.snapshot();
    for (uint32_t i = 0; i < kAppInfoSourceCount; ++i) EXPECT_EQ(before.states[i], after.states[i]);
    EXPECT_EQ(0, SceneKnowledgeReceiver::lastMode());
    EXPECT_TRUE(nodeCommands().empty());
}

TEST_F(SceneTest, ChangeOfVerdictNotifiesNodeAndFramePacing) {
    SceneKnowledgeReceiver r;
    r.setClassifier(4);
    // The count goes up, but non-game equals the initial last verdict: nothing is sent.
    EXPECT_EQ(0, r.updateState(AUDIOTRACK, CONSTRUCT));
    EXPECT_TRUE(nodeCommands().empty());
    EXPECT_EQ(5, r.updateState(GPU_UTILIZATION, HIGH)) << "five bytes written";
    EXPECT_EQ(1, r.updateState(GPU_UTILIZATION, HIGH)) << "unchanged verdict returns it";
    EXPECT_EQ(5, r.updateState(AUDIOTRACK, DESTRUCT));
    EXPECT_EQ((std::vector<std::string>{"oxa 1", "oxa 0"}), nodeCommands());
    EXPECT_EQ((std::vector<std::string>{"resume", "pause"}), pacingCalls());
    EXPECT_TRUE(serviceLog().empty()) << "updateState logs nothing of its own";
}

// The node is told first, frame pacing after: with the node gone, the line of its failed open
// is logged while frame pacing has been called for no change yet.
TEST_F(SceneTest, ChangeOfVerdictTellsTheNodeBeforeFramePacing) {
    kel_destroy(mKel);
    mKel = nullptr;
    struct Probe {
        const oxa_test::TestEnv* env;
        std::vector<size_t> pacingCallsAtNodeFailure;
    } probe{&mEnv, {}};
    oxa_log_set_sink(
            [](void* context, int, const char*, const char* text) {
                auto* p = static_cast<Probe*>(context);
                if (strncmp(text, "fail on opening file", 20) == 0) {
                    p->pacingCallsAtNodeFailure.push_back(
                            p->env->readLogTexts(oxa_sim::kQmoCallsLog).size());
                }
            },
            &probe);
    SceneKnowledgeReceiver r;
    r.setClassifier(1);
    r.updateState(HWC, GAME_SCENE);
    r.updateState(HWC, OTHER_SCENE);
    oxa_log_set_sink(nullptr, nullptr);
    EXPECT_EQ((std::vector<size_t>{0, 1}), probe.pacingCallsAtNodeFailure);
    EXPECT_EQ((std::vector<std::string>{"resume", "pause"}), pacingCalls());
}

TEST_F(SceneTest, SwitchesGateNodeAndFramePacing) {
    SceneKnowledgeReceiver r;
    r.setClassifier(1);
    r.setNodeNotifying(false);
    EXPECT_EQ(1, r.updateState(HWC, GAME_SCENE));
    EXPECT_EQ(1, SceneKnowledgeReceiver::lastMode());
    r.setNodeNotifying(true);
    EXPECT_EQ(1, r.updateState(HWC, GAME_SCENE)) << "switching on sends nothing by itself";
    EXPECT_TRUE(nodeCommands().empty());
    EXPECT_EQ((std::vector<std::string>{"resume"}), pacingCalls());

    r.setFramePacingInUse(false);  // frame pacing not in use: the tunex switch alone is not enough
    EXPECT_EQ(5, r.updateState(HWC, OTHER_SCENE));
    r.setFramePacingInUse(true);
    r.setFramePacingNotifying(false);
    EXPECT_EQ(5, r.updateState(HWC, GAME_SCENE));
    EXPECT_EQ((std::vector<std::string>{"oxa 0", "oxa 1"}), nodeCommands());
    EXPECT_EQ((std::vector<std::string>{"resume"}), pacingCalls());
}

// A forced verdict is taken unchanged, whatever the rule says; only kNoForcedVerdict (-1)
// gives the decision back to the classifier, not any other negative value.
TEST_F(SceneTest, ForcedVerdicts) {
    SceneKnowledgeReceiver r;
    r.setFramePacingInUse(false);
    const struct {
        int32_t forced;
        int32_t result;
        int32_t lastMode;
        const char* command;  // what reaches the node, if anything
    } steps[] = {
            {1, 5, 1, "oxa 1"},                 // the rule says non-game
            {2, 2, 2, nullptr},                 // a value that is no verdict: recorded, never sent
            {kNoForcedVerdict, 5, 0, "oxa 0"},  // the rule again: 0 after 2 is a change
            {-2, -2, -2, nullptr},
            {kNoForcedVerdict, 5, 0, "oxa 0"},
    };
    std::vector<std::string> sent;
    for (const auto& step : steps) {
        r.setForcedVerdict(step.forced);
        EXPECT_EQ(step.result, r.updateState(HWC, OTHER_SCENE)) << step.forced;
        EXPECT_EQ(step.lastMode, SceneKnowledgeReceiver::lastMode()) << step.forced;
        if (step.command) sent.push_back(step.command);
        EXPECT_EQ(sent, nodeCommands()) << step.forced;
    }
}

TEST_F(SceneTest, ChangeClassifierLogsOldAndNewAndDoesNotReclassify) {
    SceneKnowledgeReceiver r;
    r.setClassifier(4);
    r.updateState(HWC, GAME_SCENE);
    r.changeClassifier(7);
    r.changeClassifier(1);
    EXPECT_EQ((std::vector<std::string>{"classifier changed, from 4 to 7",
                                        "classifier changed, from 7 to 1"}),
              serviceLog());
    EXPECT_EQ(0, SceneKnowledgeReceiver::lastMode()) << "the next report reclassifies, not this";
    EXPECT_EQ(1u, r.snapshot().classifier);
}

// The node as a plain file: the exact bytes, no truncation or append, and its times.
TEST_F(SceneTest, NodeGetsExactBytesAndFreshTimes) {
    kel_destroy(mKel);
    mKel = nullptr;
    writeNode("");
    struct utimbuf old = {1000, 1000};
    ASSERT_EQ(0, utime(nodePath().c_str(), &old));
    EXPECT_EQ(5, writeEventNotify("oxa 1"));
    EXPECT_EQ("oxa 1", nodeText());
    EXPECT_EQ(5, writeEventNotify("oxa 0"));
    EXPECT_EQ("oxa 0", nodeText()) << "written at the start";
    struct stat st;
    ASSERT_EQ(0, stat(nodePath().c_str(), &st));
    EXPECT_GT(st.st_mtime, time(nullptr) - 60);
    EXPECT_GT(st.st_atime, time(nullptr) - 60);
}

TEST_F(SceneTest, MissingNodeIsLoggedVerdictKeptAndFramePacingStillCalled) {
    kel_destroy(mKel);
    mKel = nullptr;
    SceneKnowledgeReceiver r;
    r.setClassifier(1);
    EXPECT_EQ(0, r.updateState(HWC, OTHER_SCENE));
    EXPECT_TRUE(serviceLog().empty()) << "an unchanged verdict does not even open the node";
    EXPECT_EQ(-1, r.updateState(HWC, GAME_SCENE));
    EXPECT_EQ(1, SceneKnowledgeReceiver::lastMode());
    EXPECT_EQ((std::vector<std::string>{"resume"}), pacingCalls());
    EXPECT_EQ((std::vector<std::string>{"fail on opening file: " + nodePath() +
                                        ", err=" + strerror(ENOENT)}),
              serviceLog());
    EXPECT_FALSE(mEnv.exists(oxa_sim::kEventNode)) << "the node is never created";
    EXPECT_EQ(1, r.updateState(HWC, GAME_SCENE)) << "a failed command is not retried";
}

TEST_F(SceneTest, FailedWriteIsLoggedAndNodeStillTouched) {
    kel_destroy(mKel);
    mKel = nullptr;
    writeNode("");
    struct utimbuf old = {1000, 1000};
    ASSERT_EQ(0, utime(nodePath().c_str(), &old));
    // A file size limit of zero makes the write itself fail, with EFBIG.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit none = {0, saved.rlim_max};
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &none));
    const int32_t result = writeEventNotify("oxa 1");
    setrlimit(RLIMIT_FSIZE, &saved);
    (void)signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(-1, result);
    EXPECT_EQ((std::vector<std::string>{"fail on writing " + nodePath() +
                                        ": err=" + strerror(EFBIG)}),
              serviceLog());
    struct stat st;
    ASSERT_EQ(0, stat(nodePath().c_str(), &st));
    EXPECT_GT(st.st_mtime, 1000) << "times are set after a failed write too";
}

// Takes every descriptor this process has left, under a soft limit lowered just above those in
// use, so the next open fails with EMFILE; gives them back and the limit with release().
class DescriptorsTaken {
public:
    DescriptorsTaken() {
        getrlimit(RLIMIT_NOFILE, &mSaved);
        const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0) return;
        close(probe);
        struct rlimit low = {rlim_t(probe + 8), mSaved.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) return;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) mFds.push_back(fd);
        mFull = errno == EMFILE;
    }
    ~DescriptorsTaken() { release(); }
    bool full() const { return mFull; }
    void release() {
        for (int fd : mFds) close(fd);
        mFds.clear();
        setrlimit(RLIMIT_NOFILE, &mSaved);
    }

private:
    struct rlimit mSaved;
    std::vector<int> mFds;
    bool mFull = false;
};

// A command that could not reach the node because the process was out of descriptors was lost
// for good: the node stayed on the verdict before it although descriptors came back. Now the
// last such command goes out once they are back, whether or not anything else happens.
TEST_F(SceneTest, NodeEndsOnLastCommandOnceDescriptorsAreBack) {
    kel_destroy(mKel);
    mKel = nullptr;
    const struct {
        const char* what;
        bool gameFirst;  // a game verdict written before the descriptors run out
        std::function<int32_t(SceneKnowledgeReceiver&)> whileOut;
        const char* last;
    } rows[] = {
            {"a game verdict", false,
             [](SceneKnowledgeReceiver& r) { return r.updateState(HWC, GAME_SCENE); }, "oxa 1"},
            {"a verdict and its reversal", false,
             [](SceneKnowledgeReceiver& r) {
                 r.updateState(HWC, GAME_SCENE);
                 return r.updateState(HWC, OTHER_SCENE);
             },
             "oxa 0"},
            {"the disable's command, which no later verdict repeats", true,
             [](SceneKnowledgeReceiver& r) {
                 r.silenceAndNotifyNonGame();
                 return -1;
             },
             "oxa 0"},
    };
    for (const auto& row : rows) {
        android::SceneState::resetProcess();
        writeNode(row.gameFirst ? "" : "oxa 9");
        SceneKnowledgeReceiver r;
        r.setClassifier(1);
        if (row.gameFirst) {
            ASSERT_EQ(5, r.updateState(HWC, GAME_SCENE)) << row.what;
        }
        DescriptorsTaken taken;
        ASSERT_TRUE(taken.full()) << row.what;
        EXPECT_EQ(-1, row.whileOut(r)) << row.what;
        taken.release();
        EXPECT_TRUE(oxa_test::waitFor([&] { return nodeText() == row.last; },
                                      std::chrono::milliseconds(10000)))
                << row.what << ": " << nodeText();
    }
}

// Holds the retrier of a command kept for lack of descriptors before each try, until the test
// lets it go, so a test decides what happens between the failed command and its next try.
class RetryTries {
public:
    RetryTries() {
        sTries = this;
        setEventNotifyRetryPause(&RetryTries::pause);
    }
    ~RetryTries() {
        allow(1 << 30);
        EXPECT_TRUE(oxa_test::waitFor([] { return !eventNotifyRetrying(); }))
                << "the retrier did not end";
        setEventNotifyRetryPause(nullptr);
        sTries = nullptr;
    }
    RetryTries(const RetryTries&) = delete;
    RetryTries& operator=(const RetryTries&) = delete;

    // Lets `tries` more tries go.
    void allow(int tries) {
        std::lock_guard<std::mutex> lock(mLock);
        mAllowed += tries;
        mChanged.notify_all();
    }
    // Lets every try go and waits until the retrier has ended; false if it had not in time.
    bool runOut() {
        allow(1 << 30);
        return oxa_test::waitFor([] { return !eventNotifyRetrying(); });
    }
    // Waits until the retrier has come to its pause `count` times in all, or has ended;
    // whether it came so often.
    bool pausedTimes(int count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            return mPaused >= count || !eventNotifyRetrying();
        }) && mPaused >= count;
    }

private:
    static void pause() {
        RetryTries* const self = sTries;
        std::unique_lock<std::mutex> lock(self->mLock);
        ++self->mPaused;
        self->mChanged.notify_all();
        self->mChanged.wait(lock, [self] { return self->mAllowed > 0; });
        --self->mAllowed;
    }

    static RetryTries* sTries;
    std::mutex mLock;
    std::condition_variable mChanged;
    int mAllowed = 0;
    int mPaused = 0;
};

RetryTries* RetryTries::sTries = nullptr;

// A command kept for lack of descriptors went out after a newer verdict that wrote nothing or
// after the node switch was turned off: the node got "oxa 1" while the verdict was non-game
// and the switch off. The kept command is dropped whenever a newer verdict is stored, and when
// the switch goes off.
TEST_F(SceneTest, AKeptCommandNeverOutlivesItsVerdict) {
    kel_destroy(mKel);
    mKel = nullptr;
    const struct {
        const char* what;
        std::function<void(SceneKnowledgeReceiver&)> meanwhile;
        int32_t lastMode;
    } rows[] = {
            {"the switch turned off", [](SceneKnowledgeReceiver& r) { r.setNodeNotifying(false); },
             kModeGame},
            {"a forced 2",
             [](SceneKnowledgeReceiver& r) {
                 r.setForcedVerdict(2);
                 r.updateState(HWC, GAME_SCENE);
             },
             2},
            {"a forced 2 with the switch off",
             [](SceneKnowledgeReceiver& r) {
                 r.setNodeNotifying(false);
                 r.setForcedVerdict(2);
                 r.updateState(HWC, GAME_SCENE);
             },
             2},
            {"non-game with the switch off",
             [](SceneKnowledgeReceiver& r) {
                 r.setNodeNotifying(false);
                 r.updateState(HWC, OTHER_SCENE);
             },
             kModeNonGame},
    };
    for (const auto& row : rows) {
        android::SceneState::resetProcess();
        writeNode("oxa 9");
        RetryTries tries;
        SceneKnowledgeReceiver r;
        r.setClassifier(1);
        r.setFramePacingInUse(false);
        DescriptorsTaken taken;
        ASSERT_TRUE(taken.full()) << row.what;
        EXPECT_EQ(-1, r.updateState(HWC, GAME_SCENE)) << row.what;
        taken.release();
        row.meanwhile(r);
        EXPECT_EQ(row.lastMode, SceneKnowledgeReceiver::lastMode()) << row.what;
        ASSERT_TRUE(tries.runOut()) << row.what;
        EXPECT_EQ("oxa 9", nodeText()) << row.what;
    }
}

// Two faults that no test saw: a newer command that went out left an older kept one in place,
// which then followed it ("oxa 1" after "oxa 0"); and a retrier that gave up after one more
// try without descriptors left the node on the verdict before. Each is planted and caught here.
TEST_F(SceneTest, TheRetrierSendsOnlyTheLastCommandAndKeepsTrying) {
    kel_destroy(mKel);
    mKel = nullptr;
    {
        writeNode("oxa 9");
        RetryTries tries;
        DescriptorsTaken taken;
        ASSERT_TRUE(taken.full());
        EXPECT_EQ(-1, writeEventNotify("oxa 1"));
        taken.release();
        EXPECT_EQ(5, writeEventNotify("oxa 0")) << "descriptors are back";
        ASSERT_TRUE(tries.runOut());
        EXPECT_EQ("oxa 0", nodeText()) << "newer replaced by older";
    }
    {
        writeNode("oxa 9");
        RetryTries tries;
        DescriptorsTaken taken;
        ASSERT_TRUE(taken.full());
        EXPECT_EQ(-1, writeEventNotify("oxa 1"));
        tries.allow(1 << 30);
        // Every try before the fifth pause failed for lack of descriptors.
        EXPECT_TRUE(tries.pausedTimes(5)) << "the retrier gave up while still out of them";
        taken.release();
        EXPECT_TRUE(oxa_test::waitFor([&] { return nodeText() == "oxa 1"; })) << nodeText();
    }
}

// Reports from several threads flip the verdict back and forth. Every change is notified
// exactly once, in the order the verdict took its values, so the node sees strictly
// alternating commands and the last one equals the last verdict.
TEST_F(SceneTest, ConcurrentFlipsKeepNodeInStepWithLastVerdict) {
    SceneKnowledgeReceiver r;
    r.setClassifier(1);
    std::vector<std::thread> reporters;
    reporters.reserve(4);
    for (int t = 0; t < 4; ++t) {
        reporters.emplace_back([&r, t] {
            for (int i = 0; i < 400; ++i) {
                r.updateState(HWC, (i + t) % 2 ? GAME_SCENE : OTHER_SCENE);
            }
        });
    }
    for (auto& th : reporters) th.join();
    const auto commands = nodeCommands();
    ASSERT_FALSE(commands.empty());
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(i % 2 ? "oxa 0" : "oxa 1", commands[i]) << "command " << i;
    }
    EXPECT_EQ("oxa " + std::to_string(SceneKnowledgeReceiver::lastMode()), commands.back());
    EXPECT_EQ(commands.size(), pacingCalls().size());
}

// A silence (the disable path) while reports flip the verdict: its "oxa 0" is the last
// command the node ever gets under the switches it cleared.
TEST_F(SceneTest, SilenceIsNeverOvertakenByAGameCommand) {
    SceneKnowledgeReceiver r;
    r.setClassifier(1);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread reporter([&] {
        for (int i = 0; !stop; ++i) {
            r.updateState(HWC, i % 2 ? OTHER_SCENE : GAME_SCENE);
            ++rounds;
        }
    });
    ASSERT_TRUE(oxa_test::waitFor([&] { return rounds > 50; }));
    r.silenceAndNotifyNonGame();
    const size_t atSilence = nodeCommands().size();
    ASSERT_TRUE(oxa_test::waitFor([&] { return rounds > 150; }));
    stop = true;
    reporter.join();
    const auto commands = nodeCommands();
    EXPECT_EQ(atSilence, commands.size()) << "nothing written after the switches were cleared";
    EXPECT_EQ("oxa 0", commands.back());
}

// The same as one step: a silence waits for a notification under way. Frame pacing records
// its calls in a FIFO here, which nobody reads yet, so the game's notification stops in its
// resume, after its "oxa 1" and before its step has ended; the silence on another thread must
// not get through until that resume is let go. (A silence that did not wait could clear the
// switches and write "oxa 0" between a game verdict and its "oxa 1".)
TEST_F(SceneTest, SilenceWaitsForTheNotificationUnderWay) {
    const std::string calls = mEnv.device(oxa_sim::kQmoCallsLog);
    ASSERT_EQ(0, mkfifo(calls.c_str(), 0600));
    SceneKnowledgeReceiver r;
    r.setClassifier(1);
    std::atomic<bool> waits{false};
    r.setSilenceWaitObserver([&] { waits = true; });
    std::thread game([&] { r.updateState(HWC, GAME_SCENE); });
    ASSERT_TRUE(oxa_test::waitFor([&] { return !nodeCommands().empty(); }));
    std::atomic<bool> silenced{false};
    std::thread silence([&] {
        r.silenceAndNotifyNonGame();
        silenced = true;
    });
    // The observer runs when the silence has found the step taken and is about to wait: a
    // silence that does not wait never gets there, and is through instead.
    EXPECT_TRUE(oxa_test::waitFor([&] { return waits.load() || silenced.load(); }));
    EXPECT_TRUE(waits.load()) << "the silence never waited for the notification under way";
    EXPECT_FALSE(silenced.load()) << "the silence went through a notification under way";
    EXPECT_EQ((std::vector<std::string>{"oxa 1"}), nodeCommands());
    // A reader lets the resume go.
    const int reader = open(calls.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    game.join();
    silence.join();
    close(reader);
    EXPECT_TRUE(silenced.load());
    EXPECT_EQ((std::vector<std::string>{"oxa 1", "oxa 0"}), nodeCommands());
}

TEST_F(SceneTest, DumpShowsRuleSlotsAndClassifiedMode) {
    SceneKnowledgeReceiver r;
    r.setClassifier(4);
    r.setForcedVerdict(1);  // a forced verdict is not what the dump shows
    r.updateState(HWC, 77);
    const std::string dumped = oxa_test::captureFd([&](int fd) { r.dump(fd, Vector<String16>()); });
    EXPECT_EQ(
            "stats:\nclassifier=4\n  [HWC]=77\n  [AUDIOTRACK]=UNINITIALIZED\n"
            "  [WAKELOCK]=UNINITIALIZED\n  [GPU_UTILIZATION]=UNINITIALIZED\n"
            "  [EGL]=UNINITIALIZED\nmode: Non-game\n",
            dumped);
}

TEST(AppInfoNames, NamedValuesAndNumbersForTheRest) {
    AppInfoNameBuffer spare;
    EXPECT_STREQ("HWC", appInfoSourceName(0, &spare));
    EXPECT_STREQ("EGL", appInfoSourceName(4, &spare));
    EXPECT_STREQ("5", appInfoSourceName(5, &spare));
    EXPECT_STREQ("-1", appInfoSourceName(0xFFFFFFFFu, &spare));
    EXPECT_STREQ("OTHER_SCENE", appInfoStateName(0, &spare));
    EXPECT_STREQ("CREATE_CONTEXT", appInfoStateName(10, &spare));
    EXPECT_STREQ("UNINITIALIZED", appInfoStateName(12, &spare));
    EXPECT_STREQ("13", appInfoStateName(13, &spare));
}
