// The replay over small hand-made logs: what each rule decides and why, the one-sample hold
// under another threshold, the launch memory, skipped callers, the node's commands under the
// switches, and logs that are garbled, cut off or mixed with other processes' lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HandLog.h"
#include "LogLines.h"
#include "NodeCapture.h"
#include "Picture.h"
#include "Replay.h"
#include "Report.h"
#include "TestEnv.h"

using namespace oxa_replay;
using namespace oxa_replay_test;

namespace {

// A lane given this value follows the rule changes the log reports, while a lane given a rule
// number keeps that rule throughout. In these logs the followed rule starts as 4, so {kLogged, 4}
// puts a following lane beside a fixed one.
constexpr uint32_t kLogged = RuleLane::kRuleAsLogged;

// A replay with its own node directory, over a whole log.
struct Replayed {
    Replayed(const std::string& log, const std::vector<uint32_t>& rules,
             std::optional<uint32_t> threshold = std::nullopt)
        : replay(rules, threshold, &node, kYear) {
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line)) replay.feed(line);
        replay.finish();
    }
    // "0.500 Game rule 4: ..." for each change of lane `i`.
    std::vector<std::string> changes(size_t i = 0) {
        std::vector<std::string> out;
        for (const VerdictChange& c : replay.lanes().at(i)->changes()) {
            char time[32];
            (void)snprintf(time, sizeof(time), "%.3f ",
                           double(c.cause.timeMs - kOriginMs) / 1000.0);
            out.push_back(time + verdictName(c.verdict) + " " + c.reason +
                          (c.written ? "" : " (not written)"));
        }
        return out;
    }
    std::vector<std::string> commands(size_t i = 0) {
        std::vector<std::string> out;
        for (const NodeCommand& c : replay.lanes().at(i)->commands()) {
            char time[32];
            (void)snprintf(time, sizeof(time), "%.3f ",
                           double(c.cause.timeMs - kOriginMs) / 1000.0);
            out.push_back(time + c.command);
        }
        return out;
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, and `replay` is given a pointer to `node`, so `node` must be declared before it.
    // The environment and the log capture likewise exist before the first receiver runs and
    // outlast the last one.
    oxa_test::TestEnv env;
    oxa_test::LogCapture log;  // what the replayed receivers log
    NodeCapture node;
    Replay replay;
};

// Puts each entry on a line of its own, so that one comparison covers number, order and text of
// the entries and a failure prints both lists whole. An empty list gives an empty string, which is
// how "no changes" is expected.
std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A game session that each rule sees differently.
HandLog sceneForEveryRule() {
    HandLog log;
    // The steps are spaced so that a rule's inputs turn one at a time: the scene at 310, the GPU
    // at 400, the audio track at 500, EGL at 600 and 700, the GPU again at 900, the audio at 1000
    // and the scene at 1100. The sample of 10 at 800 is still logged HIGH, because after 85 the
    // first low sample is held. Moving a step shifts the expected times in several tests.
    log.start("com.launcher")
            .sample(100, 8, "LOW")
            .event(200, "HWC", "OTHER_SCENE", 501)
            .foreground(300, kSamplingTid, "com.launcher", "com.game")
            .event(310, "HWC", "GAME_SCENE", 501)
            .sample(400, 85, "HIGH")
            .event(500, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
            .event(600, "EGL", "CREATE_CONTEXT", 600)
            .event(700, "EGL", "DESTROY_CONTEXT", 600)
            .sample(800, 10, "HIGH")
            .sample(900, 10, "LOW")
            .event(1000, "AUDIOTRACK", "DESTRUCT", 600, "com.game")
            .event(1100, "HWC", "OTHER_SCENE", 501);
    return log;
}

}  // namespace

TEST(Replay, EveryRuleWithItsReasons) {
    const struct {
        uint32_t rule;
        std::vector<std::string> changes;
    } rows[] = {
            {1, {"0.310 Game rule 1: HWC GAME_SCENE", "1.100 Non-game rule 1: HWC OTHER_SCENE"}},
            {2,
             {"0.500 Game rule 2: HWC GAME_SCENE and audio tracks 1 > 0",
              "1.000 Non-game rule 2: no audio tracks"}},
            {3,
             {"0.500 Game rule 3: audio tracks 1 > 0", "1.000 Non-game rule 3: no audio tracks"}},
            {4,
             {"0.500 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
              "0.900 Non-game rule 4: GPU LOW"}},
            {5,
             {"0.500 Game rule 5: audio tracks 1 > 0 and GPU HIGH",
              "0.900 Non-game rule 5: GPU LOW"}},
            {6,
             {"0.500 Game rule 6: audio tracks 1 > 0, GPU HIGH and EGL UNINITIALIZED",
              "0.600 Non-game rule 6: EGL CREATE_CONTEXT",
              "0.700 Game rule 6: audio tracks 1 > 0, GPU HIGH and EGL DESTROY_CONTEXT",
              "0.900 Non-game rule 6: GPU LOW"}},
            {7,
             {"0.310 Game rule 7: HWC GAME_SCENE, EGL UNINITIALIZED and WAKELOCK UNINITIALIZED",
              "1.100 Non-game rule 7: HWC OTHER_SCENE, no audio tracks and GPU LOW"}},
            {8, {}},
    };
    std::vector<uint32_t> rules;
    for (const auto& row : rows) rules.push_back(row.rule);
    // All rules in one process, as the tool runs them: each lane must see only its own scene.
    Replayed r(sceneForEveryRule().text(), rules);
    for (size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(join(rows[i].changes), join(r.changes(i))) << "rule " << rows[i].rule;
    }
    EXPECT_EQ(join({"0.500 oxa 1", "0.900 oxa 0"}), join(r.commands(3))) << "rule 4";
    EXPECT_EQ(0u, r.replay.counts().notUnderstood);

    const std::vector<Disagreement> found = disagreements(r.replay);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(kOriginMs + 310, found.front().fromMs) << "rule 1 alone says game at first";
    EXPECT_EQ(kOriginMs + 500, found.front().toMs);
    EXPECT_EQ(790, timeInGame(*r.replay.lanes()[0], kOriginMs + 1100))
            << "rule 1 is in game from 0.310 to 1.100";
}

