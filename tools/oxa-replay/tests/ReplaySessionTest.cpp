// Logs of real sessions (orvexa-host, skp-notify, `service call`) replayed with --node: the
// commands must be the ones the driver's node received in that run, one for one, each at
// about the time the node got it.

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sim/DevicePaths.h>

#include "HostSession.h"
#include "IOrvexaService.h"
#include "Process.h"
#include "TestEnv.h"

namespace {

using android::IOrvexaService;
using oxa_e2e::HostSession;
using oxa_test::TestEnv;

constexpr char kGame[] = "com.quorvel.game";
constexpr char kLauncher[] = "com.quorvel.launcher";
// The node's reader stamps a command when it reads it, the log when the service decided; under
// the emulated build the two can lie far apart.
constexpr double kTimeTolerance = 2.0;

struct Command {
    double time;  // seconds since the epoch
    std::string text;
};

// "12-22 21:49:12.345 oxa 1": the host's log clock is local time, without a year.
std::vector<Command> replayedCommands(const std::string& log, std::string* err = nullptr) {
    const oxa_test::RunResult result = oxa_test::runProgram("oxa-replay", {"-", "--node"}, log);
    if (err != nullptr) *err = result.err;
    EXPECT_TRUE(result.finished && result.exitCode == 0) << result.err;
    // Every line of the service's was read as what it says: a reworded line would otherwise
    // be passed over, and the commands could still agree by chance.
    EXPECT_EQ(std::string::npos, result.err.find("not understood")) << result.err;
    std::vector<Command> commands;
    std::istringstream lines(result.out);
    std::string line;
    const time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    while (std::getline(lines, line)) {
        struct tm tm = {};
        int month, day, hour, minute, second, millis;
        if (sscanf(line.c_str(), "%d-%d %d:%d:%d.%d", &month, &day, &hour, &minute, &second,
                   &millis) != 6) {
            ADD_FAILURE() << "not a command line: " << line;
            continue;
        }
        // The session ran just now: of the years about now, and of the two readings of an hour
        // that a change of summer time repeats, the one that puts the command nearest to now.
        double best = 0;
        for (int year = today.tm_year - 1; year <= today.tm_year + 1; ++year) {
            for (int summer : {0, 1}) {
                tm.tm_year = year;
                tm.tm_mon = month - 1;
                tm.tm_mday = day;
                tm.tm_hour = hour;
                tm.tm_min = minute;
                tm.tm_sec = second;
                tm.tm_isdst = summer;
                const double at = double(mktime(&tm)) + millis / 1000.0;
                if (best == 0 || fabs(at - double(now)) < fabs(best - double(now))) best = at;
            }
        }
        commands.push_back(Command{best, line.substr(19)});
    }
    return commands;
}

std::vector<Command> receivedCommands(const TestEnv& env) {
    std::vector<Command> commands;
    for (const std::string& line : env.readLines(oxa_sim::kKelEventsLog)) {
        const size_t space = line.find(' ');
        commands.push_back(Command{atof(line.substr(0, space).c_str()), line.substr(space + 1)});
    }
    return commands;
}

std::string sideBySide(const std::vector<Command>& received, const std::vector<Command>& replayed) {
    std::string both;
    for (size_t i = 0; i < std::max(received.size(), replayed.size()); ++i) {
        both += (i < received.size() ? received[i].text : std::string("-")) + "  |  " +
                (i < replayed.size() ? replayed[i].text : std::string("-")) + "\n";
    }
    return both;
}

bool sameTexts(const std::vector<Command>& a, const std::vector<Command>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text) return false;
    }
    return true;
}

void expectSideBySide(const TestEnv& env, HostSession& session) {
    const std::vector<Command> received = receivedCommands(env);
    const std::vector<Command> replayed = replayedCommands(session.host().err());
    const std::string both = sideBySide(received, replayed);
    ASSERT_EQ(received.size(), replayed.size()) << "node | replay\n"
                                                << both << session.host().err();
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].text, replayed[i].text) << "command " << i << "\n" << both;
        EXPECT_NEAR(received[i].time, replayed[i].time, kTimeTolerance) << "command " << i;
    }
}

// Waits until the service has logged `count` lines that begin with `prefix` after its line
// `after` (or from its first line).
bool logged(const HostSession& s, const std::string& prefix, size_t count,
            const std::string& after = "") {
    return oxa_test::waitFor(
            [&] {
                bool seen = after.empty();
                size_t n = 0;
                for (const std::string& line : oxa_e2e::textsOf(s.hostLog(), OXA_LOG_TAG)) {
                    if (line == after) seen = true;
                    if (seen && line.rfind(prefix, 0) == 0) ++n;
                }
                return n >= count;
            },
            std::chrono::milliseconds(20000));
}

