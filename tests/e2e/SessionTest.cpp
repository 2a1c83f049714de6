// Whole device sessions driven through the programs alone: orvexa-host serves the service,
// skp-notify reports, `service call` changes settings and `dumpsys` shows the scene; what the
// service decided is read off the simulated driver node and frame-pacing service.

#include <gtest/gtest.h>
#include <log/log.h>

#include <regex>
#include <string>
#include <vector>

#include <sim/DevicePaths.h>

#include "HostSession.h"
#include "IOrvexaService.h"
#include "OrvexaService.h"
#include "Process.h"
#include "TestEnv.h"

namespace oxa_e2e {
namespace {

using android::IOrvexaService;
using android::OrvexaService;
using oxa_test::TestEnv;

constexpr char kGame[] = "com.quorvel.game";
constexpr char kLauncher[] = "com.quorvel.launcher";
constexpr char kU[] = "UNINITIALIZED";

struct Report {
    const char* source;
    const char* state;
    const char* processName;  // "" for an anonymous one-shot reporter
};

// One policy or rule, the reports of one scene, and what the service must make of them. Each
// row names only what differs from a session at a high GPU load under the default policy 1.2.
struct RuleRow {
    const char* name;
    uint32_t gpu = 80;
    const char* policy = nullptr;  // `service call ... CHOOSE_WEXL_VERSION f POLICY`, if any
    const char* version = "1.20";  // the dump's version line under that policy
    int rule = 0;                  // `service call ... CHANGE_CLASSIFIER i32 RULE`, if not 0
    std::vector<Report> reports;
    bool game = false;               // the verdict: "oxa 1" on the driver node and "mode: Game"
    bool resume = false;             // frame pacing resumed (policy 2.0 and a game)
    int classifier = 4;              // the dump's rule in force
    std::vector<std::string> slots;  // HWC, AUDIOTRACK, WAKELOCK, GPU_UTILIZATION, EGL

    explicit RuleRow(const char* rowName) : name(rowName) {}
    RuleRow& atGpu(uint32_t load) { return gpu = load, *this; }
    RuleRow& underPolicy(const char* value, const char* shown) {
        return policy = value, version = shown, *this;
    }
    RuleRow& withRule(int value) { return rule = value, classifier = value, *this; }
    RuleRow& reporting(std::vector<Report> value) { return reports = std::move(value), *this; }
    RuleRow& isGame() { return game = true, *this; }
    RuleRow& resumesFramePacing() { return resume = true, *this; }
    RuleRow& showingRule(int value) { return classifier = value, *this; }
    RuleRow& showing(std::vector<std::string> value) { return slots = std::move(value), *this; }