TEST(Replay, AnotherThresholdWithTheOneSampleHold) {
    // The scene's samples are 8, 85, 10 and 10, logged with the states they had under threshold
    // 17. Under another threshold those printed states no longer hold, so the lane has to work out
    // HIGH and LOW from the utilization itself, including the hold.
    const struct {
        uint32_t threshold;
        std::vector<std::string> changes;  // under rule 4
    } rows[] = {
            // The logged threshold again: 10 after 85 is held HIGH for one sample.
            {17,
             {"0.500 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
              "0.900 Non-game rule 4: GPU LOW"}},
            // 10 is above 9: HIGH until the audio tracks end.
            {9,
             {"0.500 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
              "1.000 Non-game rule 4: no audio tracks"}},
            // 85 is not above 85.
            {85, {}},
            // The largest threshold is never exceeded.
            {UINT32_MAX, {}},
            // 8 is above 5 at 0.100, so the GPU is high before the audio track comes.
            {5,
             {"0.500 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
              "1.000 Non-game rule 4: no audio tracks"}},
    };
    for (const auto& row : rows) {
        // Each row gets a replay of its own, since the threshold is set for the whole replay and
        // not for a lane.
        Replayed r(sceneForEveryRule().text(), {4}, row.threshold);
        EXPECT_EQ(join(row.changes), join(r.changes())) << "threshold " << row.threshold;
    }
}

