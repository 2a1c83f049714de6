#include <dirent.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <android-base/unique_fd.h>
#include <binder/Parcel.h>
#include <log/log_sink.h>
#include <sim/DevicePaths.h>

#include "ServiceFixture.h"
#include "ThreadState.h"

using namespace android;
using oxa_test::ServiceTest;

namespace {

size_t threadCount() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const struct dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Holds the sampling thread in the slack that an interval of 0 pauses for: its k-th pause there
// lasts until the test has let k of them go.
class SlackHold {
public:
    SlackHold() {
        sHold = this;
        SamplingPause::setSlackForTest(&SlackHold::slack);
    }
    ~SlackHold() {
        SamplingPause::setSlackForTest(nullptr);
        std::unique_lock<std::mutex> lock(mLock);
        mLetGo += 1 << 30;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mInside == 0; });  // it may still be in one
        sHold = nullptr;
    }
    SlackHold(const SlackHold&) = delete;
    SlackHold& operator=(const SlackHold&) = delete;

    // Whether the thread came to its `times`-th pause here (the bound is only for a failure).
    bool paused(int times) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mPaused >= times; });
    }
    void letOneGo() { letGo(1); }
    // Every pause from now on ends at once.
    void letAllGo() { letGo(1 << 30); }

private:
    static void slack() {
        SlackHold* const self = sHold;
        std::unique_lock<std::mutex> lock(self->mLock);
        const int pause = ++self->mPaused;
        ++self->mInside;
        self->mChanged.notify_all();
        self->mChanged.wait(lock, [&] { return self->mLetGo >= pause; });
        --self->mInside;
        self->mChanged.notify_all();
    }

    void letGo(int pauses) {
        std::lock_guard<std::mutex> lock(mLock);
        mLetGo += pauses;
        mChanged.notify_all();
    }

    static SlackHold* sHold;
    std::mutex mLock;
    std::condition_variable mChanged;
    int mPaused = 0;
    int mLetGo = 0;
    int mInside = 0;
};

SlackHold* SlackHold::sHold = nullptr;

}  // namespace

TEST_F(ServiceTest, SettingsAfterConstruction) {
    mEnv.writeFile(oxa_sim::kPropertyFile, "ro.board.platform=sim8450\n");
    start();
    EXPECT_EQ(4u, mService->receiver().snapshot().classifier);
    EXPECT_FALSE(mService->receiver().framePacingInUse());
    EXPECT_EQ(1.2f, mService->wexlVersion());
    EXPECT_EQ(17u, mService->utilThreshold());
    EXPECT_EQ(1000u, mService->samplingInterval());
    EXPECT_EQ(0, mService->debugLevel());
    EXPECT_TRUE(mService->isEnabled());
    EXPECT_TRUE(mService->receiver().framePacingNotifying());
    EXPECT_TRUE(mService->receiver().nodeNotifying());
    EXPECT_EQ(-1, mService->receiver().forcedVerdict());
    EXPECT_TRUE(oxa_test::waitFor([&] { return mLog.contains("OXA thread starting..."); }));
    const auto lines = serviceLog();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("platform: sim8450, version=1.20", lines[0]);
    EXPECT_EQ("tid=" + std::to_string(gettid()), lines[1]) << "the thread taking the ref";
}

TEST_F(ServiceTest, UnsetPlatformLogsEmptyName) {
    start();
    EXPECT_EQ("platform: , version=1.20", serviceLog().at(0));
}

TEST_F(ServiceTest, PolicyVersions) {
    start();
    parkSampling();
    const struct {
        float version;
        float chosen;
        bool useQmo;
        uint32_t classifier;
    } rows[] = {
            {1.0f, 1.0f, false, 4},
            {1.2f, 1.2f, false, 4},
            {2.0f, 2.0f, true, 5},
            {1.5f, 1.0f, false, 4},
            {std::nextafter(1.2f, 2.0f), 1.0f, false, 4},  // exact comparison only
            {std::numeric_limits<float>::quiet_NaN(), 1.0f, false, 4},
    };
    for (const auto& row : rows) {
        mService->changeClassifier(9);
        mLog.clear();
        mService->chooseWexlVersion(row.version);
        EXPECT_EQ(row.chosen, mService->wexlVersion()) << row.version;
        EXPECT_EQ(row.useQmo, mService->receiver().framePacingInUse()) << row.version;
        EXPECT_EQ(row.classifier, mService->receiver().snapshot().classifier) << row.version;
        EXPECT_TRUE(serviceLog().empty()) << row.version;
    }
}