    std::vector<std::string> driver() const {
        return game ? std::vector<std::string>{"oxa 1"} : std::vector<std::string>{};
    }
    std::vector<std::string> framePacing() const {
        return resume ? std::vector<std::string>{"resume"} : std::vector<std::string>{};
    }
};

// Names the row where gtest prints a parameter.
void PrintTo(const RuleRow& row, std::ostream* os) { *os << row.name; }

const Report kGameAudio = {"AUDIOTRACK", "CONSTRUCT", kGame};
const Report kHwcGame = {"HWC", "GAME_SCENE", ""};
const Report kEglCreate = {"EGL", "CREATE_CONTEXT", ""};

// clang-format off
const RuleRow kRuleRows[] = {
    RuleRow("Policy12Rule4AudioAndHighGpu").reporting({kGameAudio}).isGame()
            .showing({kU, "CONSTRUCT", kU, "HIGH", kU}),
    RuleRow("Policy12Rule4LowGpu").atGpu(5).reporting({kGameAudio, {"WAKELOCK", "ACQUIRE", ""}})
            .showing({kU, "CONSTRUCT", "ACQUIRE", "LOW", kU}),
    RuleRow("Policy20Rule5WithFramePacing").underPolicy("2.0", "2.00").reporting({kGameAudio})
            .isGame().resumesFramePacing().showingRule(5)
            .showing({kU, "CONSTRUCT", kU, "HIGH", kU}),
    RuleRow("Policy10Rule4").underPolicy("1.0", "1.00").reporting({kGameAudio}).isGame()
            .showing({kU, "CONSTRUCT", kU, "HIGH", kU}),
    RuleRow("UnknownPolicyFallsBackTo10").underPolicy("1.5", "1.00").reporting({kHwcGame})
            .showing({"GAME_SCENE", "DESTRUCT", kU, "HIGH", kU}),
    RuleRow("Rule1HwcGameScene").atGpu(5).withRule(1).reporting({kHwcGame}).isGame()
            .showing({"GAME_SCENE", "DESTRUCT", kU, "LOW", kU}),
    RuleRow("Rule2NeedsAudio").withRule(2).reporting({kHwcGame})
            .showing({"GAME_SCENE", "DESTRUCT", kU, "HIGH", kU}),
    RuleRow("Rule2HwcAndAudio").atGpu(5).withRule(2).reporting({kHwcGame, kGameAudio}).isGame()
            .showing({"GAME_SCENE", "CONSTRUCT", kU, "LOW", kU}),
    RuleRow("Rule3AudioAlone").atGpu(5).withRule(3).reporting({kGameAudio}).isGame()
            .showing({kU, "CONSTRUCT", kU, "LOW", kU}),
    RuleRow("Rule3SystemServerAudioSkipped").atGpu(5).withRule(3)
            .reporting({{"AUDIOTRACK", "CONSTRUCT", "system_server"}})
            .showing({kU, "DESTRUCT", kU, "LOW", kU}),
    RuleRow("Rule6EglContextBlocksGame").withRule(6).reporting({kEglCreate, kGameAudio})
            .showing({kU, "CONSTRUCT", kU, "HIGH", "CREATE_CONTEXT"}),
    RuleRow("Rule6ContextDestroyed").withRule(6)
            .reporting({kEglCreate, kGameAudio, {"EGL", "DESTROY_CONTEXT", ""}}).isGame()
            .showing({kU, "CONSTRUCT", kU, "HIGH", "DESTROY_CONTEXT"}),
    RuleRow("Rule7CombinedSceneAndAudio").withRule(7).reporting({kHwcGame, kGameAudio}).isGame()
            .showing({"GAME_SCENE", "CONSTRUCT", kU, "HIGH", kU}),
    RuleRow("Rule8NeverGame").withRule(8).reporting({kHwcGame, kGameAudio})
            .showing({"GAME_SCENE", "CONSTRUCT", kU, "HIGH", kU}),
};
// clang-format on

class SessionRules : public testing::TestWithParam<RuleRow> {};

TEST_P(SessionRules, VerdictDriverFramePacingAndDump) {
    const RuleRow& row = GetParam();
    TestEnv env;
    HostSession session(env);
    ASSERT_TRUE(session.startWith(kGame, row.gpu)) << row.name;
    if (row.policy != nullptr) {
        ASSERT_TRUE(session.call(IOrvexaService::CHOOSE_WEXL_VERSION, {"f", row.policy}))
                << row.name;
    }
    if (row.rule != 0) {
        ASSERT_TRUE(
                session.call(IOrvexaService::CHANGE_CLASSIFIER, {"i32", std::to_string(row.rule)}))
                << row.name;
        EXPECT_TRUE(
                session.waitForLog(oxa_test::format("classifier changed, from 4 to %d", row.rule)))
                << row.name;
    }
    for (const Report& report : row.reports) {
        ASSERT_TRUE(session.report(report.source, report.state, report.processName))
                << row.name << ": " << report.source << " " << report.state;
    }
    // Each sample reclassifies, so after two of them the verdict has been taken.
    ASSERT_TRUE(session.waitForSamples(2)) << row.name;
    ASSERT_TRUE(session.waitForDriverCommands(row.driver().size())) << row.name;

    EXPECT_EQ(row.driver(), session.driverCommands()) << row.name;
    EXPECT_EQ(row.framePacing(), session.framePacingCalls()) << row.name;
    EXPECT_EQ(
            statsText(row.classifier, row.slots, row.game) + "WEXL version: " + row.version + "\n",
            session.dump({"--version"}))
            << row.name;
    for (const Report& report : row.reports) {
        if (std::string(report.processName) == "system_server") {
            EXPECT_EQ(1u, session.countLog("Skip: system_server")) << row.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, SessionRules, testing::ValuesIn(kRuleRows),
                         [](const testing::TestParamInfo<RuleRow>& rowInfo) {
                             return std::string(rowInfo.param.name);
                         });

// The launch memory across real processes: a game that leaves while its audio tracks live
// gets their count back when it returns, so its first return is a game again at once and it
// takes two track ends, not one, to make it a non-game.
TEST(Session, LaunchMemoryGivesTheAudioTracksBack) {
    TestEnv env;
    HostSession session(env);
    ASSERT_TRUE(session.startWith(kGame, 80));
    ASSERT_TRUE(session.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(session.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(session.waitForDriverCommands(1));

    session.setForeground(kLauncher);
    ASSERT_TRUE(session.waitForLog("irregular AudioTrack usage"));
    ASSERT_TRUE(session.waitForDriverCommands(2));
    session.setForeground(kGame);
    ASSERT_TRUE(session.waitForLog("launched app resumed"));
    ASSERT_TRUE(session.waitForDriverCommands(3));
    EXPECT_EQ(1u,
              session.countLog(std::string("FG app changed: from ") + kGame + " to " + kLauncher));

    ASSERT_TRUE(session.report("AUDIOTRACK", "DESTRUCT", kGame));
    ASSERT_TRUE(session.waitForSamples(2));
    EXPECT_EQ(3u, session.driverCommands().size()) << "one track is still alive";
    ASSERT_TRUE(session.report("AUDIOTRACK", "DESTRUCT", kGame));
    ASSERT_TRUE(session.waitForDriverCommands(4));

    const std::vector<std::string> expected = {"oxa 1", "oxa 0", "oxa 1", "oxa 0"};
    EXPECT_EQ(expected, session.driverCommands());
    EXPECT_TRUE(session.framePacingCalls().empty());
    EXPECT_EQ(statsText(4, {kU, "DESTRUCT", kU, "HIGH", kU}, false), session.dump());
}

// Settings through `service call` under policy 2.0, where every change of the verdict also
// resumes or pauses frame pacing.
TEST(Session, SettingsChangedThroughServiceCall) {
    TestEnv env;
    HostSession session(env);
    ASSERT_TRUE(session.startWith(kGame, 80));
    ASSERT_TRUE(session.call(IOrvexaService::CHOOSE_WEXL_VERSION, {"f", "2.0"}));
    ASSERT_TRUE(session.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(session.waitForDriverCommands(1));

    struct Step {
        const char* what;
        uint32_t code;
        std::vector<std::string> args;
        const char* logged;
        const char* command;  // what the driver receives next, or null for nothing
    };
    constexpr uint32_t FAKE = IOrvexaService::FAKE_CLASSIFICATION_RESULT;
    const Step steps[] = {
            {"forced non-game", FAKE, {"i32", "0"}, "Set fake result = NON-GAME", "oxa 0"},
            {"forced verdict cancelled", FAKE, {"i32", "-1"}, "Cancel fake result", "oxa 1"},
            {"threshold above the load",
             IOrvexaService::SET_GPU_UTILIZATION_THRESHOLD,
             {"i32", "90"},
             "GPU utilization threshold changed from 17 to 90",
             "oxa 0"},
            {"threshold back",
             IOrvexaService::SET_GPU_UTILIZATION_THRESHOLD,
             {"i32", "17"},
             "GPU utilization threshold changed from 90 to 17",
             "oxa 1"},
            {"frame pacing switch off",
             IOrvexaService::ENABLE_NOTIFYING,
             {"i32", "0", "i32", "0"},
             "Tunex notifying disabled, val=0",
             nullptr},
            {"forced non-game without frame pacing",
             FAKE,
             {"i32", "0"},
             "Set fake result = NON-GAME",
             "oxa 0"},
            {"service disabled",
             IOrvexaService::ENABLE_SERVICE,
             {"i32", "0"},
             "Service disabled",
             "oxa 0"},
    };
    size_t commands = 1;
    for (const Step& step : steps) {
        ASSERT_TRUE(session.call(step.code, step.args)) << step.what;
        ASSERT_TRUE(session.waitForLog(step.logged)) << step.what;
        if (step.command != nullptr) {
            ++commands;
            ASSERT_TRUE(session.waitForDriverCommands(commands)) << step.what;
            EXPECT_EQ(step.command, session.driverCommands().back()) << step.what;
        }
    }
    const std::vector<std::string> expectedPacing = {"resume", "pause", "resume", "pause",
                                                     "resume"};
    EXPECT_EQ(expectedPacing, session.framePacingCalls());
    EXPECT_TRUE(env.exists(oxa_sim::kQmoOptimizeCount)) << "policy 2.0 optimizes every cycle";
    // Disabled: the scene is reset; the dump still answers.
    EXPECT_EQ(statsText(5, {kU, kU, kU, kU, kU}, false) + "WEXL version: 2.00\n",
              session.dump({"--version"}));
}

// The node's record used to be in epoch times and the replay's in logcat times, so a diff of
// the two showed every line. sim/kel_commands.log is in the replay's form: the commands agree
// exactly, and each time has the same form (the times themselves agree to about a
// millisecond, which no check here insists on).
TEST(Session, ReplayedNodeCommandsLineUpWithTheNodesRecord) {
    TestEnv env;
    HostSession session(env);
    ASSERT_TRUE(session.startWith(kGame, 80));
    // The replay needs a logged sample before the first event, as a capture in debug mode has.
    ASSERT_TRUE(session.waitForSamples(2));
    ASSERT_TRUE(session.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(session.waitForDriverCommands(1));
    ASSERT_TRUE(session.report("AUDIOTRACK", "DESTRUCT", kGame));
    ASSERT_TRUE(session.waitForDriverCommands(2));
    ASSERT_TRUE(session.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(session.waitForDriverCommands(3));

    const std::string log = env.device("host.log");
    oxa_test::replaceFile(log, session.host().err());
    const oxa_test::RunResult replay = oxa_test::runProgram("oxa-replay", {log, "--node"});
    ASSERT_EQ(0, replay.exitCode) << replay.err;
    const std::vector<std::string> recorded = env.readLines(oxa_sim::kKelCommandsLog);
    std::vector<std::string> replayed;
    for (size_t start = 0, end; (end = replay.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        replayed.push_back(replay.out.substr(start, end - start));
    }
    ASSERT_EQ(recorded.size(), replayed.size()) << replay.out;
    const std::regex line("[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} (oxa [01])");
    const char* expected[] = {"oxa 1", "oxa 0", "oxa 1"};
    for (size_t i = 0; i < recorded.size(); ++i) {
        std::smatch node, replayedMatch;
        ASSERT_TRUE(std::regex_match(recorded[i], node, line)) << recorded[i];
        ASSERT_TRUE(std::regex_match(replayed[i], replayedMatch, line)) << replayed[i];
        EXPECT_EQ(node[1].str(), replayedMatch[1].str()) << i;
        EXPECT_EQ(expected[i], node[1].str()) << i;
    }
}

TEST(Session, DumpShowsTheSceneOnlyInDebugMode) {
    TestEnv env;
    // No foreground package, and an empty utilization file that fails every query: no sample
    // changes the scene.
    env.writeFile(oxa_sim::kForegroundPackage, "");
    env.writeFile(oxa_sim::kGpuUtilization, "");
    HostSession session(env);
    ASSERT_TRUE(session.start()) << session.host().err();

    EXPECT_EQ("", session.dump());
    EXPECT_EQ("WEXL version: 1.20\n", session.dump({"--version"}));
    EXPECT_EQ("", session.dump({"--Version"}));
    EXPECT_EQ("", session.dump({"-v", "--version"}));
    EXPECT_EQ(1u, session.countLog("dumpsys: numArgs=1, arg=--version, sizeof=256"));
    EXPECT_EQ(1u, session.countLog("dumpsys: numArgs=2, arg=-v, sizeof=256"));

    ASSERT_TRUE(session.setDebugLevel(OrvexaService::kDebugLevelVerbose));
    // Nothing reported and nothing sampled: every slot is as constructed. The statistics come
    // before the version line.
    const std::string stats = statsText(4, {kU, kU, kU, kU, kU}, false);
    EXPECT_EQ(stats, session.dump());
    EXPECT_EQ(stats + "WEXL version: 1.20\n", session.dump({"--version"}));

    ASSERT_TRUE(session.setDebugLevel(0));
    EXPECT_EQ("", session.dump());
}

}  // namespace
}  // namespace oxa_e2e