TEST(Replay, ForegroundChangesAndTheLaunchMemory) {
    HandLog log;
    // Rule 3 looks only at audio tracks, so the LOW samples here serve as moments at which the
    // verdict is taken again. A foreground change alone decides nothing: the switch at 200 shows
    // in the verdict at the sample at 210, the return at 300 at the sample at 310.
    log.start("com.game")
            .event(100, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
            .event(150, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
            .foreground(200, kSamplingTid, "com.game", "com.launcher")
            .line(200, kSamplingTid, "irregular AudioTrack usage")
            .sample(210, 8, "LOW")
            .foreground(300, kSamplingTid, "com.launcher", "com.game")
            .line(300, kSamplingTid, "launched app resumed")
            .sample(310, 8, "LOW")
            // The intake's own foreground check comes before its event is recorded.
            .line(400, kBinderTid, "Bn: sendAppInfo(HWC, OTHER_SCENE, 501)")
            .foreground(400, kBinderTid, "com.game", "com.to do list")
            .line(400, kBinderTid, "irregular AudioTrack usage")
            // A name that holds " to " itself.
            .foreground(500, kSamplingTid, "com.to do list", "com.game")
            .line(500, kSamplingTid, "launched app resumed")
            .sample(510, 8, "LOW");
    Replayed r(log.text(), {3});
    // The first verdict counts 1 track, as the second CONSTRUCT comes only at 150 and changes no
    // verdict. After each return the reason says 2, which proves that both tracks were remembered
    // for com.game while another app was in front. The change at 0.400 comes from the HWC event
    // itself, judged against the app that had just come forward.
    EXPECT_EQ(
            join({"0.100 Game rule 3: audio tracks 1 > 0", "0.210 Non-game rule 3: no audio tracks",
                  "0.310 Game rule 3: audio tracks 2 > 0", "0.400 Non-game rule 3: no audio tracks",
                  "0.510 Game rule 3: audio tracks 2 > 0"}),
            join(r.changes()));
}

TEST(Replay, SkippedCallers) {
    const struct {
        const char* name;
        HandLog tail;  // after a start with com.game in the foreground and the GPU high
        std::vector<std::string> changes;  // under rule 3
    } rows[] = {
            {"skipped",
             HandLog()
                     .event(200, "AUDIOTRACK", "CONSTRUCT", 700, "system_server")
                     .line(200, kBinderTid, "Skip: system_server"),
             {}},
            {"a sample between the caller and its skip",
             HandLog()
                     .event(200, "AUDIOTRACK", "CONSTRUCT", 700, "system_server")
                     .sample(200, 85, "HIGH")
                     .line(201, kBinderTid, "Skip: system_server"),
             {}},
            {"accepted, the sampling thread goes on",
             HandLog()
                     .event(200, "AUDIOTRACK", "CONSTRUCT", 701, "com.game")
                     .sample(250, 85, "HIGH")
                     .sample(600, 85, "HIGH"),
             {"0.200 Game rule 3: audio tracks 1 > 0"}},
            {"accepted at the end of the log",
             HandLog().event(200, "AUDIOTRACK", "CONSTRUCT", 701, "com.game"),
             {"0.200 Game rule 3: audio tracks 1 > 0"}},
            {"the caller's name unreadable: accepted",
             HandLog()
                     .line(200, kBinderTid, "Bn: sendAppInfo(AUDIOTRACK, CONSTRUCT, 0)")
                     .line(200, kBinderTid, "Invalid pid 0", OXA_LOG_TAG, kServicePid, 'E')
                     .line(200, kBinderTid, "caller: (0)")
                     .event(300, "HWC", "GAME_SCENE", 501),
             {"0.200 Game rule 3: audio tracks 1 > 0"}},
    };
    for (const auto& row : rows) {
        HandLog log;
        log.start("com.game").sample(100, 85, "HIGH");
        Replayed r(log.text() + row.tail.text(), {3});
        EXPECT_EQ(join(row.changes), join(r.changes())) << row.name;
        EXPECT_EQ(0u, r.replay.counts().notUnderstood) << row.name;
    }
}

// The lines held behind an audio track whose caller may still be skipped are bounded: up to
// the bound a skip after them still drops the event, one line past it the event is taken.
TEST(Replay, LinesHeldBehindAnAudioTrackStopAtTheBound) {
    const struct {
        size_t between;
        std::vector<std::string> changes;  // under rule 3
    } rows[] = {
            {oxa_replay::kMaxHeld, {}},
            {oxa_replay::kMaxHeld + 1, {"0.200 Game rule 3: audio tracks 1 > 0"}},
    };
    for (const auto& row : rows) {
        HandLog log;
        log.start("com.game").sample(100, 85, "HIGH");
        log.event(200, "AUDIOTRACK", "CONSTRUCT", 700, "system_server");
        for (size_t i = 0; i < row.between; ++i) log.sample(201, 85, "HIGH");
        log.line(202, kBinderTid, "Skip: system_server");
        Replayed r(log.text(), {3});
        EXPECT_EQ(join(row.changes), join(r.changes())) << row.between << " lines between";
    }
}

TEST(Replay, NodeCommandsUnderForcedVerdictsSwitchesAndADisable) {
    HandLog log;
    // Forcing a verdict or cancelling it acts at the next step that takes a verdict: the line at
    // 300 shows at the sample at 400, the one at 500 at the sample at 600. Disabling the service
    // differs, for it gives non-game and writes "oxa 0" at its own line, 1100.
    log.start("com.game")
            .sample(100, 85, "HIGH")
            .event(200, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
            .line(300, kBinderTid, "Set fake result = NON-GAME")
            .sample(400, 85, "HIGH")
            .line(500, kBinderTid, "Cancel fake result")
            .sample(600, 85, "HIGH")
            .line(700, kBinderTid, "KEL notifying disabled, val=0")
            .event(800, "AUDIOTRACK", "DESTRUCT", 600, "com.game")
            .line(900, kBinderTid, "KEL notifying enabled, val=1")
            .event(1000, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
            .line(1100, kBinderTid, "Service disabled")
            .line(1200, kBinderTid, "Service enabled")
            // The scene was forgotten, the last verdict was not: non-game is a change again.
            .event(1300, "HWC", "GAME_SCENE", 501);
    Replayed r(log.text(), {kLogged});
    // The verdict goes on changing while notifying is off, so 0.800 is listed but marked as not
    // written. The event at 1300 is missing here because non-game follows non-game.
    EXPECT_EQ(join({"0.200 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
                    "0.400 Non-game forced: NON-GAME",
                    "0.600 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
                    "0.800 Non-game rule 4: no audio tracks (not written)",
                    "1.000 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
                    "1.100 Non-game service disabled"}),
              join(r.changes()));
    // Nothing is written at 0.800, and turning notifying on at 0.900 does not make up for it, so
    // the node gets "oxa 1" at 0.600 and again at 1.000. The "oxa 0" at 1.300 has no entry among
    // the changes: after the service is enabled again the first verdict is written even though it
    // equals the last one.
    EXPECT_EQ(join({"0.200 oxa 1", "0.400 oxa 0", "0.600 oxa 1", "1.000 oxa 1", "1.100 oxa 0",
                    "1.300 oxa 0"}),
              join(r.commands()));
}

// A write the service logged as failed never reached the node; the failure is logged by the
// thread that wrote, after its step or, for a disable, before the disable's own line.
TEST(Replay, WritesThatFailedInTheRun) {
    const std::string kFailed = "fail on opening file: /d/kel/hal/event_notify, err=No such file";
    const struct {
        const char* name;
        HandLog tail;  // after a start with com.game in the foreground and the GPU high
        std::vector<std::string> received;
    } rows[] = {
            {"an event's write",
             HandLog()
                     .event(200, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
                     .line(200, kBinderTid, kFailed, OXA_LOG_TAG, kServicePid, 'E')
                     .sample(300, 85, "HIGH"),
             {"0.200 oxa 1 lost"}},
            {"a disable's write after an event's that went through",
             HandLog()
                     .event(200, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
                     .line(500, kBinderTid, kFailed, OXA_LOG_TAG, kServicePid, 'E')
                     .line(500, kBinderTid, "Service disabled"),
             {"0.200 oxa 1", "0.500 oxa 0 lost"}},
            {"a sample's write, at the end of the log",
             HandLog()
                     .event(200, "HWC", "GAME_SCENE", 501)
                     .line(300, kBinderTid, "classifier changed, from 4 to 1")
                     .sample(400, 85, "HIGH")
                     .line(400, kSamplingTid, kFailed, OXA_LOG_TAG, kServicePid, 'E'),
             {"0.400 oxa 1 lost"}},
    };
    for (const auto& row : rows) {
        HandLog log;
        log.start("com.game").sample(100, 85, "HIGH");
        Replayed r(log.text() + row.tail.text(), {kLogged, 4});
        std::vector<std::string> received = r.commands();
        for (size_t i = 0; i < received.size(); ++i) {
            if (!r.replay.lanes()[0]->commands()[i].received) received[i] += " lost";
        }
        EXPECT_EQ(join(row.received), join(received)) << row.name;
        for (const NodeCommand& c : r.replay.lanes()[1]->commands()) {
            EXPECT_TRUE(c.received) << row.name << ": a lane under another rule is not the node";
        }
    }
}

TEST(Replay, TheRuleAsLoggedFollowsItsChanges) {
    HandLog log;
    log.start("com.game")
            .sample(100, 85, "HIGH")
            .event(200, "HWC", "GAME_SCENE", 501)
            .line(300, kBinderTid, "classifier changed, from 4 to 1")
            .sample(400, 85, "HIGH")
            // A policy version set rule 5 without a line; the next change says "from 5".
            .line(500, kBinderTid, "classifier changed, from 5 to 8")
            .sample(600, 85, "HIGH");
    Replayed r(log.text(), {kLogged, 4});
    EXPECT_EQ(join({"0.400 Game rule 1: HWC GAME_SCENE",
                    "0.600 Non-game rule 8: no such rule, never a game"}),
              join(r.changes(0)));
    EXPECT_EQ("", join(r.changes(1))) << "a lane held at rule 4 ignores the log's rule";
    EXPECT_EQ(1u, r.replay.counts().unloggedRuleChanges);
}

TEST(Replay, GarbledTruncatedAndInterleavedLogs) {
    const std::string clean = sceneForEveryRule().text();
    const std::string cut = clean.substr(0, clean.size() - 20);  // the last line cut short
    HandLog others;
    others.raw("--------- beginning of main")
            .line(150, 77, "SceneKnowledgeProvider_notifyChange(1, 3, 0)", "SceneKnowledgeProvider",
                  9999, 'I')
            .line(160, 78, "OXA Bp: sendAppInfo(1, 3, 9999)", "", 9999)
            .line(170, 79, "Bn: sendAppInfo(HWC, GAME_SCENE, 3)", OXA_LOG_TAG, 31337)
            .line(180, kMainTid, "OrvexaService registered in /tmp/b, pid 4242", "orvexa-host",
                  kServicePid, 'I');
    HandLog garbled;
    garbled.raw("\x01\xff garbage")
            .raw("12-22 10:00:00.5 4242 4250 D OxaService: short time")
            .line(150, kBinderTid, "Bn: sendAppInfo(HWC, GAME_SCENE")
            .line(160, kBinderTid, "GPU utilization=abc, threshold=17, state=HIGH")
            .line(170, kBinderTid, "a line the service never logs");
    const struct {
        const char* name;
        std::string log;
        size_t notUnderstood;
        size_t ignored;
        std::vector<std::string> changes;  // under rule 4
    } rows[] = {
            {"clean",
             clean,
             0,
             0,
             {"0.500 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
              "0.900 Non-game rule 4: GPU LOW"}},
            {"cut off in its last line",
             cut,
             1,
             0,
             {"0.500 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
              "0.900 Non-game rule 4: GPU LOW"}},
            {"cut off after the audio track's caller",
             clean.substr(0, clean.find("caller: com.game(600)") + 22),
             0,
             0,
             {"0.500 Game rule 4: audio tracks 1 > 0 and GPU HIGH"}},
            {"other processes and tags",
             clean + others.text(),
             0,
             5,
             {"0.500 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
              "0.900 Non-game rule 4: GPU LOW"}},
            {"garbled lines",
             clean + garbled.text(),
             5,
             0,
             {"0.500 Game rule 4: audio tracks 1 > 0 and GPU HIGH",
              "0.900 Non-game rule 4: GPU LOW"}},
    };
    for (const auto& row : rows) {
        Replayed r(row.log, {4});
        EXPECT_EQ(join(row.changes), join(r.changes())) << row.name;
        EXPECT_EQ(row.notUnderstood, r.replay.counts().notUnderstood) << row.name;
        EXPECT_EQ(row.ignored, r.replay.counts().ignored) << row.name;
        EXPECT_EQ(kServicePid, r.replay.servicePid()) << row.name;
    }
}

// A host that started again is a fresh service: its verdict starts as non-game.
TEST(Replay, AServiceStartedAgain) {
    HandLog log;
    log.start("com.game").sample(100, 85, "HIGH").event(200, "HWC", "GAME_SCENE", 501);
    log.line(300, 5000, "platform: sim8450, version=1.20", OXA_LOG_TAG, 5001)
            .line(400, 5002, "GPU utilization=85, threshold=17, state=HIGH", OXA_LOG_TAG, 5001)
            .line(500, 5003, "Bn: sendAppInfo(HWC, GAME_SCENE, 501)", OXA_LOG_TAG, 5001);
    Replayed r(log.text(), {1});
    EXPECT_EQ(join({"0.200 Game rule 1: HWC GAME_SCENE",
                    "0.300 Non-game service started anew (not written)",
                    "0.500 Game rule 1: HWC GAME_SCENE"}),
              join(r.changes()));
    EXPECT_EQ(5001, r.replay.servicePid());
}

// What the log leaves out, or splits: each case is replayed right (no warning), or the
// replay warns at the line where its verdicts start to hang on what the log cannot tell.
TEST(Replay, WhatTheLogCannotTellIsSaidAtTheLine) {
    const struct {
        const char* name;
        HandLog tail;  // after a start with com.game in the foreground and the GPU high
        std::optional<uint32_t> threshold;
        std::vector<std::string> commands;  // the rule as logged
        size_t warnedLine;                  // 0: no warning
        const char* warning;
    } rows[] = {
            // A forced 7 between the two GAMEs logs nothing; the service then writes "oxa 1"
            // again at the second, which the replay cannot know.
            {"a forced verdict set again",
             HandLog()
                     .line(200, kBinderTid, "Set fake result = GAME")
                     .sample(300, 85, "HIGH")
                     .line(400, kBinderTid, "Set fake result = GAME")
                     .sample(500, 85, "HIGH")
                     .line(600, kBinderTid, "Cancel fake result")
                     .sample(700, 85, "HIGH"),
             std::nullopt,
             {"0.300 oxa 1", "0.700 oxa 0"},
             8,
             "\"Set fake result = GAME\" changed no verdict: as logged was Game already when "
             "line 9 took it"},
            {"a forced verdict that changes the verdict",
             HandLog()
                     .line(200, kBinderTid, "Set fake result = GAME")
                     .sample(300, 85, "HIGH")
                     .line(400, kBinderTid, "Cancel fake result")
                     .sample(500, 85, "HIGH"),
             std::nullopt,
             {"0.300 oxa 1", "0.500 oxa 0"},
             0,
             ""},
            // Rule 1 says game where a policy version's rule 4 would not.
            {"a rule that a policy version would undo",
             HandLog()
                     .line(200, kBinderTid, "classifier changed, from 4 to 1")
                     .event(300, "HWC", "GAME_SCENE", 501)
                     .sample(400, 85, "HIGH"),
             std::nullopt,
             {"0.300 oxa 1"},
             7,
             "the log cannot tell whether a policy version (which logs nothing) was chosen after "
             "line 6: if one was, rule 4 or 5 is in force and gives Non-game here, not Game as "
             "rule 1 does"},
            {"a rule that agrees with the policy's",
             HandLog()
                     .line(200, kBinderTid, "classifier changed, from 4 to 3")
                     .event(300, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
                     .sample(400, 85, "HIGH"),
             std::nullopt,
             {"0.300 oxa 1"},
             0,
             ""},
            {"the rule found changed at the next rule line",
             HandLog()
                     .line(200, kBinderTid, "classifier changed, from 4 to 3")
                     .line(300, kBinderTid, "classifier changed, from 5 to 4"),
             std::nullopt,
             {},
             7,
             "the rule in force was 5, not 3: it changed without a line after line 6"},
            // Step 12 of the demo: policy 2.0 put rule 5 in force where the replay had rule
            // 4, which judges alike; a warning there sent the user looking for nothing.
            {"a policy version's rule 5 in place of rule 4",
             HandLog()
                     .event(200, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
                     .sample(300, 85, "HIGH")
                     .line(400, kBinderTid, "classifier changed, from 5 to 6"),
             std::nullopt,
             {"0.200 oxa 1"},
             0,
             ""},
            // The log prints each line of a message with its own prefix.
            {"a package name with a line end",
             HandLog()
                     .event(200, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
                     .line(300, kBinderTid, "FG app changed: from com.game to x")
                     .line(300, kBinderTid, "y")
                     .line(300, kBinderTid, "irregular AudioTrack usage")
                     .line(310, kSamplingTid, "FG app changed: from x")
                     .line(310, kSamplingTid, "y to com.game")
                     .line(310, kSamplingTid, "launched app resumed")
                     .sample(310, 85, "HIGH"),
             std::nullopt,
             {"0.200 oxa 1"},
             0,
             ""},
            // The intake's thread serves a foreground notice right after its caller line:
            // the event was recorded before that notice.
            {"a foreground notice on the intake's thread after the caller",
             HandLog()
                     .event(200, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
                     .foreground(201, kBinderTid, "com.game", "com.other")
                     .line(201, kBinderTid, "irregular AudioTrack usage")
                     .sample(300, 85, "HIGH"),
             std::nullopt,
             {"0.200 oxa 1", "0.300 oxa 0"},
             0,
             ""},
            {"a caller's name with line ends, skipped",
             HandLog()
                     .line(200, kBinderTid, "Bn: sendAppInfo(AUDIOTRACK, CONSTRUCT, 700)")
                     .line(200, kBinderTid, "caller: a")
                     .line(200, kBinderTid, "b")
                     .line(200, kBinderTid, "c(700)")
                     .line(200, kBinderTid, "Skip: a")
                     .line(200, kBinderTid, "b")
                     .line(200, kBinderTid, "c")
                     .sample(300, 85, "HIGH"),
             std::nullopt,
             {},
             0,
             ""},
            {"--threshold over the log's own change",
             HandLog()
                     .line(200, kBinderTid, "GPU utilization threshold changed from 17 to 90")
                     .event(300, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
                     .sample(400, 85, "LOW", 90),
             50u,
             {"0.300 oxa 1"},
             6,
             "the log changes the threshold from 17 to 90; --threshold 50 overrides it"},
            {"an event traced as numbers",
             HandLog()
                     .line(200, kBinderTid, "Bn: sendAppInfo(1, 3, 600)")
                     .line(200, kBinderTid, "caller: com.game(600)"),
             std::nullopt,
             {"0.200 oxa 1"},
             6,
             "this event is traced as numbers: the service is not in debug mode"},
    };
    for (const auto& row : rows) {
        HandLog log;
        log.start("com.game").sample(100, 85, "HIGH");
        Replayed r(log.text() + row.tail.text(), {kLogged}, row.threshold);
        EXPECT_EQ(join(row.commands), join(r.commands())) << row.name;
        EXPECT_EQ(0u, r.replay.counts().notUnderstood) << row.name;
        std::string warnings;
        for (const Warning& w : r.replay.warnings()) {
            warnings += std::to_string(w.line) + ": " + w.text + "\n";
        }
        if (row.warnedLine == 0) {
            EXPECT_EQ("", warnings) << row.name;
            continue;
        }
        ASSERT_FALSE(r.replay.warnings().empty()) << row.name;
        EXPECT_EQ(row.warnedLine, r.replay.warnings().front().line) << row.name << "\n" << warnings;
        EXPECT_EQ(0u, r.replay.warnings().front().text.find(row.warning)) << row.name << "\n"
                                                                          << warnings;
    }
}

// A change's cause names the line that made it: a forced verdict's is the line that forced
// it, not the sample that took it; a held sample says that it was held. A new foreground that
// cleared the audio tracks, or a rule change, takes no step: the sample that took it cited only
// itself ("no audio tracks <- GPU 9: HIGH, held"), so reason and cause disagreed.
TEST(Replay, CausesNameTheLineThatMadeTheChange) {
    const struct {
        const char* name;
        HandLog log;
        std::vector<std::string> causes;  // as logged
    } rows[] = {
            {"forced and held",
             HandLog()
                     .start("com.game")
                     .sample(100, 85, "HIGH")                                 // line 5
                     .event(200, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")  // lines 6 and 7
                     .line(300, kBinderTid, "Set fake result = NON-GAME")     // line 8
                     .sample(400, 85, "HIGH")                                 // line 9
                     .line(500, kBinderTid, "Cancel fake result")             // line 10
                     .sample(600, 12, "HIGH")                                 // line 11: held
                     .sample(700, 12, "LOW"),                                 // line 12
             {"6: AUDIOTRACK CONSTRUCT from com.game (pid 600)",
              "8: \"Set fake result = NON-GAME\", taken at line 9: GPU 85, threshold 17: HIGH",
              "10: \"Cancel fake result\", taken at line 11: GPU 12, threshold 17: HIGH, held "
              "from the sample before (a drop counts at the second)",
              "12: GPU 12, threshold 17: LOW"}},
            {"a foreground that cleared the audio tracks",
             HandLog()
                     .start("com.game")
                     .sample(100, 85, "HIGH")                                    // line 5
                     .event(200, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")     // 6, 7
                     .foreground(300, kSamplingTid, "com.game", "com.launcher")  // line 8
                     .line(300, kSamplingTid, "irregular AudioTrack usage")      // line 9
                     .sample(400, 9, "HIGH"),                                    // line 10
             {"6: AUDIOTRACK CONSTRUCT from com.game (pid 600)",
              "8: foreground com.launcher: audio tracks 1 -> 0 (cleared for the new app), taken "
              "at line 10: GPU 9, threshold 17: HIGH, held from the sample before (a drop counts "
              "at the second)"}},
            {"a rule change",
             HandLog()
                     .start("com.game")
                     .sample(100, 85, "HIGH")                                   // line 5
                     .event(200, "HWC", "GAME_SCENE", 500)                      // line 6
                     .line(300, kBinderTid, "classifier changed, from 4 to 1")  // line 7
                     .sample(400, 85, "HIGH"),                                  // line 8
             {"7: rule 1, taken at line 8: GPU 85, threshold 17: HIGH"}},
            // A step that changes its own slot is its own cause, even after a rule change.
            {"an event after a rule change",
             HandLog()
                     .start("com.game")
                     .sample(100, 85, "HIGH")                                   // line 5
                     .line(200, kBinderTid, "classifier changed, from 4 to 1")  // line 6
                     .event(300, "HWC", "GAME_SCENE", 500),                     // line 7
             {"7: HWC GAME_SCENE (pid 500)"}},
    };
    for (const auto& row : rows) {
        Replayed r(row.log.text(), {kLogged});
        std::vector<std::string> causes;
        for (const VerdictChange& c : r.replay.lanes()[0]->changes()) {
            causes.push_back(std::to_string(c.cause.line) + ": " + c.cause.what);
        }
        EXPECT_EQ(join(row.causes), join(causes)) << row.name;
    }
}

// No text of a picture covers another.
static void expectNoTextCovers(const std::vector<PictureText>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
        for (size_t j = i + 1; j < texts.size(); ++j) {
            EXPECT_FALSE(texts[i].overlaps(texts[j]))
                    << "\"" << texts[i].text << "\" covers \"" << texts[j].text << "\"";
        }
    }
}

// The picture of a crowded session: no text covers another (a setting right beside a skip
// overprinted it), one package keeps one colour, names are shortened from the front (the
// ends tell packages of one maker apart), and the GPU lane shows held samples, the threshold
// and a legend.
TEST(ReplayPicture, ACrowdedSessionStaysReadable) {
    const std::string kLauncher = "com.quorvel.launcher", kRacer = "com.quorvel.racer";
    HandLog log;
    log.start(kLauncher).sample(100, 8, "LOW").foreground(2000, kSamplingTid, kLauncher, kRacer);
    log.sample(2100, 85, "HIGH").sample(2200, 12, "HIGH").sample(2300, 12, "LOW");
    // Three quick visits of the launcher: bands too narrow for the whole name.
    for (int64_t at : {3000, 3300, 3600}) {
        log.foreground(at, kSamplingTid, kRacer, kLauncher)
                .foreground(at + (at == 3600 ? 250 : 40), kSamplingTid, kLauncher, kRacer);
    }
    log.event(4000, "AUDIOTRACK", "CONSTRUCT", 700, "system_server")
            .line(4000, kBinderTid, "Skip: system_server")
            .line(4001, kBinderTid, "GPU utilization threshold changed from 17 to 90")
            .line(4002, kBinderTid, "classifier changed, from 4 to 6")
            .line(4003, kBinderTid, "Set fake result = GAME")
            .sample(4100, 85, "LOW", 90)
            .event(4200, "AUDIOTRACK", "CONSTRUCT", 600, kRacer)
            .event(4201, "AUDIOTRACK", "CONSTRUCT", 600, kRacer)
            .sample(9000, 85, "LOW", 90);
    Replayed r(log.text(), {kLogged, 4});
    std::vector<PictureText> texts;
    const std::string svg = pictureSvg(r.replay, &texts);

    expectNoTextCovers(texts);
    std::vector<std::string> words;
    words.reserve(texts.size());
    for (const PictureText& t : texts) words.push_back(t.text);
    for (const char* label :
         {"skipped system_server: AUDIOTRACK CONSTRUCT", "threshold 90", "rule 6", "forced: GAME",
          "HIGH held: a drop counts at the second sample", "threshold", "100", "50", "0"}) {
        EXPECT_NE(words.end(), std::find(words.begin(), words.end(), label)) << label;
    }
    // Every band of a package in one colour; a shortened name keeps the name's end.
    std::map<std::string, std::set<std::string>> fills;
    for (size_t at = svg.find("<rect "); at != std::string::npos; at = svg.find("<rect ", at + 1)) {
        const size_t tagEnd = svg.find('>', at);
        if (svg.compare(tagEnd + 1, 7, "<title>") != 0) continue;  // a band has its name
        const size_t fill = svg.find("fill='", at) + 6;
        const size_t title = tagEnd + 1;
        fills[svg.substr(title + 7, svg.find("</title>", title) - title - 7)].insert(
                svg.substr(fill, svg.find('\'', fill) - fill));
    }
    for (const std::string& package : {kLauncher, kRacer}) {
        EXPECT_EQ(1u, fills[package].size()) << package;
    }
    EXPECT_NE(*fills[kLauncher].begin(), *fills[kRacer].begin());
    for (const std::string& word : words) {
        if (word.rfind("com.", 0) != 0) continue;
        EXPECT_TRUE(word == kLauncher || word == kRacer) << "cut to a shared prefix: " << word;
    }
    EXPECT_EQ("..launcher", shortName(kLauncher, 10));
    EXPECT_EQ("..laun..", shortName(kLauncher, 8));
    EXPECT_EQ("com.quorvel.launcher", shortName(kLauncher, 20));
    EXPECT_EQ("", shortName(kLauncher, 5));
    EXPECT_EQ("OTHER_..", shortName("OTHER_SCENE", 8));
    // 12 after 85 is HIGH only by the hold, and drawn so.
    EXPECT_NE(std::string::npos, svg.find("12%, threshold 17: HIGH, held from the sample before"));
    EXPECT_NE(std::string::npos, svg.find("85%, threshold 90: LOW"));
}

// What a user looked for in the picture and could not find: names cut to "OT..", two audio
// counts stacked at one step with no axis, a threshold of 101 drawn on the 100 line (as if it
// could be met), disabled time not shown, interval changes missing.
TEST(ReplayPicture, TheInputsReadAsTheyWere) {
    HandLog log;
    log.start("com.quorvel.launcher")
            .line(10, kMainTid, "sampling interval changed from 1000 to 100")
            .event(100, "HWC", "OTHER_SCENE", 500)
            .event(150, "HWC", "GAME_SCENE", 500)
            .sample(200, 85, "HIGH")
            .foreground(300, kSamplingTid, "com.quorvel.launcher", "com.quorvel.racer")
            .event(400, "AUDIOTRACK", "CONSTRUCT", 600, "com.quorvel.racer")
            .event(400, "AUDIOTRACK", "CONSTRUCT", 600, "com.quorvel.racer")
            .line(1000, kBinderTid, "Service disabled")
            .line(1400, kBinderTid, "Service enabled")
            .line(2000, kBinderTid, "GPU utilization threshold changed from 17 to 101")
            .sample(2100, 85, "HIGH", 101)
            .sample(2200, 85, "LOW", 101)
            // A band too narrow for its name at the right end: the name stays in the picture.
            .foreground(8900, kSamplingTid, "com.quorvel.racer", "com.quorvel.launcher")
            .sample(9000, 85, "LOW", 101);
    Replayed r(log.text(), {kLogged});
    std::vector<PictureText> texts;
    const std::string svg = pictureSvg(r.replay, &texts);
    expectNoTextCovers(texts);
    std::multiset<std::string> words;
    for (const PictureText& t : texts) {
        words.insert(t.text);
        EXPECT_EQ(std::string::npos, t.text.find("..")) << "a name cut short: " << t.text;
    }
    const size_t width = std::stoul(svg.substr(svg.find("width='") + 7));
    for (const PictureText& t : texts) EXPECT_LE(t.x + t.width, double(width)) << t.text;
    EXPECT_EQ(2u, words.count("com.quorvel.launcher"));
    for (const char* label : {"com.quorvel.racer", "OTHER_SCENE", "GAME_SCENE", "interval 100 ms",
                              "threshold 101: never met", "service disabled"}) {
        EXPECT_EQ(1u, words.count(label)) << label;
    }
    // Audio: the count it reached, on the lane and as its axis's top; never the 1 it passed.
    EXPECT_EQ(2u, words.count("2"));
    EXPECT_EQ(0u, words.count("1"));
    // The threshold above 100 stands above the 100 line; the disabled time is one shade.
    const size_t hundred = svg.find(">100</text>");
    ASSERT_NE(std::string::npos, hundred);
    const size_t yAt = svg.rfind("y='", hundred) + 3;
    const double hundredY = std::stod(svg.substr(yAt));
    const size_t threshold = svg.find("stroke-dasharray='4 3' points='");
    ASSERT_NE(std::string::npos, threshold);
    double topY = 1e9;
    std::istringstream points(
            svg.substr(threshold + 31, svg.find('\'', threshold + 31) - threshold - 31));
    for (std::string point; points >> point;) {
        topY = std::min(topY, std::stod(point.substr(point.find(',') + 1)));
    }
    EXPECT_LT(topY, hundredY - 6) << "the threshold of 101 drawn at or below 100";
    size_t shades = 0;
    for (size_t at = svg.find("<title>service disabled</title>"); at != std::string::npos;
         at = svg.find("<title>service disabled</title>", at + 1)) {
        ++shades;
    }
    EXPECT_EQ(1u, shades);
}

// Overrides in a log are applied as the service applied them: the line itself takes the
// verdict, and so does a change of the foreground to or from the overridden package, with no
// report. Without them a replay of such a log disagrees with the node from the first line.
TEST(Replay, OverrideLinesDecideAsTheServiceDid) {
    HandLog log;
    log.start("com.stream")
            .line(2, kMainTid, "override: com.stream is game")
            .sample(100, 50, "HIGH")
            .foreground(300, kSamplingTid, "com.stream", "com.quorvel.launcher")
            .sample(400, 50, "HIGH")
            .foreground(500, kSamplingTid, "com.quorvel.launcher", "com.stream")
            .line(700, kBinderTid, "override of com.stream cleared")
            .sample(800, 50, "HIGH");
    Replayed r(log.text(), {4, 1});
    for (size_t lane = 0; lane < 2; ++lane) {
        const std::string rule =
                lane == 0 ? "rule 4: no audio tracks" : "rule 1: HWC UNINITIALIZED";
        EXPECT_EQ(join({"0.002 Game override: com.stream is game", "0.300 Non-game " + rule,
                        "0.500 Game override: com.stream is game", "0.700 Non-game " + rule}),
                  join(r.changes(lane)))
                << "lane " << lane;
        EXPECT_EQ(join({"0.002 oxa 1", "0.300 oxa 0", "0.500 oxa 1", "0.700 oxa 0"}),
                  join(r.commands(lane)))
                << "lane " << lane;
    }
}