TEST_F(ServiceTest, SettersLogOldAndNewValues) {
    start();
    parkSampling();
    mService->changeClassifier(9);
    mService->setGpuUtilizationThreshold(40);
    mService->setGpuUtilizationThreshold(0xFFFFFFFFu);
    mService->setSamplingInterval(250);
    mService->fakeClassificationResult(1);
    mService->fakeClassificationResult(0);
    mService->fakeClassificationResult(7);
    EXPECT_EQ(7, mService->receiver().forcedVerdict()) << "stored though it logs nothing";
    mService->fakeClassificationResult(-2);  // only -1 cancels, and only -1 says so
    EXPECT_EQ(-2, mService->receiver().forcedVerdict());
    mService->fakeClassificationResult(-1);
    mService->fakeClassificationResult(-1);
    mService->useQmo(5);
    EXPECT_TRUE(mService->receiver().framePacingInUse());
    EXPECT_EQ((std::vector<std::string>{
                      "classifier changed, from 4 to 9",
                      "GPU utilization threshold changed from 17 to 40",
                      "GPU utilization threshold changed from 40 to -1",
                      "sampling interval changed from 1000 to 250",
                      "Set fake result = GAME",
                      "Set fake result = NON-GAME",
                      "Cancel fake result",
                      "Cancel fake result",
              }),
              serviceLog());
    EXPECT_EQ(9u, mService->receiver().snapshot().classifier);
    EXPECT_EQ(0xFFFFFFFFu, mService->utilThreshold());
    EXPECT_EQ(250u, mService->samplingInterval());
}

TEST_F(ServiceTest, EnableNotifyingTargets) {
    start();
    parkSampling();
    const struct {
        uint32_t target, value;
        bool tunex, kel;
        const char* line;
    } rows[] = {
            {0, 0, false, true, "Tunex notifying disabled, val=0"},
            {0, 3, true, true, "Tunex notifying enabled, val=3"},
            {1, 0, true, false, "KEL notifying disabled, val=0"},
            {1, 0xFFFFFFFFu, true, true, "KEL notifying enabled, val=-1"},
            {2, 0, true, true, nullptr},
    };
    for (const auto& row : rows) {
        mLog.clear();
        mService->enableNotifying(row.target, row.value);
        EXPECT_EQ(row.tunex, mService->receiver().framePacingNotifying())
                << row.target << "," << row.value;
        EXPECT_EQ(row.kel, mService->receiver().nodeNotifying()) << row.target << "," << row.value;
        EXPECT_EQ(row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{},
                  serviceLog())
                << row.target << "," << row.value;
    }
}

