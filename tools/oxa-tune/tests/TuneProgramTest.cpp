// The program: the same sessions give the same bytes whatever the number of workers; a bad
// session stops it with the file named; and a real host's session, swept, gives per setting
// the node commands and the time in game that oxa-replay gives for that setting.

#include <gtest/gtest.h>
#include <stdio.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include <sim/DevicePaths.h>

#include "AppInfo.h"
#include "HostSession.h"
#include "LogcatLine.h"
#include "Process.h"
#include "PackageOverrides.h"
#include "RuleTable.h"
#include "ServiceLine.h"
#include "Session.h"
#include "Sweep.h"
#include "TestEnv.h"
#include "TuneSessions.h"

namespace {

using namespace oxa_tune_test;
using oxa_test::runProgram;
using oxa_test::TestEnv;

// Runs oxa-tune and oxa-replay as processes and checks their output, exit status and files. The
// first two tests use the handmade sessions of twoSessions. The last one records a session from a
// running host, labels it from the times in its own log, and compares two ways to the same
// figures: tunedFigures picks them from oxa-tune's JSON, and replayed works them out from the
// commands oxa-replay prints. Times on both sides are read with the same year, 2000, or their
// differences would mean nothing.
constexpr char kGame[] = "com.quorvel.game";
constexpr char kLauncher[] = "com.quorvel.launcher";

// Binary mode keeps the bytes as written, which the comparison between runs needs. A file that
// cannot be opened reads as empty text.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Two hand sessions: one with a GPU trace, one without.
std::vector<std::string> twoSessions(const TestEnv& env) {
    const std::string labels = label(0, 20000, "non-game") + label(20000, 40000, "game") +
                               label(40000, 59500, "non-game");
    // Rises by one every 700 ms and would wrap at 90. It reaches 17, the default threshold, at
    // 11900 ms and 85 at 59500 ms, so different thresholds switch at different times.
    const auto ramp = [](int64_t ms) { return uint32_t(ms / 700 % 90); };
    // The traced session's GPU goes up to 60 and down to 3 exactly at the edges of the game label.
    // In the logged one the audio starts and stops 1000 ms after those edges.
    return {writeSession(env.device("traced"), minuteLog(ramp, {audioTrack(20100)}), labels,
                         at(0) + " 10\n" + at(20000) + " 60\n" + at(30000) + " 35\n" + at(40000) +
                                 " 3\n"),
            writeSession(env.device("logged"),
                         minuteLog(ramp, {hwc(20000, "GAME_SCENE"), audioTrack(21000),
                                          audioTrack(41000, "DESTRUCT")}),
                         labels)};
}

TEST(TuneProgram, SameSessionsGiveTheSameBytesWhateverTheWorkers) {
    TestEnv env;
    const std::vector<std::string> sessions = twoSessions(env);
    std::vector<std::string> outputs;
    for (const char* jobs : {"1", "3", "3"}) {
        const std::string json = env.device(std::string("out-") + jobs + ".json");
        const std::string svg = env.device(std::string("out-") + jobs + ".svg");
        std::vector<std::string> args = sessions;
        args.insert(args.end(), {"--json", json, "--svg", svg, "-j", jobs, "--top", "0"});
        const oxa_test::RunResult r = runProgram("oxa-tune", args);
        ASSERT_TRUE(r.finished && r.exitCode == 0) << r.err;
        EXPECT_EQ("", r.err);  // no progress when stderr is not a terminal
        outputs.push_back(r.out + "\n--json--\n" + readAll(json) + "\n--svg--\n" + readAll(svg));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[1], outputs[2]);
    const std::string& out = outputs[0];
    EXPECT_NE(std::string::npos, out.find("GPU trace resampled at each interval"));
    EXPECT_NE(std::string::npos, out.find("no GPU trace: interval fixed at 1000 ms as logged"));
    // Two sessions of 20 s of game each are too little to recommend on.
    EXPECT_NE(std::string::npos, out.find("\nwarning: only 40.0 s of game time labelled"));
    EXPECT_NE(std::string::npos, out.find("\nno recommendation: too little labelled time; the "
                                          "best constrained setting of these sessions: rule "));
    EXPECT_NE(std::string::npos, out.find("\ndefault: rule 4, threshold 17, interval 1000 ms"));
    EXPECT_NE(std::string::npos, out.find(">recommended: rule "));  // the picture's names
    EXPECT_NE(std::string::npos, out.find(">default: rule 4, 17, 1000 ms<"));
}

// A report lost to a full disk ended with status 0 and no word: stdout's buffer met the error
// only at exit, where nothing looked.
TEST(TuneProgram, AReportThatCannotBeWrittenFails) {
    TestEnv env;
    const oxa_test::RunResult r = oxa_test::runProgramOnFullDisk("oxa-tune", twoSessions(env));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("oxa-tune: cannot write the output: No space left on device"))
            << r.err;
}

