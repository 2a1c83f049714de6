// The scores and the ranking on small tables of cases: verdict timelines against labels worked
// out by hand, the median, and rows of scores whose order and pick are known.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "Ranking.h"
#include "Scores.h"

namespace {

using namespace oxa_tune;

// Times are milliseconds on the log's clock. A label may start below 0 or end past the log, as in
// the fifth timeline, since cutting it to the log is part of what is tested.
Label label(int64_t from, int64_t to, bool game) {
    Label l;
    l.fromMs = from;
    l.toMs = to;
    l.game = game;
    return l;
}

// Each case pairs a verdict timeline with labels and gives the exact milliseconds expected, so
// nothing is compared with a tolerance.
struct TimelineCase {
    const char* what;
    // A verdict holds from its time until the next one, the last until the log ends; before the
    // first, the verdict is non-game. {1000, true}, {21000, false} is therefore game for [1000,
    // 21000).
    std::vector<Verdict> verdicts;
    std::vector<Label> labels;
    int64_t lastMs;  // the log runs from 0
    // Both count time judged game, split by what the labels say, so the second is the error. In
    // the first timeline the games give 9000 + 10000 = 19000, and the non-game label gives 21000 -
    // 20000 = 1000.
    int64_t gameJudgedGameMs, nonGameJudgedGameMs;
    // One onset for each game inside the log, in label order, and 0 if the verdict is game
    // already. A game followed directly by another, or lasting to the log's end, adds no release.
    // In the last timeline the log runs 2000 ms past the game, so a release of 0 is listed though
    // no label follows.
    std::vector<int64_t> onsets, releases;
    // A missed onset or release still adds its delay to the lists above, as the time waited in
    // vain: the undetected game of 10000 ms gives an onset of 10000 and one miss.
    uint32_t missedOnsets, missedReleases;
};

const TimelineCase kTimelines[] = {
        {"two games back to back: the first has no release, the second's is timed",
         {{1000, true}, {21000, false}},
         {label(0, 10000, true), label(10000, 20000, true), label(20000, 30000, false)},
         30000,
         19000,
         1000,
         {1000, 0},
         {1000},
         0,
         0},
        {"a game never detected: its whole length is its onset",
         {{25000, true}, {26000, false}},
         {label(0, 10000, false), label(10000, 20000, true), label(20000, 30000, false)},
         30000,
         0,
         1000,
         {10000},
         {0},
         1,
         0},
        {"still game when the log ends: the wait to the end is the release",
         {{12000, true}},
         {label(0, 10000, false), label(10000, 20000, true), label(20000, 30000, false)},
         30000,
         8000,
         10000,
         {2000},
         {10000},
         0,
         1},
        {"a release is timed only until the next game begins",
         {{0, true}, {15000, false}},
         {label(0, 5000, true), label(5000, 10000, false), label(10000, 20000, true)},
         20000,
         10000,
         5000,
         {0, 0},
         {5000},
         0,
         1},
        {"labels beyond the log are cut to it, a game outside it is not scored",
         {{2000, true}, {4000, false}},
         {label(-5000, 1000, false), label(1000, 5000, true), label(5000, 9000, false),
          label(12000, 15000, true)},
         10000,
         2000,
         0,
         {1000},
         {0},
         0,
         0},
        {"a game that drops out and comes back counts only its game time",
         {{1000, true}, {3000, false}, {6000, true}, {10000, false}},
         {label(0, 10000, true)},
         12000,
         6000,
         0,
         {1000},
         {0},
         0,
         0},
};

TEST(TuneRanking, TimelinesScoreAsWorkedOutByHand) {
    for (const TimelineCase& c : kTimelines) {
        SCOPED_TRACE(c.what);
        // The log's start is passed as 0, so the times in the table are also offsets into the log.
        const SessionScore s = scoreTimeline(c.verdicts, c.labels, 0, c.lastMs);
        EXPECT_EQ(c.gameJudgedGameMs, s.gameJudgedGameMs);
        EXPECT_EQ(c.nonGameJudgedGameMs, s.nonGameJudgedGameMs);
        EXPECT_EQ(c.onsets, s.onsetDelays);
        EXPECT_EQ(c.releases, s.releaseDelays);
        EXPECT_EQ(c.missedOnsets, s.missedOnsets);
        EXPECT_EQ(c.missedReleases, s.missedReleases);
        // The games missed whole, by their place among the labels.
        EXPECT_EQ(c.missedOnsets, s.missedGames.size());
        // The indexes refer to the labels as given, non-game ones included: in the second timeline
        // the missed game is index 1, not 0.
        for (uint32_t g : s.missedGames) EXPECT_TRUE(c.labels[g].game);
    }
}

TEST(TuneRanking, MediansTakeTheMiddleOrTheMeanOfTheTwoMiddles) {
    // The values include unsorted lists, such as {4, 1, 3, 2}, whose middles are 2 and 3 only
    // after sorting. An empty list gives 0, and {0, 0, 9, 9} needs the half that integer division
    // would drop.
    const struct {
        std::vector<int64_t> values;
        double median;
    } cases[] = {{{}, 0},          {{5}, 5},
                 {{1, 3}, 2},      {{4, 1, 3, 2}, 2.5},
                 {{7, 1, 4}, 4},   {{0, 0, 9, 9}, 4.5},
                 {{100, 200}, 150}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        EXPECT_DOUBLE_EQ(c.median, median(c.values));
    }
    // Over sessions, the delays are pooled before the median is taken.
    SessionScore a, b;
    // The pooled delays are 100, 300, 1000 and 2000, so the median is (300 + 1000) / 2 = 650.
    // Averaging the two sessions' medians, 200 and 1500, would give 850.
    a.onsetDelays = {100, 300};
    a.durationMs = 1000;
    b.onsetDelays = {1000, 2000};
    b.durationMs = 3000;
    // The CPU figures pair with the sessions by position: (40 * 1000 + 80 * 3000) / 4000 = 70,
    // where a plain mean would give 60.
    const SettingScore s = combine({&a, &b}, {40, 80});
    EXPECT_DOUBLE_EQ(650, s.onsetMedianMs);
    EXPECT_DOUBLE_EQ(2000, s.onsetWorstMs);
    EXPECT_DOUBLE_EQ(70, s.cpuUsPerSecond);  // weighted by each session's length
}

// A row of scores: rule, interval, game share, non-game share, accuracy, delay, changes, CPU.
Ranked row(uint32_t rule, uint32_t interval, double game, double nonGame, double accuracy,
           double delayMs, double changes, double cpu, uint32_t missed = 0) {
    Ranked r;
    // The threshold is the same in each row, so the rule number serves as the row's identity in
    // the expected orders.
    r.setting = Setting{rule, 17, interval};
    r.score.gameShare = game;
    r.score.nonGameShare = nonGame;
    r.score.accuracy = accuracy;
    // Onset and release get the same delay, so a case does not depend on how the ranking combines
    // the two.
    r.score.onsetMedianMs = r.score.releaseMedianMs = delayMs;
    r.score.changesPerMinute = changes;
    r.score.cpuUsPerSecond = cpu;
    // One node write per verdict change: 2 changes a minute make 120 writes an hour.
    r.score.nodeWritesPerHour = changes * 60;
    r.score.missedOnsets = missed;
    return r;
}

// The rank order and the pick are expected separately because they can differ: near ties are
// settled for the pick without moving rows in the order.
struct RankCase {
    const char* what;
    std::vector<Ranked> rows;
    std::vector<uint32_t> order;  // the rules, in rank order
    uint32_t recommended;         // its rule
};

// The order follows accuracy, while the pick weighs delay, changes and cost among rows close to
// the best. In the dominated case rule 1 costs 10 against 50, but rule 2 is more accurate at the
// same delay, so the lower cost does not save rule 1.
const RankCase kAccuracyCases[] = {
        {"the most accurate first, the least last",
         {row(1, 1000, 0.5, 0.2, 0.70, 500, 2, 50), row(2, 1000, 0.9, 0.0, 0.96, 500, 2, 50),
          row(3, 1000, 0.8, 0.1, 0.85, 500, 2, 50)},
         {2, 3, 1},
         2},
        {"within half a point of the best, the quicker is picked",
         {row(1, 2000, 0.9, 0.0, 0.992, 3000, 2, 25), row(2, 1000, 0.9, 0.0, 0.990, 500, 2, 50),
          row(3, 1000, 0.5, 0.0, 0.80, 100, 2, 50)},
         {1, 2, 3},
         2},
        {"a dominated setting is never picked, even when it is cheaper",
         {row(1, 1000, 0.9, 0.0, 0.989, 400, 5, 10), row(2, 250, 0.9, 0.0, 0.990, 400, 5, 50),
          row(3, 1000, 0.9, 0.0, 0.991, 2000, 5, 10)},
         {3, 2, 1},
         2},
        {"equal accuracy and delay: the calmer, then the cheaper",
         {row(1, 250, 0.9, 0.0, 0.95, 400, 3, 200), row(2, 1000, 0.9, 0.0, 0.95, 400, 2, 50),
          row(3, 2000, 0.9, 0.0, 0.95, 400, 2, 25)},
         {3, 2, 1},
         3},
        {"a delay within one interval of the quickest is a tie, which the cheaper wins",
         {row(1, 2000, 0.9, 0.0, 0.992, 2000, 2, 25), row(2, 100, 0.9, 0.0, 0.990, 1990, 2, 500)},
         {1, 2},
         1},
};

// Accuracy is 0 throughout, as this objective does not rank by it. Rows meeting the constraint
// come first, by least non-game share; the rest follow by game share. In the first case rule 4 has
// a share of 0.97 but one missed onset, so it falls behind rules 2 and 1.
const RankCase kConstrainedCases[] = {
        {"of those that meet the constraint, the least non-game time judged game",
         {row(1, 1000, 0.95, 0.30, 0, 500, 2, 50), row(2, 1000, 0.91, 0.10, 0, 500, 2, 50),
          row(3, 1000, 0.85, 0.00, 0, 500, 2, 50), row(4, 1000, 0.97, 0.05, 0, 500, 2, 50, 1)},
         {2, 1, 4, 3},
         2},
        {"none meets it: the best game recall",
         {row(1, 1000, 0.80, 0.10, 0, 500, 2, 50), row(2, 1000, 0.85, 0.30, 0, 500, 2, 50),
          row(3, 1000, 0.95, 0.00, 0, 500, 2, 50, 1)},
         {3, 2, 1},
         3},
        {"within the jitter, the cheaper sampling, then the fewer node writes",
         {row(1, 250, 0.950, 0.100, 0, 500, 2, 200), row(2, 1000, 0.952, 0.103, 0, 500, 2, 50),
          row(3, 2000, 0.951, 0.102, 0, 500, 1, 50)},
         {1, 3, 2},
         3},
        {"a setting off the front is never picked, even within the jitter and cheaper",
         {row(1, 250, 0.950, 0.100, 0, 500, 2, 200), row(2, 2000, 0.946, 0.104, 0, 500, 2, 25),
          row(3, 500, 0.952, 0.103, 0, 500, 2, 100)},
         {1, 3, 2},
         3},
        {"a delay more than one interval longer is no tie",
         {row(1, 250, 0.950, 0.100, 0, 500, 2, 200), row(2, 1000, 0.951, 0.101, 0, 2000, 2, 50)},
         {1, 2},
         1},
};

// The means are (0.90 + 0.90) / 2 = 0.90, (0.99 + 0.70) / 2 = 0.845 and (0.60 + 1.00) / 2 = 0.80,
// so neither the best game share nor the best non-game share wins alone.
const RankCase kBalancedCases[] = {
        {"the best mean of game judged game and non-game judged non-game",
         {row(1, 1000, 0.90, 0.10, 0, 500, 2, 50), row(2, 1000, 0.99, 0.30, 0, 500, 2, 50),
          row(3, 1000, 0.60, 0.00, 0, 500, 2, 50)},
         {1, 2, 3},
         1},
};

void expectRanking(const RankCase& c, const Ranking& r) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> order;
    for (const Ranked& x : r.rows) order.push_back(x.setting.rule);
    EXPECT_EQ(c.order, order);
    // The pick below indexes the rows, so an empty ranking must stop here. The assertion leaves
    // only this helper, and the caller goes on to its next case.
    ASSERT_FALSE(r.rows.empty());
    // The pick is an index into the ranked rows, not into the case's input rows.
    EXPECT_EQ(c.recommended, r.rows[r.recommended].setting.rule);
    // Ranks count from 1 without gaps or shared places, even where rows tie for the pick.
    for (size_t i = 0; i < r.rows.size(); ++i) EXPECT_EQ(i + 1, r.rows[i].rank);
}