TEST_F(ServiceTest, DisableResetsSceneSilencesAndWritesOxa0EveryTime) {
    start();
    parkSampling();
    mService->changeClassifier(1);
    mService->sendAppInfo(HWC, GAME_SCENE, 10);
    mService->sendAppInfo(AUDIOTRACK, CONSTRUCT, 0);
    ASSERT_EQ(1, SceneKnowledgeReceiver::lastMode());
    const size_t before = nodeCommands().size();  // parking wrote one "oxa 0" already
    mLog.clear();
    mService->enableService(0);
    mService->enableService(0);  // a second disable does not block and does it all again
    EXPECT_FALSE(mService->isEnabled());
    const auto s = mService->receiver().snapshot();
    EXPECT_EQ(0, s.audioTrackCount);
    for (int32_t state : s.states) EXPECT_EQ(UNINITIALIZED, state);
    EXPECT_FALSE(mService->receiver().nodeNotifying());
    EXPECT_FALSE(mService->receiver().framePacingNotifying());
    EXPECT_EQ(1, SceneKnowledgeReceiver::lastMode()) << "the last verdict is not touched";
    EXPECT_EQ(1u, s.classifier);
    const auto commands = nodeCommands();
    EXPECT_EQ((std::vector<std::string>{"oxa 1", "oxa 0", "oxa 0"}),
              std::vector<std::string>(commands.end() - 3, commands.end()));
    EXPECT_EQ((std::vector<std::string>{"Service disabled", "Service disabled"}), serviceLog());

    // Events are still taken in while disabled, but nothing is sent.
    mService->sendAppInfo(HWC, OTHER_SCENE, 11);
    EXPECT_EQ(0, SceneKnowledgeReceiver::lastMode());
    EXPECT_EQ(before + 2, nodeCommands().size());
    // The node switch alone brings the commands back while sampling stays paused.
    mService->enableNotifying(1, 1);
    mService->sendAppInfo(HWC, GAME_SCENE, 12);
    EXPECT_EQ("oxa 1", nodeCommands().back());
    EXPECT_FALSE(mService->isEnabled());

    mLog.clear();
    mService->enableService(1);
    EXPECT_TRUE(mService->isEnabled());
    EXPECT_TRUE(mService->receiver().framePacingNotifying());
    EXPECT_EQ("Service enabled", serviceLog().at(0));
}

namespace {

// Holds the logging thread inside a chosen log line until released, so a test can keep a
// sampling cycle running while another thread tries to disable.
struct HoldingSink {
    std::mutex lock;
    std::condition_variable cv;
    bool holding = false;
    bool released = false;
    std::vector<std::string> lines;

    static void sink(void* self, int, const char* tag, const char* text) {
        auto* me = static_cast<HoldingSink*>(self);
        std::unique_lock<std::mutex> l(me->lock);
        me->lines.push_back(text);
        if (strncmp(text, OXA_LINE_GPU_SAMPLE, strcspn(OXA_LINE_GPU_SAMPLE, "%")) == 0 &&
            !me->released) {
            me->holding = true;
            me->cv.notify_all();
            me->cv.wait(l, [me] { return me->released; });
        }
    }
};

}  // namespace

TEST_F(ServiceTest, DisableWaitsForTheRunningCycle) {
    mEnv.writeFile(oxa_sim::kGpuUtilization, "50\n");
    start();
    parkSampling();
    setDebugLevel(OrvexaService::kDebugLevelVerbose);
    HoldingSink holder;
    oxa_log_set_sink(&HoldingSink::sink, &holder);
    mService->enableService(1);  // the waiting cycle starts at once and stops in its GPU trace
    {
        std::unique_lock<std::mutex> l(holder.lock);
        ASSERT_TRUE(
                holder.cv.wait_for(l, std::chrono::seconds(10), [&] { return holder.holding; }));
    }
    // The first cycle after an enable already finds both switches on, so a verdict it changes
    // reaches the node.
    EXPECT_TRUE(mService->receiver().nodeNotifying());
    EXPECT_TRUE(mService->receiver().framePacingNotifying());
    // The disable cannot pass the gate while the cycle holds it: it comes to wait there.
    oxa_test::BackgroundCall disable([&] { mService->enableService(0); });
    EXPECT_FALSE(disable.returnsOrWaits());
    {
        std::lock_guard<std::mutex> l(holder.lock);
        holder.released = true;
        holder.cv.notify_all();
    }
    disable.join();
    oxa_log_set_sink(nullptr, nullptr);
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> l(holder.lock);
        lines = holder.lines;
    }
    EXPECT_EQ("Service enabled", lines.at(0));
    EXPECT_EQ("GPU utilization=50, threshold=17, state=HIGH", lines.at(1));
    EXPECT_EQ("Service disabled", lines.back());
    EXPECT_EQ(HIGH, sLastGpuState.load()) << "the held cycle finished its sample";
}