// Waits until a GPU sample was logged after the line `text`: the sampling thread has then
// read the interval that line set, for the pause it is in.
bool sampledAfter(const HostSession& s, const std::string& text) {
    return logged(s, oxa_e2e::leadOf(OXA_LINE_GPU_SAMPLE), 1, text);
}

}  // namespace

TEST(ReplaySession, DemoLikeSessionGivesTheNodesCommands) {
    TestEnv env;
    HostSession s(env);
    ASSERT_TRUE(s.startWith(kLauncher, 8));
    // The host samples once before debug mode is on; the log shows the samples from then on.
    ASSERT_TRUE(s.waitForSamples(1));
    ASSERT_TRUE(s.report("HWC", "OTHER_SCENE"));
    s.setForeground(kGame);
    ASSERT_TRUE(s.waitForLog(oxa_test::format(OXA_LINE_FOREGROUND_CHANGED, kLauncher, kGame)));
    ASSERT_TRUE(s.report("HWC", "GAME_SCENE"));
    s.setGpuUtilization(85);
    ASSERT_TRUE(s.waitForLog(oxa_test::format(OXA_LINE_GPU_SAMPLE, 85, 17, "HIGH")));
    ASSERT_TRUE(s.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(s.waitForDriverCommands(1));
    s.setForeground(kLauncher);  // the game leaves with a live audio track
    ASSERT_TRUE(s.waitForDriverCommands(2));
    ASSERT_TRUE(s.report("AUDIOTRACK", "CONSTRUCT", "system_server"));  // skipped
    ASSERT_TRUE(s.waitForSamples(3));
    s.setForeground(kGame);  // the launch memory gives its track back
    ASSERT_TRUE(s.waitForDriverCommands(3));
    ASSERT_TRUE(s.call(IOrvexaService::CHOOSE_WEXL_VERSION, {"f", "2.0"}));
    ASSERT_TRUE(s.call(IOrvexaService::SET_GPU_UTILIZATION_THRESHOLD, {"i32", "90"}));
    ASSERT_TRUE(s.waitForDriverCommands(4));
    ASSERT_TRUE(s.call(IOrvexaService::SET_GPU_UTILIZATION_THRESHOLD, {"i32", "17"}));
    ASSERT_TRUE(s.waitForDriverCommands(5));
    ASSERT_TRUE(s.call(IOrvexaService::CHANGE_CLASSIFIER, {"i32", "6"}));
    ASSERT_TRUE(s.waitForLog(oxa_test::format(OXA_LINE_CLASSIFIER_CHANGED, 5, 6)));
    ASSERT_TRUE(s.report("EGL", "CREATE_CONTEXT"));
    ASSERT_TRUE(s.waitForDriverCommands(6)) << s.host().err();
    ASSERT_TRUE(s.report("EGL", "DESTROY_CONTEXT"));
    ASSERT_TRUE(s.waitForDriverCommands(7));
    ASSERT_TRUE(s.waitForSamples(3));
    expectSideBySide(env, s);
}

TEST(ReplaySession, DisableAndForcedVerdictGiveTheNodesCommands) {
    TestEnv env;
    HostSession s(env);
    ASSERT_TRUE(s.startWith(kGame, 85));
    ASSERT_TRUE(s.waitForSamples(1));
    ASSERT_TRUE(s.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(s.waitForDriverCommands(1));
    ASSERT_TRUE(s.call(IOrvexaService::FAKE_CLASSIFICATION_RESULT,
                       {"i32", "0"}));  // forced non-game, written at the next sample
    ASSERT_TRUE(s.waitForDriverCommands(2));
    ASSERT_TRUE(s.call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, {"i32", "-1"}));
    ASSERT_TRUE(s.waitForDriverCommands(3));
    ASSERT_TRUE(s.call(IOrvexaService::ENABLE_NOTIFYING,
                       {"i32", "1", "i32", "0"}));  // the node switched off
    ASSERT_TRUE(s.report("AUDIOTRACK", "DESTRUCT", kGame));
    ASSERT_TRUE(s.waitForSamples(2));
    ASSERT_TRUE(s.call(IOrvexaService::ENABLE_NOTIFYING, {"i32", "1", "i32", "1"}));
    ASSERT_TRUE(s.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(s.waitForDriverCommands(4));
    ASSERT_TRUE(s.call(IOrvexaService::ENABLE_SERVICE,
                       {"i32", "0"}));  // disabled: "oxa 0" whatever the verdict
    ASSERT_TRUE(s.waitForDriverCommands(5));
    ASSERT_TRUE(s.call(IOrvexaService::ENABLE_SERVICE, {"i32", "1"}));
    // The scene was forgotten but the last verdict kept, so the first sample after the enable
    // writes "oxa 0" again; the replay must give it too, from the log's order.
    ASSERT_TRUE(s.waitForLog(OXA_LINE_ENABLED));
    ASSERT_TRUE(s.waitForSamples(3));
    expectSideBySide(env, s);
}

// Sessions whose log leaves out what the service did: the replay must give the node's
// commands, or else warn on stderr at the line where the log cannot tell ("line N: ...").
TEST(ReplaySession, WhatTheLogLeavesOutIsReplayedOrFlaggedAtTheLine) {
    const struct {
        const char* name;
        const char* package;  // in the foreground, at GPU 85
        std::function<void(HostSession&)> steps;
        const char* warning;  // empty: the replay must give the node's commands
    } rows[] = {
            {"a forced verdict other than 0, 1 and -1 logs nothing", kLauncher,
             [](HostSession& s) {
                 ASSERT_TRUE(s.call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, {"i32", "1"}));
                 ASSERT_TRUE(s.waitForDriverCommands(1));
                 ASSERT_TRUE(s.call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, {"i32", "7"}));
                 ASSERT_TRUE(s.waitForSamples(2));  // the service took 7 as its verdict
                 ASSERT_TRUE(s.call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, {"i32", "1"}));
                 ASSERT_TRUE(s.waitForDriverCommands(2));
                 ASSERT_TRUE(s.call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, {"i32", "-1"}));
                 ASSERT_TRUE(s.waitForDriverCommands(3));
                 ASSERT_TRUE(s.waitForSamples(2));
             },
             "\"Set fake result = GAME\" changed no verdict"},
            {"a policy version changes the rule without a line", kLauncher,
             [](HostSession& s) {
                 ASSERT_TRUE(s.call(IOrvexaService::CHANGE_CLASSIFIER, {"i32", "1"}));
                 ASSERT_TRUE(s.waitForLog(oxa_test::format(OXA_LINE_CLASSIFIER_CHANGED, 4, 1)));
                 ASSERT_TRUE(s.report("HWC", "GAME_SCENE"));
                 ASSERT_TRUE(s.waitForDriverCommands(1));
                 ASSERT_TRUE(s.call(IOrvexaService::CHOOSE_WEXL_VERSION, {"f", "1.0"}));
                 ASSERT_TRUE(s.waitForDriverCommands(2));
                 ASSERT_TRUE(s.waitForSamples(2));
             },
             "the log cannot tell whether a policy version (which logs nothing) was chosen"},
            // The foreground notice, then the intake's own check, which brings the game and
            // the launch memory its track back; the sampling thread is held in a long pause,
            // so that no sample of its own falls between the two.
            {"a package name with a line end, logged as two lines", kGame,
             [](HostSession& s) {
                 ASSERT_TRUE(s.report("AUDIOTRACK", "CONSTRUCT", kGame));
                 ASSERT_TRUE(s.waitForDriverCommands(1));
                 ASSERT_TRUE(s.call(IOrvexaService::SET_SAMPLING_INTERVAL, {"i32", "600000"}));
                 ASSERT_TRUE(
                         sampledAfter(s, oxa_test::format(OXA_LINE_INTERVAL_CHANGED, 20, 600000)));
                 ASSERT_TRUE(s.call(IOrvexaService::NOTIFY_FOREGROUND_CHANGED, {"s16", "x\ny"}));
                 ASSERT_TRUE(
                         s.waitForLog(oxa_test::format(OXA_LINE_FOREGROUND_CHANGED, kGame, "x")));
                 ASSERT_TRUE(s.report("HWC", "OTHER_SCENE"));
                 // One-way calls are served in order: the second's trace follows the first's
                 // whole intake.
                 ASSERT_TRUE(s.report("HWC", "OTHER_SCENE"));
                 ASSERT_TRUE(logged(s, "Bn: sendAppInfo(HWC, OTHER_SCENE, ", 2));
             },
             ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestEnv env;
        HostSession s(env);
        ASSERT_TRUE(s.startWith(row.package, 85));
        ASSERT_TRUE(s.waitForSamples(1));
        row.steps(s);
        if (testing::Test::HasFatalFailure()) return;
        std::string err;
        const std::vector<Command> received = receivedCommands(env);
        const std::vector<Command> replayed = replayedCommands(s.host().err(), &err);
        const std::string both = sideBySide(received, replayed);
        if (*row.warning == '\0') {
            EXPECT_TRUE(sameTexts(received, replayed)) << "node | replay\n"
                                                       << both << err << s.host().err();
            EXPECT_EQ(std::string::npos, err.find(": line ")) << err;
            continue;
        }
        // The log cannot tell: where the replay's commands may part from the node's, it says
        // so at the line.
        const size_t at = err.find(row.warning);
        EXPECT_NE(std::string::npos, at) << "node | replay\n" << both << err;
        if (at == std::string::npos) continue;
        const size_t lineStart =
                err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
        EXPECT_EQ(0u, err.compare(lineStart, 17, "oxa-replay: line ")) << err;
    }
}