TEST(TuneRanking, EachObjectiveOrdersAndPicksAsDocumented) {
    // The tables differ in length and are held as pointers, so each entry carries its own count.
    const struct {
        Objective objective;
        const RankCase* cases;
        size_t count;
    } objectives[] = {
            {Objective::kConstrained, kConstrainedCases, std::size(kConstrainedCases)},
            {Objective::kBalanced, kBalancedCases, std::size(kBalancedCases)},
            {Objective::kAccuracy, kAccuracyCases, std::size(kAccuracyCases)},
    };
    for (const auto& o : objectives) {
        SCOPED_TRACE(objectiveName(o.objective));
        for (size_t i = 0; i < o.count; ++i) {
            const RankCase& c = o.cases[i];
            RankOptions options;
            options.objective = o.objective;
            // Each case needs at least one row, since its first row is also passed on its own.
            expectRanking(c, rankRows(c.rows, c.rows.front(), true, options));
        }
    }
    // Whether the constraint was met is said with the pick.
    RankOptions constrained;
    // Default options apply here. Rules 1 and 2 meet the constraint, with shares of 0.95 and 0.91
    // and no missed onset.
    EXPECT_TRUE(rankRows(kConstrainedCases[0].rows, kConstrainedCases[0].rows[0], true, constrained)
                        .constraintMet);
    // Rules 1 and 2 fall short in game share, and rule 3 reaches 0.95 but misses an onset. A pick
    // is still made, so the flag is what tells a caller that it is a fallback.
    EXPECT_FALSE(
            rankRows(kConstrainedCases[1].rows, kConstrainedCases[1].rows[0], true, constrained)
                    .constraintMet);
}

}  // namespace
