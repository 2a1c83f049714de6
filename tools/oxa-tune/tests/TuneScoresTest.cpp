// Scores of hand-made sessions against answers worked out by hand: each case names a session
// and one setting, and gives what a reader of the log and the labels finds for it.
//
// Every session is a minute sampled at k * 1000 + 500 ms, so its log ends at 59500 ms; with
// labels non-game [0, 20 s), game [20 s, 40 s), non-game [40 s, 59.5 s) there are 20000 ms of
// game and 39500 of non-game.

#include <gtest/gtest.h>

#include <map>

#include "Sweep.h"
#include "TestEnv.h"
#include "TuneSessions.h"

namespace {

using namespace oxa_tune;
using namespace oxa_tune_test;

constexpr double kAnyCost = 10000;

std::string middleGame() {
    return label(0, 20000, "non-game") + label(20000, 40000, "game com.quorvel.game") +
           label(40000, 59500, "non-game");
}

struct Expected {
    double gameShare, nonGameShare, accuracy;
    double onsetMedianMs, releaseMedianMs;
    uint32_t missedOnsets, missedReleases;
    uint32_t changes;  // over the session
};

struct Case {
    const char* session;
    Setting setting;
    Expected expected;
};

// The sessions by name: log, labels, GPU trace.
struct Written {
    std::string log, labels, gpu;
};

std::map<std::string, Written> handSessions() {
    std::map<std::string, Written> s;
    const auto constant = [](uint32_t util) { return [util](int64_t) { return util; }; };
    // HWC tells the game exactly; the audio track only starts at 25 s and stays: rule 1 is
    // perfect, rule 2 late, rules 3 and 4 late and never let go.
    s["one-rule-perfect"] = {minuteLog(constant(50), {hwc(20000, "GAME_SCENE"), audioTrack(25000),
                                                      hwc(40000, "OTHER_SCENE")}),
                             middleGame(), ""};
    // Audio all along; the GPU at 10, 40 in the game, 10 after: only a threshold between
    // 10 and 40 follows the game, and the drop waits one sample.
    s["threshold-decides"] = {
            minuteLog([](int64_t ms) { return ms > 20000 && ms < 40000 ? 40u : 10u; },
                      {audioTrack(200)}),
            middleGame(), ""};
    // The same log with labels that reach before and after it: only the log's time counts.
    s["labels-beyond-the-log"] = {s["threshold-decides"].log,
                                  label(-10000, 20000, "non-game") + label(20000, 40000, "game") +
                                          label(40000, 90000, "non-game") +
                                          label(95000, 99000, "game"),
                                  ""};
    // A trace that drops at 40 s, resampled: the first low sample is held, the second drops.
    s["hold-delays-drop"] = {minuteLog(constant(80), {audioTrack(200)}),
                             label(0, 40000, "game") + label(40000, 59500, "non-game"),
                             at(0) + " 80\n" + at(40000) + " 5\n"};
    // No evidence of a game at all, but the verdict is forced to game from 10 s to 30 s; the
    // receiver takes a forced verdict at its next report, the next sample.
    s["forced-verdict"] = {minuteLog(constant(50), {serviceLine(10000, "Set fake result = GAME"),
                                                    serviceLine(30000, "Cancel fake result")}),
                           label(0, 10000, "non-game") + label(10000, 30000, "game") +
                                   label(30000, 59500, "non-game"),
                           ""};
    // The game leaves at 40 s; the sampling thread's check of 40.5 s sees it (the check of
    // 39.5 s still saw the game). Resampled at another interval the check moves with the
    // cycles, to the first cycle after the middle of that span, 40 s.
    s["foreground-check-moves"] = {
            minuteLog(constant(80),
                      {audioTrack(200), Step{40499,
                                             [](HandLog& log, int64_t t) {
                                                 log.foreground(t, oxa_replay_test::kSamplingTid,
                                                                "com.quorvel.game",
                                                                "com.quorvel.launcher");
                                             }}}),
            label(0, 40000, "game") + label(40000, 59500, "non-game"), at(0) + " 80\n"};
    // A second game comes to the front at 20 s (the check of 20.5 s sees it) and reports its
    // track at 20.7 s. At 3000 ms the check would move to the cycle of 21.5 s, after the
    // track; but the intake of that report asks for the foreground too and sees the change
    // first, so the track counts for the new game.
    s["foreground-check-meets-event"] = {
            minuteLog(constant(80),
                      {audioTrack(200),
                       Step{20499,
                            [](HandLog& log, int64_t t) {
                                log.foreground(t, oxa_replay_test::kSamplingTid, "com.quorvel.game",
                                               "com.quorvel.racer");
                            }},
                       Step{20700,
                            [](HandLog& log, int64_t t) {
                                log.event(t, "AUDIOTRACK", "CONSTRUCT", 779, "com.quorvel.racer");
                            }}}),
            label(0, 59500, "game"), at(0) + " 80\n"};
    return s;
}

const Case kCases[] = {
        // rule 1: game exactly [20, 40) s.
        {"one-rule-perfect", {1, 17, 1000}, {1.0, 0.0, 1.0, 0, 0, 0, 0, 2}},
        // rule 2: game [25, 40) s: 15 of 20 s; (15000 + 39500) / 59500.
        {"one-rule-perfect", {2, 17, 1000}, {0.75, 0.0, 54500.0 / 59500, 5000, 0, 0, 0, 2}},
        // rule 3: game from 25 s to the end: 19.5 s of non-game judged game, never released
        // (the wait until the log's end, 19.5 s, counts as its delay).
        {"one-rule-perfect",
         {3, 17, 1000},
         {0.75, 19500.0 / 39500, 35000.0 / 59500, 5000, 19500, 0, 1, 1}},
        // rule 4 at 17: the GPU at 50 is high from the first sample, so as rule 3.
        {"one-rule-perfect",
         {4, 17, 1000},
         {0.75, 19500.0 / 39500, 35000.0 / 59500, 5000, 19500, 0, 1, 1}},
        // At 30: high at 20.5 s; at 40.5 s low but held; 41.5 s drops. Game [20.5, 41.5) s.
        {"threshold-decides",
         {4, 30, 1000},
         {19500.0 / 20000, 1500.0 / 39500, 57500.0 / 59500, 500, 1500, 0, 0, 2}},
        {"labels-beyond-the-log",
         {4, 30, 1000},
         {19500.0 / 20000, 1500.0 / 39500, 57500.0 / 59500, 500, 1500, 0, 0, 2}},
        // At 50 never game: the onset is missed (its delay the game's 20 s).
        {"threshold-decides", {4, 50, 1000}, {0.0, 0.0, 39500.0 / 59500, 20000, 0, 1, 0, 0}},
        // At 5 game from the first sample (0.5 s) to the end.
        {"threshold-decides",
         {4, 5, 1000},
         {1.0, 39000.0 / 39500, 20500.0 / 59500, 0, 19500, 0, 1, 1}},
        // Game from the first sample, 0.5 s; at 1000 ms the samples 40.5 s (low, held) and
        // 41.5 s (dropped): 39500 of the 40000 ms of game judged game, 1500 of 19500 not.
        {"hold-delays-drop",
         {4, 17, 1000},
         {39500.0 / 40000, 1500.0 / 19500, 57500.0 / 59500, 500, 1500, 0, 0, 2}},
        // At 250 ms the samples fall on 40.0 s (held) and 40.25 s (dropped).
        {"hold-delays-drop",
         {4, 17, 250},
         {39500.0 / 40000, 250.0 / 19500, 58750.0 / 59500, 500, 250, 0, 0, 2}},
        // At 2000 ms: 40.5 s held, 42.5 s dropped.
        {"hold-delays-drop",
         {4, 17, 2000},
         {39500.0 / 40000, 2500.0 / 19500, 56500.0 / 59500, 500, 2500, 0, 0, 2}},
        // At the log's own interval the check stays with the sample of 40.5 s.
        {"foreground-check-moves",
         {4, 17, 1000},
         {39500.0 / 40000, 500.0 / 19500, 58500.0 / 59500, 500, 500, 0, 0, 2}},
        // At 100 ms it comes with the cycle of 40.1 s, and so does the non-game verdict.
        {"foreground-check-moves",
         {4, 17, 100},
         {39500.0 / 40000, 100.0 / 19500, 58900.0 / 59500, 500, 100, 0, 0, 2}},
        // At 250 ms with the cycle of 40.25 s.
        {"foreground-check-moves",
         {4, 17, 250},
         {39500.0 / 40000, 250.0 / 19500, 58750.0 / 59500, 500, 250, 0, 0, 2}},
        // At the log's interval the racer is non-game from the sample of 20.5 s until its track
        // at 20.7 s; at 3000 ms there is no sample between the change and the track.
        {"foreground-check-meets-event",
         {4, 17, 1000},
         {58800.0 / 59500, 0, 58800.0 / 59500, 500, 0, 0, 0, 3}},
        {"foreground-check-meets-event",
         {4, 17, 3000},
         {59000.0 / 59500, 0, 59000.0 / 59500, 500, 0, 0, 0, 1}},
        // Forced game taken at the samples 10.5 s and (cancelled) 30.5 s, whatever the rule.
        {"forced-verdict",
         {1, 17, 1000},
         {19500.0 / 20000, 500.0 / 39500, 58500.0 / 59500, 500, 500, 0, 0, 2}},
};

TEST(TuneScores, HandSessionsGiveTheHandWorkedScores) {
    oxa_test::TestEnv env;
    const std::map<std::string, Written> written = handSessions();
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.session) + ": rule " + std::to_string(c.setting.rule) +
                     ", threshold " + std::to_string(c.setting.threshold) + ", interval " +
                     std::to_string(c.setting.intervalMs));
        const Written& w = written.at(c.session);
        const std::string dir = writeSession(env.device(c.session), w.log, w.labels, w.gpu);
        std::vector<Session> sessions(1);
        std::string error;
        ASSERT_TRUE(loadSession(dir, 0, &sessions[0], &error)) << error;
        Sweep sweep(sessions, Grid{{c.setting.rule}, {c.setting.threshold}, {c.setting.intervalMs}},
                    kAnyCost);
        ASSERT_TRUE(sweep.run(1, nullptr, &error)) << error;
        const SettingScore s = sweep.score(c.setting);
        const Expected& e = c.expected;
        EXPECT_NEAR(e.gameShare, s.gameShare, 1e-9);
        EXPECT_NEAR(e.nonGameShare, s.nonGameShare, 1e-9);
        EXPECT_NEAR(e.accuracy, s.accuracy, 1e-9);
        EXPECT_EQ(e.onsetMedianMs, s.onsetMedianMs);
        EXPECT_EQ(e.releaseMedianMs, s.releaseMedianMs);
        EXPECT_EQ(e.missedOnsets, s.missedOnsets);
        EXPECT_EQ(e.missedReleases, s.missedReleases);
        EXPECT_EQ(e.changes, sweep.sessionScore(c.setting, 0).changes);
        EXPECT_NEAR(double(e.changes) * 60000 / 59500, s.changesPerMinute, 1e-9);
    }
}

}  // namespace