TEST(TuneProgram, BadSessionsStopWithTheFileNamed) {
    TestEnv env;
    const std::vector<std::string> sessions = twoSessions(env);
    writeText(sessions[1] + "/labels.txt",
              label(0, 30000, "game") + label(20000, 40000, "non-game"));
    oxa_test::RunResult r = runProgram("oxa-tune", sessions);
    EXPECT_TRUE(r.finished && r.exitCode == 1) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find(sessions[1] + "/labels.txt:2: overlaps the interval of line 1"))
            << r.err;
    EXPECT_EQ("", r.out);
    // Each bad value is named with what its option takes. The rules' range is the service's
    // table; a range far past the bound is refused before it is spread out.
    const std::string rules =
            "--rules takes rules 1 to " + std::to_string(oxa_tune::lastRule()) + ", as a list";
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--threshold", "90:5:5",
                                   "--threshold takes GPU thresholds 0 to 100"},
          {"--threshold", "0-999999999", "--threshold takes GPU thresholds 0 to 100"},
          {"--rules", std::to_string(oxa_tune::lastRule() + 1), rules},
          {"--rules", "0,4", rules},
          {"--rules", "1-999999999", rules},
          {"--top", "1-999999999", "--top takes a count of rows"},
          {"--objective", "fastest", "--objective takes constrained, balanced or accuracy"},
          {"--min-game", "101", "--min-game takes a whole percentage, 0 to 100"},
          {"--min-game", "90.5", "--min-game takes a whole percentage, 0 to 100"}}) {
        std::vector<std::string> args = {sessions[0], bad[0], bad[1]};
        r = runProgram("oxa-tune", args);
        EXPECT_TRUE(r.finished && r.exitCode == 2) << bad[0] << " " << bad[1] << ": " << r.err;
        EXPECT_NE(std::string::npos, r.err.find(bad[0] + " " + bad[1] + ": not a valid value; "))
                << r.err;
        EXPECT_NE(std::string::npos, r.err.find(bad[2])) << r.err;
    }
}

struct Timed {
    int64_t ms;
    std::string text;
};

// The service's log lines with their times, read as oxa-tune reads them.
std::vector<Timed> timedLines(const std::string& log) {
    std::vector<Timed> lines;
    std::istringstream in(log);
    std::string raw;
    while (std::getline(in, raw)) {
        oxa_replay::LogcatLine line;
        // Lines that do not parse as log lines are skipped. The year is passed in because the
        // log's times carry none.
        if (oxa_replay::parseThreadtime(raw, 2000, &line))
            lines.push_back({line.timeMs, line.text});
    }
    return lines;
}

// The whole text must match, and the first match counts. A missing line marks the test as failed
// but does not stop it, so the 0 returned only lets it run on.
int64_t firstTimeOf(const std::vector<Timed>& lines, const std::string& text) {
    for (const Timed& line : lines)
        if (line.text == text) return line.ms;
    ADD_FAILURE() << "not in the log: " << text;
    return 0;
}

struct Replayed {
    size_t commands = 0;
    int64_t gameMs = 0;
};

