// Whole device sessions driven through the programs alone: orvexa-host serves the service,
// skp-notify reports, `service call` changes settings and `dumpsys` shows the scene; what the
// service decided is read off the simulated driver node and frame-pacing service.

#include <gtest/gtest.h>
#include <log/log.h>

#include "HostSession.h"
#include "TestEnv.h"

namespace oxa_e2e {
namespace {

using oxa_test::TestEnv;

constexpr char kGame[] = "com.quorvel.game";
constexpr char kLauncher[] = "com.quorvel.launcher";
constexpr char kU[] = "UNINITIALIZED";

struct Report {
    const char* source;
    const char* state;
    const char* processName;  // "" for an anonymous one-shot reporter
};

// One policy or rule, the reports of one scene, and what the service must make of them.
struct RuleRow {
    const char* name;
    uint32_t gpu;
    const char* policy;  // `service call ... 10 f POLICY`, or null for the default 1.2
    int rule;            // `service call ... 3 i32 RULE`, or 0 to keep the policy's
    std::vector<Report> reports;
    std::vector<std::string> driver;       // sim/kel_events.log
    std::vector<std::string> framePacing;  // sim/qmo_calls.log
    int classifier;
    std::vector<std::string> slots;  // HWC, AUDIOTRACK, WAKELOCK, GPU_UTILIZATION, EGL
    bool game;
    const char* version;
};

// Names the row where gtest prints a parameter.
void PrintTo(const RuleRow& row, std::ostream* os) { *os << row.name; }

const Report kGameAudio = {"AUDIOTRACK", "CONSTRUCT", kGame};
const Report kHwcGame = {"HWC", "GAME_SCENE", ""};

const RuleRow kRuleRows[] = {
        {"Policy12Rule4AudioAndHighGpu",
         80,
         nullptr,
         0,
         {kGameAudio},
         {"oxa 1"},
         {},
         4,
         {kU, "CONSTRUCT", kU, "HIGH", kU},
         true,
         "1.20"},
        {"Policy12Rule4LowGpu",
         5,
         nullptr,
         0,
         {kGameAudio, {"WAKELOCK", "ACQUIRE", ""}},
         {},
         {},
         4,
         {kU, "CONSTRUCT", "ACQUIRE", "LOW", kU},
         false,
         "1.20"},
        {"Policy20Rule5WithFramePacing",
         80,
         "2.0",
         0,
         {kGameAudio},
         {"oxa 1"},
         {"resume"},
         5,
         {kU, "CONSTRUCT", kU, "HIGH", kU},
         true,
         "2.00"},
        {"Policy10Rule4",
         80,
         "1.0",
         0,
         {kGameAudio},
         {"oxa 1"},
         {},
         4,
         {kU, "CONSTRUCT", kU, "HIGH", kU},
         true,
         "1.00"},
        {"UnknownPolicyFallsBackTo10",
         80,
         "1.5",
         0,
         {kHwcGame},
         {},
         {},
         4,
         {"GAME_SCENE", "DESTRUCT", kU, "HIGH", kU},
         false,
         "1.00"},
        {"Rule1HwcGameScene",
         5,
         nullptr,
         1,
         {kHwcGame},
         {"oxa 1"},
         {},
         1,
         {"GAME_SCENE", "DESTRUCT", kU, "LOW", kU},
         true,
         "1.20"},
        {"Rule2NeedsAudio",
         80,
         nullptr,
         2,
         {kHwcGame},
         {},
         {},
         2,
         {"GAME_SCENE", "DESTRUCT", kU, "HIGH", kU},
         false,
         "1.20"},
        {"Rule2HwcAndAudio",
         5,
         nullptr,
         2,
         {kHwcGame, kGameAudio},
         {"oxa 1"},
         {},
         2,
         {"GAME_SCENE", "CONSTRUCT", kU, "LOW", kU},
         true,
         "1.20"},
        {"Rule3AudioAlone",
         5,
         nullptr,
         3,
         {kGameAudio},
         {"oxa 1"},
         {},
         3,
         {kU, "CONSTRUCT", kU, "LOW", kU},
         true,
         "1.20"},
        {"Rule3SystemServerAudioSkipped",
         5,
         nullptr,
         3,
         {{"AUDIOTRACK", "CONSTRUCT", "system_server"}},
         {},
         {},
         3,
         {kU, "DESTRUCT", kU, "LOW", kU},
         false,
         "1.20"},
        {"Rule6EglContextBlocksGame",
         80,
         nullptr,
         6,
         {{"EGL", "CREATE_CONTEXT", ""}, kGameAudio},
         {},
         {},
         6,
         {kU, "CONSTRUCT", kU, "HIGH", "CREATE_CONTEXT"},
         false,
         "1.20"},
        {"Rule6ContextDestroyed",
         80,
         nullptr,
         6,
         {{"EGL", "CREATE_CONTEXT", ""}, kGameAudio, {"EGL", "DESTROY_CONTEXT", ""}},
         {"oxa 1"},
         {},
         6,
         {kU, "CONSTRUCT", kU, "HIGH", "DESTROY_CONTEXT"},
         true,
         "1.20"},
        {"Rule7NeverGame",
         80,
         nullptr,
         7,
         {kHwcGame, kGameAudio},
         {},
         {},
         7,
         {"GAME_SCENE", "CONSTRUCT", kU, "HIGH", kU},
         false,
         "1.20"},
};

class SessionRules : public testing::TestWithParam<RuleRow> {};

TEST_P(SessionRules, VerdictDriverFramePacingAndDump) {
    const RuleRow& row = GetParam();
    TestEnv env;
    HostSession session(env);
    ASSERT_TRUE(session.startWith(kGame, row.gpu)) << row.name;
    if (row.policy != nullptr) {
        ASSERT_TRUE(session.call("10", {"f", row.policy})) << row.name;
    }
    if (row.rule != 0) {
        ASSERT_TRUE(session.call("3", {"i32", std::to_string(row.rule)})) << row.name;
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
    ASSERT_TRUE(session.waitForDriverCommands(row.driver.size())) << row.name;

    EXPECT_EQ(row.driver, session.driverCommands()) << row.name;
    EXPECT_EQ(row.framePacing, session.framePacingCalls()) << row.name;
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
    ASSERT_TRUE(session.call("10", {"f", "2.0"}));
    ASSERT_TRUE(session.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(session.waitForDriverCommands(1));

    struct Step {
        const char* what;
        std::vector<std::string> call;
        const char* logged;
        const char* command;  // what the driver receives next, or null for nothing
    };
    const Step steps[] = {
            {"forced non-game", {"8", "i32", "0"}, "Set fake result = NON-GAME", "oxa 0"},
            {"forced verdict cancelled", {"8", "i32", "-1"}, "Cancel fake result", "oxa 1"},
            {"threshold above the load",
             {"4", "i32", "90"},
             "GPU utilization threshold changed from 17 to 90",
             "oxa 0"},
            {"threshold back",
             {"4", "i32", "17"},
             "GPU utilization threshold changed from 90 to 17",
             "oxa 1"},
            {"frame pacing switch off",
             {"6", "i32", "0", "i32", "0"},
             "Tunex notifying disabled, val=0",
             nullptr},
            {"forced non-game without frame pacing",
             {"8", "i32", "0"},
             "Set fake result = NON-GAME",
             "oxa 0"},
            {"service disabled", {"1", "i32", "0"}, "Service disabled", "oxa 0"},
    };
    size_t commands = 1;
    for (const Step& step : steps) {
        const std::vector<std::string> args(step.call.begin() + 1, step.call.end());
        ASSERT_TRUE(session.call(step.call[0], args)) << step.what;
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
    EXPECT_TRUE(env.exists("sim/qmo_optimize_count")) << "policy 2.0 optimizes every cycle";
    // Disabled: the scene is reset; the dump still answers.
    EXPECT_EQ(statsText(5, {kU, kU, kU, kU, kU}, false) + "WEXL version: 2.00\n",
              session.dump({"--version"}));
}

TEST(Session, DumpShowsTheSceneOnlyInDebugMode) {
    TestEnv env;
    HostSession session(env);
    ASSERT_TRUE(session.start()) << session.host().err();

    EXPECT_EQ("", session.dump());
    EXPECT_EQ("WEXL version: 1.20\n", session.dump({"--version"}));
    EXPECT_EQ("", session.dump({"--Version"}));
    EXPECT_EQ("", session.dump({"-v", "--version"}));
    EXPECT_EQ(1u, session.countLog("dumpsys: numArgs=1, arg=--version, sizeof=256"));
    EXPECT_EQ(1u, session.countLog("dumpsys: numArgs=2, arg=-v, sizeof=256"));

    ASSERT_TRUE(session.call("271828", {"i32", std::to_string(kDebugLevel)}));
    // Nothing reported and nothing sampled (the device has no foreground and no utilization
    // files): every slot is as constructed. The statistics come before the version line.
    const std::string stats = statsText(4, {kU, kU, kU, kU, kU}, false);
    EXPECT_EQ(stats, session.dump());
    EXPECT_EQ(stats + "WEXL version: 1.20\n", session.dump({"--version"}));

    ASSERT_TRUE(session.call("271828", {"i32", "0"}));
    EXPECT_EQ("", session.dump());
}

}  // namespace
}  // namespace oxa_e2e