TEST_F(ServiceTest, SamplingPausesWhileDisabledAndResumesAtOnce) {
    start();
    mService->setSamplingInterval(5);
    parkSampling();
    // The thread waits at the gate, not at the end of a pause: no cycle runs from here on.
    ASSERT_TRUE(oxa_test::waitFor([&] { return mService->samplingWaitsAtGate(); }));
    const uint64_t cycles = mService->samplingCycles();
    mEnv.writeFile(oxa_sim::kForegroundPackage, "com.game\n");
    mEnv.writeFile(oxa_sim::kGpuUtilization, "80\n");
    EXPECT_TRUE(mService->samplingWaitsAtGate());
    EXPECT_EQ(cycles, mService->samplingCycles());
    EXPECT_EQ(0u, mService->receiver().snapshot().foregroundPackage.size());
    EXPECT_EQ(LOW, sLastGpuState.load());
    mService->enableService(1);
    EXPECT_TRUE(oxa_test::waitFor([&] { return sLastGpuState.load() == HIGH; }));
    EXPECT_TRUE(mLog.contains("FG app changed: from  to com.game"));
}

// The sampler (and intake) compare the performance service's name with the last text they
// converted and take only a different one. A foreground notice over binder changes the
// foreground without that text, and must forget it: else the device's next name, the text of
// before the notice, was taken as no change, and the notice's package stayed in the
// foreground while the game was back in front.
TEST_F(ServiceTest, AForegroundNoticeOverBinderMakesTheSamplersNextNameCount) {
    mEnv.writeFile(oxa_sim::kForegroundPackage, "com.game\n");
    start();
    mService->setSamplingInterval(1);
    const auto foreground = [&] {
        return std::string(String8(mService->receiver().snapshot().foregroundPackage).string());
    };
    ASSERT_TRUE(oxa_test::waitFor([&] { return foreground() == "com.game"; }));
    Parcel notice;
    notice.writeInterfaceToken(IOrvexaService::descriptor);
    notice.writeString16(String16("com.launcher"));
    ASSERT_EQ(NO_ERROR,
              mService->transact(IOrvexaService::NOTIFY_FOREGROUND_CHANGED, notice, nullptr));
    EXPECT_TRUE(mLog.contains("FG app changed: from com.game to com.launcher"));
    // The second cycle from here began after the notice: it read the device's name afresh.
    const uint64_t cycles = mService->samplingCycles();
    ASSERT_TRUE(oxa_test::waitFor([&] { return mService->samplingCycles() >= cycles + 2; }));
    EXPECT_EQ("com.game", foreground());
    EXPECT_TRUE(mLog.contains("FG app changed: from com.launcher to com.game"));
}

TEST_F(ServiceTest, OptimizeOnlyWhileFramePacingIsInUse) {
    mEnv.writeFile(oxa_sim::kGpuUtilization, "5\n");
    start();
    mService->setSamplingInterval(1);
    // Several whole cycles with frame pacing off (the default after construction).
    const auto cyclesRun = [&](uint64_t count) {
        const uint64_t from = mService->samplingCycles();
        return oxa_test::waitFor([&] { return mService->samplingCycles() >= from + count; });
    };
    const uint64_t before = qmo_sim_optimize_count();  // counted for the whole process
    ASSERT_TRUE(cyclesRun(5));
    EXPECT_EQ(before, qmo_sim_optimize_count());
    mService->useQmo(1);
    EXPECT_TRUE(oxa_test::waitFor([&] { return qmo_sim_optimize_count() >= before + 3; }));
    mService->useQmo(0);
    const uint64_t stopped = qmo_sim_optimize_count();
    ASSERT_TRUE(cyclesRun(5));
    EXPECT_LE(qmo_sim_optimize_count(), stopped + 1) << "at most the cycle under way";
}