// oxa-replay's node commands for one setting, and the time in game that they give up to the
// log's end.
Replayed replayed(const std::string& log, uint32_t rule, uint32_t threshold, int64_t endMs) {
    const oxa_test::RunResult r =
            runProgram("oxa-replay", {log, "--rules", std::to_string(rule), "--threshold",
                                      std::to_string(threshold), "--node"});
    EXPECT_TRUE(r.finished && r.exitCode == 0) << r.err;
    Replayed out;
    std::istringstream lines(r.out);
    std::string line;
    // The time of the "oxa 1" that began the current stretch of game, or -1 outside of one.
    int64_t since = -1;
    while (std::getline(lines, line)) {
        int64_t ms = 0;
        // A time such as "12-22 10:00:00.000" takes 18 characters, then comes a blank, and the
        // command starts at 19.
        EXPECT_TRUE(line.size() > 19 && oxa_tune::parseClock(line.substr(0, 18), 2000, &ms))
                << line;
        ++out.commands;
        const bool game = line.substr(19) == "oxa 1";
        // A repeated "oxa 1" keeps the first time: on at 1000, on again at 1500 and off at 4000
        // adds 3000 ms. Any other command ends the stretch.
        if (game && since < 0) since = ms;
        if (!game && since >= 0) {
            out.gameMs += ms - since;
            since = -1;
        }
    }
    // A game still on when the commands run out counts up to the log's end, so endMs must be on
    // the same clock as the parsed times.
    if (since >= 0) out.gameMs += endMs - since;
    return out;
}

// The JSON's per-session figures of one setting: "changes", "nodeWrites", "judgedGameMs".
bool tunedFigures(const std::string& json, uint32_t rule, uint32_t threshold, unsigned* writes,
                  long long* gameMs, uint32_t intervalMs = 1000) {
    // A rule that reads no threshold is ranked once, with none.
    const std::string head =
            "{\"rule\": " + std::to_string(rule) + ", \"threshold\": " +
            (oxa_tune::ruleReadsThreshold(rule) ? std::to_string(threshold) : std::string("null")) +
            ", \"intervalMs\": " + std::to_string(intervalMs) + ", \"rank\"";
    const size_t at = json.find(head);
    if (at == std::string::npos) return false;
    const size_t sessions = json.find("\"sessions\": [", at);
    unsigned interval = 0, changes = 0;
    return sscanf(json.c_str() + sessions,
                  "\"sessions\": [{\"intervalMs\": %u, \"changes\": %u, \"nodeWrites\": %u, "
                  "\"judgedGameMs\": %lld}",
                  &interval, &changes, writes, gameMs) == 4;
}

