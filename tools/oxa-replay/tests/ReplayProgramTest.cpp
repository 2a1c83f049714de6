// oxa-replay as a program: what it says about a log it cannot fully use, its output, the
// picture, and the live view over a pipe and over a file that is still being written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HandLog.h"
#include "Process.h"
#include "Reporters.h"
#include "TestEnv.h"

using namespace oxa_replay_test;
using oxa_test::RunResult;
using oxa_test::TestEnv;

namespace {

// Bounds how long a broken run takes to fail; the emulated build runs every program slowly.
constexpr std::chrono::milliseconds kOutputTimeout(20000);

RunResult replay(const std::vector<std::string>& args, const std::string& log) {
    return oxa_test::runProgram("oxa-replay", args, log);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(ReplayProgram, WhatItSaysAboutTheLog) {
    HandLog normalMode;
    normalMode.start("com.game")
            .line(100, kBinderTid, "Bn: sendAppInfo(1, 3, 600)")
            .line(100, kBinderTid, "caller: com.game(600)");
    HandLog partly;
    partly.start("com.game")
            .line(100, kBinderTid, "Bn: sendAppInfo(0, 1, 501)")
            .sample(200, 85, "HIGH");
    HandLog others;
    others.line(0, 1, "hello", "ActivityManager", 1000).raw("not a log line");
    HandLog midway;
    midway.sample(100, 85, "HIGH")
            .foreground(200, kSamplingTid, "com.launcher", "com.game")
            .line(200, kSamplingTid, "launched app resumed");
    const char kTurnOn[] = "service call OrvexaService 271828 i32 418350";
    const struct {
        const char* name;
        std::string log;
        int exitCode;
        std::vector<std::string> said;  // on stderr
    } rows[] = {
            {"not in debug mode",
             normalMode.text(),
             0,
             {"not in debug mode", "\"GPU utilization=..., threshold=..., state=...\"",
              "\"Bn: sendAppInfo(SOURCE, STATE, PID)\"", kTurnOn}},
            {"partly in debug mode",
             partly.text(),
             0,
             {"part of the log is not in debug mode: 1 event traced as numbers", kTurnOn}},
            {"nothing of the service",
             others.text(),
             1,
             {"1 line not understood and passed over (line 2)", "no line of the service"}},
            {"begun mid-session",
             midway.text(),
             0,
             {"the log begins after the service started",
              "1 \"launched app resumed\" line for a package the replay remembers no audio "
              "tracks of"}},
            {"damaged lines",
             gameScene().text() + "garbage\n12-22 10:00:01.000  4242\n",
             0,
             {"2 lines not understood and passed over (lines 11, 12)"}},
    };
    for (const auto& row : rows) {
        TestEnv env;
        const RunResult result = replay({"-"}, row.log);
        ASSERT_TRUE(result.finished) << row.name;
        EXPECT_EQ(row.exitCode, result.exitCode) << row.name << "\n" << result.err;
        for (const std::string& part : row.said) {
            EXPECT_TRUE(contains(result.err, part)) << row.name << ": " << part << "\n"
                                                    << result.err;
        }
    }
}

// A report lost to a full disk ended with status 0 and no word: stdout's buffer met the error
// only at exit, where nothing looked.
TEST(ReplayProgram, AReportThatCannotBeWrittenFails) {
    TestEnv env;
    env.writeFile("oxa.log", gameScene().text());
    const RunResult result = oxa_test::runProgramOnFullDisk("oxa-replay", {env.device("oxa.log")});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(1, result.exitCode) << result.err;
    EXPECT_TRUE(
            contains(result.err, "oxa-replay: cannot write the output: No space left on device"))
            << result.err;
}

TEST(ReplayProgram, UsageErrors) {
    TestEnv env;
    ASSERT_EQ(0, mkdir(env.device("readonly").c_str(), 0555));
    const bool rootWrites = access(env.device("readonly").c_str(), W_OK) == 0;
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* said;  // on stderr; empty: anything
        bool replayed;     // the timelines were printed
    } rows[] = {
            {{}, 2, "usage:", false},
            {{"-", "--rules", "4,x"}, 2, "--rules takes numbers", false},
            {{"-", "--rules", ""}, 2, "--rules takes numbers", false},
            {{"-", "--rules"}, 2, "--rules needs a value (LIST)", false},
            {{"-", "--threshold"}, 2, "--threshold needs a value (N)", false},
            {{"-", "--picture"}, 2, "--picture needs a value (FILE)", false},
            {{"-", "--threshold", "-1"}, 2, "", false},
            {{"-", "--threshold", "4294967296"}, 2, "", false},
            {{"-", "--bogus"}, 2, "unexpected --bogus", false},
            {{"-", "--year"}, 2, "--year needs a value (Y)", false},
            {{"-", "--year", "26"}, 2, "--year takes a year from 1970 to 9999, given 26", false},
            {{"-", "--year", "2026x"}, 2, "--year takes a year", false},
            {{"-", "--year", "2026"}, 0, "", true},
            {{"/nonexistent/oxa.log"}, 1, "cannot open /nonexistent/oxa.log", false},
            // Replayed all the same: the service takes such a rule as never a game.
            {{"-", "--rules", "0"},
             0,
             "rule 0 is never a game: only rules 1 to 7 can give game",
             true},
            {{"-", "--rules", "logged,8"}, 0, "rule 8 is never a game", true},
            {{env.device("")}, 1, "is a folder, not a log", false},
            // Said before the replay runs, not after its output.
            {{"-", "--picture", env.device("")}, 1, "cannot write the picture", false},
            {{"-", "--picture", "/nonexistent/replay.svg"},
             1,
             "cannot write the picture to /nonexistent/replay.svg: folder /nonexistent",
             false},
            // A folder that root could write all the same.
            {{"-", "--picture", rootWrites ? "/nonexistent/x.svg" : env.device("readonly/x.svg")},
             1,
             rootWrites ? "cannot write the picture" : "Permission denied",
             false},
    };
    for (const auto& row : rows) {
        const RunResult result = replay(row.args, gameScene().text());
        std::string args;
        for (const std::string& a : row.args) args += a + " ";
        EXPECT_TRUE(result.finished) << args;
        EXPECT_EQ(row.exitCode, result.exitCode) << args << result.err;
        EXPECT_TRUE(contains(result.err, row.said)) << args << result.err;
        EXPECT_EQ(row.replayed, contains(result.out, "change")) << args << result.out;
        // One message for one fault: nothing about the log's contents after it.
        if (row.exitCode != 0) {
            EXPECT_FALSE(contains(result.err, "no line of the service")) << args;
        }
    }

    const RunResult version = replay({"--version"}, "");
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ(0u, version.out.find("oxa-replay ")) << version.out;
}

TEST(ReplayProgram, TimelinesDisagreementsNodeAndPicture) {
    TestEnv env;
    const std::string picture = env.device("replay.svg");
    const RunResult timelines =
            replay({"-", "--rules", "logged,1,3", "--picture", picture}, gameScene().text());
    ASSERT_EQ(0, timelines.exitCode) << timelines.err;
    for (const char* part :
         {"as logged:\n",
          "    0.200  Game      rule 4: audio tracks 1 > 0 and GPU HIGH   <- line 6: "
          "AUDIOTRACK CONSTRUCT from com.game (pid 600)",
          "    0.500  Non-game  rule 4: GPU LOW   <- line 10: GPU 5, threshold 17: LOW",
          "  2 changes, 0.300 s in game (60% of the log)", "rule 1:\n  0 changes, 0.000 s in game",
          "where the rules disagree:\n    0.200 to 0.500 (0.300 s): Non-game under rule 1; Game "
          "under as logged, rule 3\n"}) {
        EXPECT_TRUE(contains(timelines.out, part)) << part << "\n" << timelines.out;
    }
    const std::string svg = env.readFile("replay.svg");
    for (const char* part : {"<svg", "as logged", "rule 3", "audio tracks", "</svg>"}) {
        EXPECT_TRUE(contains(svg, part)) << part;
    }

    const RunResult node = replay({"-", "--node"}, gameScene().text());
    ASSERT_EQ(0, node.exitCode) << node.err;
    EXPECT_EQ("12-22 10:00:00.200 oxa 1\n12-22 10:00:00.500 oxa 0\n", node.out);
}

// Package names come from the log: they must not break the picture's XML, whatever they hold
// and however long they are.
TEST(ReplayProgram, PictureEscapesNamesFromTheLog) {
    TestEnv env;
    const std::string longName = "com." + std::string(1500, 'x');
    HandLog log;
    log.start("com.a<b>&'c\"").foreground(100, kSamplingTid, "com.a<b>&'c\"", longName);
    const RunResult result = replay({"-", "--picture", env.device("names.svg")}, log.text());
    ASSERT_EQ(0, result.exitCode) << result.err;
    const std::string svg = env.readFile("names.svg");
    EXPECT_TRUE(contains(svg, "com.a&lt;b&gt;&amp;&apos;c&quot;"));
    EXPECT_FALSE(contains(svg, "com.a<b>"));
    EXPECT_TRUE(contains(svg, ">" + longName + "<"));
    EXPECT_EQ("</svg>\n", svg.substr(svg.size() - 7));
}

// The live view prints each change as soon as its line has arrived, while the input is still
// open: the waits below are for output, bounded only so that a broken run fails.
TEST(ReplayProgram, FollowsAPipe) {
    TestEnv env;
    oxa_e2e::LiveProgram live("oxa-replay", {"--follow", "-"});
    std::istringstream lines(gameScene().text());
    std::string line;
    // Up to the audio track's caller line: the change comes when its skip is ruled out.
    for (int i = 0; i < 7 && std::getline(lines, line); ++i) live.send(line);
    const char kGame[] = "0.200  Game      rule 4: audio tracks 1 > 0 and GPU HIGH";
    EXPECT_TRUE(oxa_test::waitFor([&] { return contains(live.process().out(), kGame); },
                                  kOutputTimeout))
            << live.process().out() << live.process().err();
    EXPECT_FALSE(contains(live.process().out(), "Non-game"));
    while (std::getline(lines, line)) live.send(line);
    EXPECT_TRUE(oxa_test::waitFor(
            [&] { return contains(live.process().out(), "0.500  Non-game  rule 4: GPU LOW"); },
            kOutputTimeout))
            << live.process().out();
    ASSERT_TRUE(live.finish());
    EXPECT_EQ(0, live.process().exitCode()) << live.process().err();
    EXPECT_TRUE(contains(live.process().out(), "  2 changes, 0.300 s in game"))
            << live.process().out();
}

TEST(ReplayProgram, FollowsAFileBeingWritten) {
    TestEnv env;
    const std::string path = env.device("host.log");
    const std::string log = gameScene().text();
    const size_t split = log.find("Bn: sendAppInfo");
    env.writeFile("host.log", log.substr(0, split + 10));  // cut in the middle of a line
    oxa_test::Process live = oxa_test::Process::program("oxa-replay", {"--follow", "--node", path});
    {
        std::ofstream more(path, std::ios::app);
        more << log.substr(split + 10);
    }
    EXPECT_TRUE(oxa_test::waitFor([&] { return contains(live.out(), "12-22 10:00:00.500 oxa 0"); },
                                  kOutputTimeout))
            << live.out() << live.err();
    EXPECT_EQ("12-22 10:00:00.200 oxa 1\n12-22 10:00:00.500 oxa 0\n", live.out());
    live.signal(SIGTERM);
    ASSERT_TRUE(live.wait());
    EXPECT_EQ(0, live.exitCode()) << live.err();
}

// A live view of a host out of debug mode says so as soon as the log shows it, while the
// input is still open, and names the host's option; warnings lead with their line.
TEST(ReplayProgram, FollowSaysAtOnceThatTheHostIsNotInDebugMode) {
    HandLog numbered;
    numbered.start("com.game").line(100, kBinderTid, "Bn: sendAppInfo(1, 3, 600)");
    HandLog startOnly;  // no sample ever: its time lies long before the clock's now
    startOnly.start("com.game");
    const struct {
        const char* name;
        std::string log;
        const char* said;
    } rows[] = {
            {"an event without names", numbered.text(),
             "oxa-replay: line 5: this event is traced as numbers"},
            {"no sample", startOnly.text(), "oxa-replay: line 1: no \"GPU utilization=...\" line"},
    };
    for (const auto& row : rows) {
        TestEnv env;
        // Of a year long past, whatever the clock says: the sampling's silence is plain.
        oxa_e2e::LiveProgram live("oxa-replay", {"--follow", "-", "--year", "2000"});
        std::istringstream lines(row.log);
        std::string line;
        while (std::getline(lines, line)) live.send(line);
        EXPECT_TRUE(oxa_test::waitFor(
                [&] { return contains(live.process().err(), "orvexa-host --debug"); },
                kOutputTimeout))
                << row.name << "\n"
                << live.process().err();
        EXPECT_TRUE(contains(live.process().err(), row.said)) << row.name << "\n"
                                                              << live.process().err();
        ASSERT_TRUE(live.finish());
    }
}

// Endless input without a line end (a device given as the log or as the markers) holds no
// more than a bounded line in memory, and a signal ends the program in the middle of it.
TEST(ReplayProgram, EndlessInputTakesBoundedMemoryAndASignalEndsIt) {
    TestEnv env;
    constexpr int64_t kReadBeforeLooking = 256 << 20;
    // Far above the program's own, far below what a line of all it read would take.
    constexpr int64_t kMostMemoryKiB = 128 << 10;
    const struct {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
            {"the log", {"/dev/zero"}},
            {"the markers", {"-", "--trace", env.device("t.json"), "--markers", "/dev/zero"}},
    };
    for (const auto& row : rows) {
        oxa_test::Process p =
                oxa_test::Process::program("oxa-replay", row.args, gameScene().text());
        ASSERT_TRUE(oxa_test::waitFor(
                [&] { return oxa_test::procField(p.pid(), "io", "rchar") > kReadBeforeLooking; },
                std::chrono::milliseconds(60000)))
                << row.name;
        EXPECT_LT(oxa_test::procField(p.pid(), "status", "VmHWM"), kMostMemoryKiB) << row.name;
        p.signal(SIGTERM);
        ASSERT_TRUE(p.wait(kOutputTimeout)) << row.name;
        EXPECT_EQ(0, p.termSignal()) << row.name;
    }
}

// Live lines of several lanes align: each lane's label takes the same width.
TEST(ReplayProgram, FollowAlignsTheLanes) {
    TestEnv env;
    oxa_e2e::LiveProgram live("oxa-replay", {"--follow", "-", "--rules", "logged,3"});
    std::istringstream lines(gameScene().text());
    std::string line;
    while (std::getline(lines, line)) live.send(line);
    ASSERT_TRUE(live.finish());
    std::vector<size_t> columns;
    std::istringstream out(live.process().out());
    while (std::getline(out, line)) {
        // Where the reason begins, after the label, the time and the verdict.
        if (line.rfind('[', 0) == 0) columns.push_back(line.find(" rule ", line.find(']')));
    }
    ASSERT_EQ(3u, columns.size()) << live.process().out();
    EXPECT_EQ(columns[0], columns[1]) << live.process().out();
    EXPECT_EQ(columns[0], columns[2]) << live.process().out();
}