// The reported GPU state over sample sequences: a rise is reported at once, a drop at the
// second low sample in a row, and a failed query is no sample at all.
TEST_F(ServiceTest, SamplingRuleOverUtilizationSequences) {
    const uint32_t kMax = 0xFFFFFFFFu;
    struct Step {
        const char* util;  // nullptr: the query fails
        int32_t reported;  // -1: nothing reported
        int32_t lastAfter;
    };
    const struct {
        const char* name;
        uint32_t threshold;
        std::vector<Step> steps;
    } rows[] = {
            {"rise, hold, drop", 17, {{"30", HIGH, HIGH}, {"10", HIGH, LOW}, {"10", LOW, LOW}}},
            {"equal is not above", 17, {{"17", LOW, LOW}}},
            {"first above", 17, {{"18", HIGH, HIGH}}},
            {"failure is no sample",
             17,
             {{"30", HIGH, HIGH}, {nullptr, -1, HIGH}, {"10", HIGH, LOW}, {"10", LOW, LOW}}},
            {"largest threshold", kMax, {{"4294967295", LOW, LOW}, {"0", LOW, LOW}}},
    };
    start();
    parkSampling();
    for (const auto& row : rows) {
        sLastGpuState = LOW;
        mService->setGpuUtilizationThreshold(row.threshold);
        mService->enableService(0);  // forgets the scene; sampling stays parked
        int32_t lastReported = UNINITIALIZED;
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            if (step.util) {
                mEnv.writeFile(oxa_sim::kGpuUtilization, std::string(step.util) + "\n");
            } else {
                mEnv.removeFile(oxa_sim::kGpuUtilization);
            }
            mLog.clear();
            EXPECT_EQ(step.util ? 0 : -1, mService->checkGpuUtilization()) << row.name << " " << i;
            if (step.reported >= 0) lastReported = step.reported;
            EXPECT_EQ(lastReported, mService->receiver().snapshot().states[GPU_UTILIZATION])
                    << row.name << " " << i;
            EXPECT_EQ(step.lastAfter, sLastGpuState.load()) << row.name << " " << i;
            EXPECT_EQ(step.util ? std::vector<std::string>{}
                                : std::vector<std::string>{"Error on query KEL info, err=-2"},
                      serviceLog())
                    << row.name << " " << i << ": a sample logs only in debug mode";
        }
    }
    // The largest threshold after a high sample: one more HIGH from the hold, then only LOW.
    mService->setGpuUtilizationThreshold(17);
    mEnv.writeFile(oxa_sim::kGpuUtilization, "4294967295");
    mService->checkGpuUtilization();
    mService->setGpuUtilizationThreshold(kMax);
    mService->checkGpuUtilization();
    EXPECT_EQ(HIGH, mService->receiver().snapshot().states[GPU_UTILIZATION]);
    mService->checkGpuUtilization();
    EXPECT_EQ(LOW, mService->receiver().snapshot().states[GPU_UTILIZATION]);
}

// In debug mode the sample's line names the state that was reported, the hold included: a
// replay of the log reads the drop from it.
TEST_F(ServiceTest, GpuLineInDebugModeSaysTheReportedState) {
    start();
    parkSampling();
    setDebugLevel(OrvexaService::kDebugLevelVerbose);
    mService->setGpuUtilizationThreshold(17);
    mLog.clear();
    for (const char* util : {"50", "10", "10"}) {
        mEnv.writeFile(oxa_sim::kGpuUtilization, std::string(util) + "\n");
        ASSERT_EQ(0, mService->checkGpuUtilization());
    }
    EXPECT_EQ((std::vector<std::string>{"GPU utilization=50, threshold=17, state=HIGH",
                                        "GPU utilization=10, threshold=17, state=HIGH",
                                        "GPU utilization=10, threshold=17, state=LOW"}),
              serviceLog());
}

TEST_F(ServiceTest, InitializeAgainLogsTidAndStartsNoSecondThread) {
    start();
    ASSERT_TRUE(oxa_test::waitFor([&] { return mLog.contains("OXA thread starting..."); }));
    // A started thread exists as soon as its start returns, so the count says it all.
    const size_t threads = threadCount();
    mService->initialize();
    EXPECT_EQ(threads, threadCount());
    int tids = 0, starts = 0;
    for (const auto& line : serviceLog()) {
        tids += line.rfind("tid=", 0) == 0;
        starts += line == "OXA thread starting...";
    }
    EXPECT_EQ(2, tids);
    EXPECT_EQ(1, starts);
}