TEST(TuneProgram, ARealHostsSessionSweptAgreesWithReplay) {
    TestEnv env;
    oxa_e2e::HostSession s(env);
    ASSERT_TRUE(s.startWith(kLauncher, 8));
    ASSERT_TRUE(s.waitForSamples(2));
    s.setForeground(kGame);
    ASSERT_TRUE(s.waitForLog(oxa_test::format(OXA_LINE_FOREGROUND_CHANGED, kLauncher, kGame)));
    s.setGpuUtilization(85);
    ASSERT_TRUE(s.waitForLog(oxa_test::format(OXA_LINE_GPU_SAMPLE, 85, 17, "HIGH")));
    ASSERT_TRUE(s.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(s.report("HWC", "GAME_SCENE"));
    ASSERT_TRUE(s.waitForDriverCommands(1));
    s.setGpuUtilization(30);  // between the two thresholds swept
    ASSERT_TRUE(s.waitForSamples(4));
    s.setForeground(kLauncher);
    ASSERT_TRUE(s.waitForLog(oxa_test::format(OXA_LINE_FOREGROUND_CHANGED, kGame, kLauncher)));
    s.setGpuUtilization(8);
    ASSERT_TRUE(s.report("HWC", "OTHER_SCENE"));
    ASSERT_TRUE(s.waitForSamples(4));

    const std::string log = s.host().err();
    const std::vector<Timed> lines = timedLines(log);
    ASSERT_FALSE(lines.empty());
    const int64_t start = lines.front().ms, end = lines.back().ms;
    const int64_t gameFrom =
            firstTimeOf(lines, std::string("FG app changed: from ") + kLauncher + " to " + kGame);
    const int64_t gameTo =
            firstTimeOf(lines, std::string("FG app changed: from ") + kGame + " to " + kLauncher);
    auto clock = [](int64_t ms) { return oxa_replay::clockText(ms); };
    const std::string dir =
            writeSession(env.device("recorded"), log,
                         clock(start) + " " + clock(gameFrom) + " non-game\n" + clock(gameFrom) +
                                 " " + clock(gameTo) + " game " + kGame + "\n" + clock(gameTo) +
                                 " " + clock(end) + " non-game\n");
    const std::string json = env.device("recorded.json");
    const oxa_test::RunResult r = runProgram(
            "oxa-tune", {dir, "--threshold", "17,50", "--interval", "1000", "--json", json});
    ASSERT_TRUE(r.finished && r.exitCode == 0) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("no GPU trace: interval fixed at 20 ms as logged"))
            << r.out;
    const std::string tuned = readAll(json);
    std::vector<long long> gameTimes;
    // No --rules: every rule of the service's table is swept.
    for (uint32_t rule : oxa_tune::tableRules()) {
        for (uint32_t threshold : {17u, 50u}) {
            SCOPED_TRACE("rule " + std::to_string(rule) + ", threshold " +
                         std::to_string(threshold));
            unsigned writes = 0;
            long long gameMs = 0;
            ASSERT_TRUE(tunedFigures(tuned, rule, threshold, &writes, &gameMs)) << tuned;
            const Replayed replay = replayed(dir + "/service.log", rule, threshold, end);
            EXPECT_EQ(replay.commands, writes);
            EXPECT_EQ(replay.gameMs, gameMs);
            gameTimes.push_back(gameMs);
        }
    }
    // The session tells the settings apart: rule 4 keeps the game at 17 but loses it at 50
    // once the GPU falls to 30; rule 3 (audio alone) does not care.
    EXPECT_GT(gameTimes[3 * 2 + 0], gameTimes[3 * 2 + 1]);
    EXPECT_EQ(gameTimes[2 * 2 + 0], gameTimes[2 * 2 + 1]);
}

// The real host's node record: its commands, and the time in game that they give up to
// `endMs`, on the log's clock (the command count is what the tests compare).
Replayed nodeRecord(const TestEnv& env, int64_t endMs) {
    Replayed out;
    int64_t since = -1;
    for (const std::string& line : env.readLines(oxa_sim::kKelEventsLog)) {
        long long sec = 0, usec = 0;
        int mode = -1;
        if (sscanf(line.c_str(), "%lld.%lld oxa %d", &sec, &usec, &mode) != 3) {
            ADD_FAILURE() << "not a node command: " << line;
            continue;
        }
        const int64_t ms = oxa_replay::logClockMs(timespec{time_t(sec), long(usec * 1000)});
        ++out.commands;
        if (mode == 1 && since < 0) since = ms;
        if (mode == 0 && since >= 0) {
            out.gameMs += ms - since;
            since = -1;
        }
    }
    if (since >= 0) out.gameMs += endMs - since;
    return out;
}

