// oxa-replay --trace as a program: over the log of a real session whose service marked what
// it did, the trace holds to the format, its game slices are the commands --node gives (same
// count, same times), and the merged markers show each command the node received, in order,
// beside the service's counters. And what it says about options and files it cannot use.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sim/DevicePaths.h>

#include "HandLog.h"
#include "HostSession.h"
#include "IOrvexaService.h"
#include "JsonReader.h"
#include "LogcatLine.h"
#include "Process.h"
#include "TestEnv.h"
#include "TraceChecks.h"

using namespace oxa_replay_test;
using oxa_e2e::HostSession;
using oxa_test::RunResult;
using oxa_test::TestEnv;

namespace {

constexpr char kGame[] = "com.quorvel.game";
#ifdef OXA_PACKAGED_TRACE
// The packaged libcutils of a host build keeps every tag off: the service marks nothing.
constexpr bool kServiceMarks = false;
#else
constexpr bool kServiceMarks = true;
#endif
// The node stamps a command when it reads it, the marker when the service wrote it and the
// log when the service decided; under the emulated build they can lie far apart.
constexpr double kTimeToleranceUs = 2e6;

std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "12-22 21:49:12.345" of a trace time (wall-clock microseconds), as --node prints the
// host's log clock: local time.
std::string logClock(double tsUs) {
    const int64_t ms = int64_t(tsUs) / 1000;
    const time_t seconds = time_t(ms / 1000);
    struct tm local;
    localtime_r(&seconds, &local);
    return oxa_replay::clockText(ms + int64_t(local.tm_gmtoff) * 1000);
}

// "2026-12-22 21:49:12" of a trace time, in this machine's zone.
std::string localSecond(double tsUs) {
    const time_t seconds = time_t(int64_t(tsUs) / 1000000);
    struct tm local;
    localtime_r(&seconds, &local);
    char text[32];
    (void)strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The events of one thread of the trace.
std::vector<const Json*> threadEvents(const Json& trace, int64_t pid, int64_t tid) {
    std::vector<const Json*> events;
    for (const Json* e : timedEvents(trace)) {
        if (int64_t(e->at("pid").number) == pid && int64_t(e->at("tid").number) == tid)
            events.push_back(e);
    }
    return events;
}

}  // namespace

TEST(ReplayTrace, SessionSlicesAgreeWithNodeAndMarkers) {
    TestEnv env;
    const std::string markerFile = env.makeTraceMarker();
    env.writeFile(oxa_sim::kPropertyFile,
                  "ro.board.platform=sim8450\ndebug.atrace.tags.enableflags=0x2\n");
    HostSession s(env);
    ASSERT_TRUE(s.startWith(kGame, 85));
    ASSERT_TRUE(s.waitForSamples(1));
    ASSERT_TRUE(s.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(s.waitForDriverCommands(1));
    s.setGpuUtilization(5);  // two low samples end the game
    ASSERT_TRUE(s.waitForDriverCommands(2));
    s.setGpuUtilization(85);
    ASSERT_TRUE(s.waitForDriverCommands(3));
    ASSERT_TRUE(s.report("AUDIOTRACK", "DESTRUCT", kGame));
    ASSERT_TRUE(s.waitForDriverCommands(4));
    ASSERT_TRUE(s.waitForSamples(2));
    const std::string log = s.host().err();
    const std::vector<std::string> received = s.driverCommands();
    ASSERT_EQ(joined({"oxa 1", "oxa 0", "oxa 1", "oxa 0"}), joined(received)) << log;

    const RunResult node = oxa_test::runProgram("oxa-replay", {"-", "--node"}, log);
    ASSERT_TRUE(node.finished && node.exitCode == 0) << node.err;
    const std::string tracePath = env.device("replay.json");
    const RunResult traced = oxa_test::runProgram(
            "oxa-replay", {"-", "--trace", tracePath, "--markers", env.device(markerFile)}, log);
    ASSERT_TRUE(traced.finished && traced.exitCode == 0) << traced.err;
    const Json trace = readTrace(readWhole(tracePath));
    EXPECT_EQ("", joined(traceProblems(trace)));

    // The lane's game slices, as the commands --node gives: a begin for "oxa 1", an end for
    // "oxa 0", at the same millisecond of the log.
    int64_t pid = 0, tid = 0;
    ASSERT_TRUE(findThread(trace, "as logged", &pid, &tid));
    std::vector<std::string> slices;
    std::vector<double> gameStarts;
    for (const Json* e : threadEvents(trace, pid, tid)) {
        const std::string& ph = e->at("ph").text;
        if (ph != "B" && ph != "E") continue;
        slices.push_back(logClock(e->at("ts").number) + (ph == "B" ? " oxa 1" : " oxa 0"));
        if (ph == "B") gameStarts.push_back(e->at("ts").number);
    }
    EXPECT_EQ(received.size(), slices.size());
    EXPECT_EQ(node.out, joined(slices)) << "--node | the trace's slices";

    if (!kServiceMarks) {
        s.host().kill();
        return;
    }
    // The service's markers: each node write a slice named by its command, in the order the
    // node received them, about when the replay's lane wrote it; the counters beside them.
    std::vector<std::string> written;
    std::vector<double> writeTimes;
    std::vector<std::string> counters;
    for (const Json* e : timedEvents(trace)) {
        if (int64_t(e->at("pid").number) != s.host().pid()) continue;
        const std::string& ph = e->at("ph").text;
        const std::string& name = e->at("name").text;
        if (ph == "B" && name.rfind("oxa ", 0) == 0) {
            written.push_back(name);
            writeTimes.push_back(e->at("ts").number);
        }
        if (ph == "C") {
            counters.push_back(name + " " +
                               std::to_string(int64_t(e->at("args").at("value").number)));
        }
    }
    EXPECT_EQ(joined(received), joined(written));
    for (size_t i = 0, game = 0; i < written.size() && game < gameStarts.size(); ++i) {
        if (written[i] != "oxa 1") continue;
        EXPECT_NEAR(gameStarts[game++], writeTimes[i], kTimeToleranceUs) << "write " << i;
    }
    const std::string all = joined(counters);
    for (const char* counter :
         {"oxa verdict 1\n", "oxa verdict 0\n", "oxa GPU utilization 85\n",
          "oxa GPU utilization 5\n", "oxa audio tracks 1\n", "oxa audio tracks 0\n"}) {
        EXPECT_NE(std::string::npos, all.find(counter)) << counter << "in\n" << all;
    }
    s.host().kill();
}

// A threadtime line carries no year. Of a log file it is the latest that puts the last line
// at or before the file's last change, so a log of last December read in January lies in the
// past, and so does one across the new year; --year says it outright.
TEST(ReplayTrace, TheYearOfALogEndsItBeforeItsFileWasWritten) {
    // 2026-12-31 23:59:59.600 as the log's clock reads it.
    constexpr int64_t kNewYearsEveMs = 1798761599600LL;
    const struct {
        const char* name;
        int64_t originMs;
        const char* written;  // the file's last change, local time
        std::vector<std::string> args;
        const char* first;  // the local time of the trace's first event, to the second
        const char* last;
    } rows[] = {
            {"last December, read in January",
             kOriginMs,
             "2027-01-03 06:53:00",
             {},
             "2026-12-22 10:00:00",
             "2026-12-22 10:00:00"},
            {"across the new year",
             kNewYearsEveMs,
             "2027-01-01 00:00:30",
             {},
             "2026-12-31 23:59:59",
             "2027-01-01 00:00:00"},
            {"written years later",
             kNewYearsEveMs,
             "2031-06-01 12:00:00",
             {},
             "2030-12-31 23:59:59",
             "2031-01-01 00:00:00"},
            {"said by --year",
             kOriginMs,
             "2027-01-03 06:53:00",
             {"--year", "2019"},
             "2019-12-22 10:00:00",
             "2019-12-22 10:00:00"},
    };
    for (const auto& row : rows) {
        TestEnv env;
        env.writeFile("service.log", gameScene(row.originMs).text());
        struct tm written = {};
        ASSERT_TRUE(strptime(row.written, "%Y-%m-%d %H:%M:%S", &written)) << row.name;
        written.tm_isdst = -1;
        const struct timespec times[2] = {{mktime(&written), 0}, {mktime(&written), 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, env.device("service.log").c_str(), times, 0));
        std::vector<std::string> args = {env.device("service.log"), "--trace",
                                         env.device("t.json")};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult result = oxa_test::runProgram("oxa-replay", args);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << row.name << "\n" << result.err;
        double first = 1e300, last = 0;
        const Json trace = readTrace(readWhole(env.device("t.json")));
        for (const Json* e : timedEvents(trace)) {
            first = std::min(first, e->at("ts").number);
            last = std::max(last, e->at("ts").number);
        }
        EXPECT_EQ(row.first, localSecond(first)) << row.name;
        EXPECT_EQ(row.last, localSecond(last)) << row.name;
    }
}

TEST(ReplayTrace, WhatItSaysAboutOptionsAndFiles) {
    TestEnv env;
    const std::string log = gameScene().text();
    env.writeFile("markers",
                  "C|4242|oxa verdict|1\nh-1 [000] .... 1.000000: tracing_mark_write: "
                  "E|4242\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string said;
    } rows[] = {
            {"markers without a trace",
             {"-", "--markers", env.device("markers")},
             2,
             "--markers are merged into a trace: give --trace FILE"},
            {"an unknown clock",
             {"-", "--trace", env.device("t.json"), "--trace-clock", "tai"},
             2,
             "--trace-clock takes realtime, boottime or monotonic, given tai"},
            // The files are checked before the replay, and the message names the option.
            {"a trace where no file can be",
             {"-", "--trace", env.device("no/such/folder/t.json")},
             1,
             "--trace: cannot write the trace to " + env.device("no/such/folder/t.json") +
                     ": folder " + env.device("no/such/folder") + ": No such file or directory"},
            {"a trace that is a folder",
             {"-", "--trace", env.device(oxa_sim::kSimFolder)},
             1,
             "--trace: cannot write the trace to " + env.device(oxa_sim::kSimFolder) +
                     ": it is a folder"},
            {"markers that are not there",
             {"-", "--trace", env.device("t.json"), "--markers", env.device("none")},
             1,
             "--markers: cannot open " + env.device("none") + ": No such file or directory"},
            {"markers as a folder",
             {"-", "--trace", env.device("t.json"), "--markers", env.device(oxa_sim::kSimFolder)},
             1,
             "--markers: " + env.device(oxa_sim::kSimFolder) +
                     " is a folder, not a file of trace markers"},
            {"markers without a time",
             {"-", "--trace", env.device("t.json"), "--markers", env.device("markers")},
             0,
             "1 marker without a time (as a process writes them, not read back from a trace "
             "buffer) and 0 unreadable left out, the first at line 1"},
    };
    for (const auto& row : rows) {
        const RunResult result = oxa_test::runProgram("oxa-replay", row.args, log);
        EXPECT_TRUE(result.finished) << row.name;
        EXPECT_EQ(row.exitCode, result.exitCode) << row.name << "\n" << result.err;
        EXPECT_NE(std::string::npos, result.err.find(row.said)) << row.name << "\n" << result.err;
        // A refused file stops the run before the replay: no timelines, no word on the log.
        if (row.exitCode == 1) {
            EXPECT_EQ(std::string::npos, result.out.find("change")) << row.name << result.out;
        }
    }
}