TEST_F(ServiceTest, AsInterfaceInOwnProcessIsTheObject) {
    start();
    sp<IBinder> binder = IInterface::asBinder(mService);
    sp<IOrvexaService> same = IOrvexaService::asInterface(binder);
    EXPECT_EQ(static_cast<IOrvexaService*>(mService.get()), same.get());
    EXPECT_EQ(nullptr, IOrvexaService::asInterface(nullptr));
}

TEST_F(ServiceTest, DebugLevelTransactionNeedsTheToken) {
    start();
    const struct {
        const char* descriptor;
        int32_t level;
        status_t status;
        int32_t after;
    } rows[] = {
            {"com.quorvel.OrvexaService", 418350, NO_ERROR, 418350},
            {"com.quorvel.Other", 5, PERMISSION_DENIED, 418350},
            {"com.quorvel.OrvexaService", 5, NO_ERROR, 5},
            {nullptr, 7, PERMISSION_DENIED, 5},  // no token at all
    };
    for (const auto& row : rows) {
        Parcel data;
        if (row.descriptor) data.writeInterfaceToken(String16(row.descriptor));
        data.writeInt32(row.level);
        Parcel reply;
        EXPECT_EQ(row.status, mService->transact(271828, data, &reply)) << row.level;
        EXPECT_EQ(row.after, mService->debugLevel()) << row.level;
        EXPECT_EQ(0u, reply.dataSize()) << row.level;
    }
}

// An enable turns the switches on while it holds the gate, before the gate lets a sampling
// cycle through, so the first cycle after it finds them on. Guards the enable that opened the
// gate and turned the switches on afterwards: a cycle in between changed the verdict unheard
// by the node. The sampling thread sleeps out of the gate meanwhile, so nothing but the enable
// can hold it when the switches go on.
TEST_F(ServiceTest, EnableTurnsTheSwitchesOnUnderTheGate) {
    // Set before the first strong reference starts the sampling thread: after its first cycle
    // it sleeps an hour.
    android::OrvexaService* service = new android::OrvexaService();
    service->setSamplingInterval(3600 * 1000);
    mService = service;
    ASSERT_TRUE(oxa_test::waitFor([&] { return mService->samplingCycles() >= 1; }));
    mService->enableService(0);
    int seen = 0;
    bool gateHeld = false;
    mService->receiver().setNotificationsEnabledObserver([&] {
        ++seen;
        gateHeld = mService->enableGateTaken();
    });
    mService->enableService(1);
    mService->receiver().setNotificationsEnabledObserver(nullptr);
    EXPECT_EQ(1, seen);
    EXPECT_TRUE(gateHeld) << "the switches went on after the gate had opened";
    EXPECT_TRUE(mService->isEnabled());
}

// A disable while a change of verdict is under way: its "oxa 0" comes after that change's
// "oxa 1", and the switches stay set until the change is done. Guards a disable that writes
// without sLastModeLock, whose "oxa 0" an "oxa 1" sent under the cleared switches could
// then overtake.
TEST_F(ServiceTest, DisableWaitsForTheVerdictChangeUnderWay) {
    start();
    parkSampling();
    mService->changeClassifier(1);
    mService->useQmo(1);
    // Frame pacing records its calls in a FIFO that nobody reads yet: the resume that follows
    // the node's "oxa 1", in the same step, waits in its open until the test reads.
    const std::string calls = mEnv.device(oxa_sim::kQmoCallsLog);
    unlink(calls.c_str());
    ASSERT_EQ(0, mkfifo(calls.c_str(), 0600)) << strerror(errno);
    std::thread change([&] { mService->sendAppInfo(HWC, GAME_SCENE, 10); });
    ASSERT_TRUE(oxa_test::waitFor([&] { return nodeCommands().back() == "oxa 1"; }));

    oxa_test::BackgroundCall disable([&] { mService->enableService(0); });
    EXPECT_FALSE(disable.returnsOrWaits()) << "the disable waits for the change under way";
    EXPECT_TRUE(mService->receiver().nodeNotifying());
    EXPECT_TRUE(mService->receiver().framePacingNotifying());
    EXPECT_EQ("oxa 1", nodeCommands().back()) << "no oxa 0 while the change is under way";

    const int reader = open(calls.c_str(), O_RDONLY);  // lets the resume through
    ASSERT_GE(reader, 0) << strerror(errno);
    change.join();
    disable.join();
    close(reader);
    unlink(calls.c_str());
    const auto commands = nodeCommands();
    EXPECT_EQ((std::vector<std::string>{"oxa 1", "oxa 0"}),
              std::vector<std::string>(commands.end() - 2, commands.end()));
    EXPECT_FALSE(mService->receiver().nodeNotifying());
    EXPECT_FALSE(mService->receiver().framePacingNotifying());
}