TEST(TuneProgram, ResampledAtItsOwnIntervalARealHostsSessionGivesItsNodeRecord) {
    // The service's cycle is its interval plus its own cost, so over many cycles its samples
    // drift off any fixed grid. Resampled from the device's GPU trace at the host's own
    // setting, the session must give what the host wrote to the node: the game's departure
    // seen by the foreground check of the cycle that samples it, not a cycle later.
    TestEnv env;
    oxa_e2e::HostSession s(env);
    // At 100 ms from the first sample on: cycles logged at another interval before it would be
    // resampled at 100 ms too, and the grid would then meet the logged cycles at a phase that
    // the machine's timing decides.
    s.setForeground(kLauncher);
    s.setGpuUtilization(8);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.useTestSettings(100));
    ASSERT_TRUE(s.waitForSamples(2));
    s.setForeground(kGame);
    s.setGpuUtilization(85);
    ASSERT_TRUE(s.waitForLog(oxa_test::format(OXA_LINE_GPU_SAMPLE, 85, 17, "HIGH")));
    ASSERT_TRUE(s.report("AUDIOTRACK", "CONSTRUCT", kGame));
    ASSERT_TRUE(s.waitForDriverCommands(1));
    ASSERT_TRUE(s.waitForSamples(40));  // a few ms of drift at the least
    s.setForeground(kLauncher);         // the game's track is still alive
    ASSERT_TRUE(s.waitForDriverCommands(2));
    ASSERT_TRUE(s.waitForSamples(3));

    // Should the first sample have come before the interval was set (a slow start), it is left
    // out, for the same reason.
    std::string log;
    {
        std::istringstream in(s.host().err());
        bool at100 = false;
        for (std::string raw; std::getline(in, raw);) {
            at100 = at100 || raw.find(oxa_test::format(OXA_LINE_INTERVAL_CHANGED, 1000, 100)) !=
                                     std::string::npos;
            if (at100 || raw.find(oxa_e2e::leadOf(OXA_LINE_GPU_SAMPLE)) == std::string::npos)
                log += raw + "\n";
        }
    }
    const std::vector<Timed> lines = timedLines(log);
    ASSERT_FALSE(lines.empty());
    const int64_t start = lines.front().ms, end = lines.back().ms;
    // The device's GPU as the host read it: each sample's utilization from its own time on.
    std::string gpu;
    for (const Timed& line : lines) {
        const oxa_replay::ServiceLine sample = oxa_replay::parseServiceText(line.text);
        if (sample.kind == oxa_replay::LineKind::GpuSample)
            gpu += oxa_replay::clockText(line.ms) + " " + std::to_string(sample.from) + "\n";
    }
    const std::string dir = writeSession(
            env.device("recorded"), log,
            oxa_replay::clockText(start) + " " + oxa_replay::clockText(end) + " non-game\n", gpu);
    const std::string json = env.device("recorded.json");
    const oxa_test::RunResult r = runProgram("oxa-tune", {dir, "--rules", "4", "--threshold", "17",
                                                          "--interval", "100", "--json", json});
    ASSERT_TRUE(r.finished && r.exitCode == 0) << r.err;
    unsigned writes = 0;
    long long gameMs = 0;
    ASSERT_TRUE(tunedFigures(readAll(json), 4, 17, &writes, &gameMs, 100)) << readAll(json);
    // The host's own commands, as its node recorded them; their times are those of the
    // samples that made them, which replaying the log as it is gives to the millisecond (a
    // node write and the log line of its sample may lie apart on a loaded machine).
    const Replayed node = nodeRecord(env, end);
    EXPECT_EQ(2u, node.commands);
    EXPECT_EQ(node.commands, writes);
    const Replayed asLogged = replayed(dir + "/service.log", 4, 17, end);
    EXPECT_EQ(node.commands, asLogged.commands);
    EXPECT_EQ(asLogged.gameMs, gameMs) << log;
}

}  // namespace

// --overrides-out: the proposals as the file the service reads at its start, and a path that
// cannot be written is a failure, said, with the report still whole.
TEST(TuneProgram, TheProposedOverridesAreWrittenAsTheServicesFile) {
    TestEnv env;
    const std::string dir = writeThreeApps(env.device("three-apps"));
    const std::string path = env.device("package_overrides");
    const std::vector<std::string> setting = {"--rules", "3",          "--threshold",
                                              "17",      "--interval", "1000"};
    std::vector<std::string> args = {dir, "--overrides-out", path};
    args.insert(args.end(), setting.begin(), setting.end());
    oxa_test::RunResult r = runProgram("oxa-tune", args);
    ASSERT_TRUE(r.finished && r.exitCode == 0) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("  com.quorvel.stream game: ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("  com.quorvel.video non-game: ")) << r.out;
    android::PackageOverrides read;
    ASSERT_EQ(android::NO_ERROR, read.open(path));
    const std::vector<std::pair<std::string, int32_t>> expected = {
            {"com.quorvel.stream", android::kModeGame},
            {"com.quorvel.video", android::kModeNonGame}};
    EXPECT_EQ(expected, read.list());

    args = {dir, "--overrides-out", env.device("no-such-folder/package_overrides")};
    args.insert(args.end(), setting.begin(), setting.end());
    r = runProgram("oxa-tune", args);
    EXPECT_TRUE(r.finished && r.exitCode == 1) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("oxa-tune: cannot write ")) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("proposed overrides")) << r.out;
}