// The node turned into a FIFO that nobody reads: a change of verdict fails at once (ENXIO)
// instead of waiting in open with sLastModeLock held, which froze every later verdict, the
// sampling thread inside the gate and with it every enableService. Once the driver's node is
// back, commands reach it again.
TEST_F(ServiceTest, NodeWithNoReaderBlocksNothing) {
    mEnv.writeFile(oxa_sim::kGpuUtilization, "50\n");
    start();
    mService->setSamplingInterval(1);
    parkSampling();
    mService->changeClassifier(1);
    const std::string node = mEnv.device(oxa_sim::kEventNode);
    const std::string driverNode = node + ".driver";
    ASSERT_EQ(0, rename(node.c_str(), driverNode.c_str()));
    ASSERT_EQ(0, mkfifo(node.c_str(), 0600));

    oxa_test::BackgroundCall calls([&] {
        mService->sendAppInfo(HWC, GAME_SCENE, 10);  // a change of verdict
        mService->enableService(1);                  // sampling verdicts meet the node too
        mService->sendAppInfo(HWC, OTHER_SCENE, 10);
        mService->enableService(0);
        mService->enableService(1);
    });
    const bool finished = oxa_test::waitFor([&] { return calls.done(); });
    // A writer stuck in open is freed by a reader, which stays open to the end, so the test
    // ends either way.
    const android::base::unique_fd reader(open(node.c_str(), O_RDONLY | O_NONBLOCK));
    calls.join();
    EXPECT_TRUE(finished) << "a node with no reader blocked the service";
    EXPECT_TRUE(mLog.contains("fail on opening file: " + node + ", err=" + strerror(ENXIO)));
    const uint64_t cycles = mService->samplingCycles();
    EXPECT_TRUE(oxa_test::waitFor([&] { return mService->samplingCycles() >= cycles + 3; }));

    ASSERT_EQ(0, rename(driverNode.c_str(), node.c_str()));
    mService->enableService(0);
    mService->enableNotifying(1, 1);
    mService->sendAppInfo(HWC, OTHER_SCENE, 11);
    mService->sendAppInfo(HWC, GAME_SCENE, 11);
    EXPECT_EQ("oxa 1", nodeCommands().back());
}

// Asking the sampling thread to exit ends the process: there is no orderly stop.
TEST(ServiceDeathTest, ExitRequestAbortsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");
    oxa_test::TestEnv env;  // the child inherits it; the parent removes it
    EXPECT_DEATH(
            {
                setenv("OXA_LOG_STDERR", "1", 1);  // the captured lines still reach stderr
                oxa_test::LogCapture log;
                sp<OrvexaService> service = new OrvexaService();
                service->setSamplingInterval(1);
                // An exit asked before the loop's first round would end the thread quietly.
                oxa_test::waitFor([&] { return log.contains("OXA thread starting..."); });
                service->requestExit();
                std::this_thread::sleep_for(std::chrono::seconds(20));
            },
            "sampling thread asked to exit, aborting the process");
}

// Binder threads reporting and changing settings, the sampling thread running back to back,
// and disables in between: no race, and the last disable's "oxa 0" is the node's last word.
TEST_F(ServiceTest, ReportsSamplingAndDisablesTogether) {
    mEnv.writeFile(oxa_sim::kGpuUtilization, "50\n");
    mEnv.writeFile(oxa_sim::kForegroundPackage, "com.game\n");
    start();
    mService->setSamplingInterval(0);
    mService->changeClassifier(1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> binderThreads;
    binderThreads.reserve(3);
    for (int t = 0; t < 3; ++t) {
        binderThreads.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                mService->sendAppInfo(i % 2 ? HWC : AUDIOTRACK,
                                      (i + t) % 4 ? GAME_SCENE : CONSTRUCT, 0);
            }
        });
    }
    binderThreads.emplace_back([&] {
        FILE* sink = tmpfile();
        for (uint32_t i = 0; !stop; ++i) {
            mService->setGpuUtilizationThreshold(i % 100);
            mService->useQmo(int32_t(i % 2));
            mService->notifyForegroundChanged(String16(i % 3 ? "com.game" : "com.launcher"));
            mService->dump(fileno(sink), Vector<String16>());
        }
        (void)fclose(sink);
    });
    for (int round = 0; round < 20; ++round) {
        mService->enableService(round % 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mService->enableService(0);
    const size_t atDisable = nodeCommands().size();
    EXPECT_EQ("oxa 0", nodeCommands().back());
    stop = true;
    for (auto& th : binderThreads) th.join();
    EXPECT_EQ(atDisable, nodeCommands().size()) << "nothing reaches the node once silenced";
}

// With an interval of 0 the loop went from the end of one cycle straight back to the enable
// gate, and took it again before an enable or a disable waiting there ever could (an enable
// waited 12 s under asan). It pauses between cycles, out of the gate, however short the
// interval; held in that pause here, it lets a disable and then an enable through at once.
TEST_F(ServiceTest, AnIntervalOfZeroStillPausesOutOfTheGate) {
    start();
    ASSERT_TRUE(oxa_test::waitFor([&] { return mLog.contains("OXA thread starting..."); }));
    SlackHold hold;
    mService->setSamplingInterval(0);  // ends the pause under way
    ASSERT_TRUE(hold.paused(1)) << "the loop went back to the gate without a pause";
    EXPECT_FALSE(mService->enableGateTaken()) << "it paused with the gate held";
    const uint64_t cycles = mService->samplingCycles();
    {
        oxa_test::BackgroundCall disable([&] { mService->enableService(0); });
        const bool through = oxa_test::waitFor([&] { return disable.done(); });
        // Before the join: a loop that holds the gate in its pause would keep it from the
        // disable for as long as the pause lasts.
        through ? hold.letOneGo() : hold.letAllGo();
        EXPECT_TRUE(through) << "the disable did not get the gate";
    }
    EXPECT_TRUE(oxa_test::waitFor([&] { return mService->samplingWaitsAtGate(); }));
    EXPECT_EQ(cycles, mService->samplingCycles()) << "a cycle ran behind the disable";
    mService->enableService(1);
    ASSERT_TRUE(hold.paused(2)) << "the cycle after the enable went back to the gate at once";
    EXPECT_EQ(cycles + 1, mService->samplingCycles());
    EXPECT_FALSE(mService->enableGateTaken()) << "it paused with the gate held";
    {
        oxa_test::BackgroundCall disable([&] { mService->enableService(0); });
        const bool through = oxa_test::waitFor([&] { return disable.done(); });
        through ? hold.letOneGo() : hold.letAllGo();
        EXPECT_TRUE(through) << "the disable did not get the gate";
    }
}

// Intervals whose microseconds overflow 32 bits must not wrap to a short pause.
TEST(SamplingPause, WholeIntervalForEveryValue) {
    const struct {
        uint32_t ms;
        time_t sec;
        long nsec;
    } rows[] = {
            {0, 0, 0},
            {1, 0, 1000000},
            {1000, 1, 0},
            {4294967, 4294, 967000000},  // the last that fits a 32-bit count of microseconds
            {4294968, 4294, 968000000},
            {0xFFFFFFFFu, 4294967, 295000000},
    };
    for (const auto& row : rows) {
        const struct timespec pause = samplingPause(row.ms);
        EXPECT_EQ(row.sec, pause.tv_sec) << row.ms;
        EXPECT_EQ(row.nsec, pause.tv_nsec) << row.ms;
    }
}
