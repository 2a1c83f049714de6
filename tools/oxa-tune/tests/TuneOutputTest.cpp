// The picture's two names never cover each other or the other's ring, wherever the points
// fall; and the setting lists read as the options document them.

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CycleCost.h"
#include "Output.h"
#include "Ranking.h"
#include "TestEnv.h"
#include "TuneSessions.h"

namespace {

using namespace oxa_tune;

// Reads positions back out of the SVG text that svgFront returns and tests them as boxes, then
// checks the list parser and the reader of the cycle cost. nameIn and ringIn find a shape by its
// colour, green for the recommended setting and orange for the default. They match the SVG
// literally, so a change of colour, attribute order or stroke width in the picture has to be made
// here too.
struct Placed {
    double x, y;  // the text's baseline start
    std::string text;
};

// The <text> drawn in `colour`.
Placed nameIn(const std::string& svg, const std::string& colour) {
    Placed p{0, 0, ""};
    const size_t at = svg.find("fill=\"" + colour + "\">");
    if (at == std::string::npos) return p;
    const size_t open = svg.rfind("<text x=\"", at);
    if (sscanf(svg.c_str() + open, "<text x=\"%lf\" y=\"%lf\"", &p.x, &p.y) != 2) {
        ADD_FAILURE() << "no position in the <text> drawn in " << colour;
    }
    const size_t from = svg.find('>', at) + 1;
    p.text = svg.substr(from, svg.find('<', from) - from);
    return p;
}

// The ring drawn in `colour`: its centre.
void ringIn(const std::string& svg, const std::string& colour, double* x, double* y) {
    const size_t at = svg.find("stroke=\"" + colour + "\" stroke-width=\"2.5\"");
    const size_t open = svg.rfind("<circle cx=\"", at);
    if (sscanf(svg.c_str() + open, "<circle cx=\"%lf\" cy=\"%lf\"", x, y) != 2) {
        ADD_FAILURE() << "no centre in the ring drawn in " << colour;
    }
}

// Each box is given as left, top, right, bottom, with y growing downwards. The comparisons are
// strict, so boxes that only touch do not overlap: 0 to 10 and 10 to 20 are apart.
bool overlap(double ax0, double ay0, double ax1, double ay1, double bx0, double by0, double bx1,
             double by1) {
    return ax0 < bx1 && bx0 < ax1 && ay0 < by1 && by0 < ay1;
}

Ranked row(uint32_t rule, uint32_t threshold, double accuracy, double delayMs) {
    Ranked r;
    r.setting = Setting{rule, threshold, 1000};
    r.score.accuracy = accuracy;
    // Onset and release get the same delay, so a mean or a maximum of the two is that number as
    // well.
    r.score.onsetMedianMs = r.score.releaseMedianMs = delayMs;
    r.front = true;
    return r;
}

TEST(TuneOutput, ThePictureNamesNeverOverprint) {
    // The recommended and the default at the same spot, a hair apart, apart, and in corners.
    const double spots[][4] = {{0.95, 1000, 0.95, 1000}, {0.95, 1000, 0.951, 1010},
                               {0.9, 500, 0.7, 4000},    {1.0, 0, 0.999, 1},
                               {0.5, 9000, 0.5, 8990},   {1.0, 9000, 1.0, 8999}};
    for (const auto& s : spots) {
        SCOPED_TRACE(std::to_string(s[0]) + " " + std::to_string(s[1]) + " / " +
                     std::to_string(s[2]) + " " + std::to_string(s[3]));
        Ranking ranking;
        ranking.options.objective = Objective::kAccuracy;  // drawn by delay and accuracy
        ranking.rows = {row(3, 30, s[0], s[1]), row(1, 5, 0.5, 0), row(2, 90, 0.4, 9000)};
        ranking.recommended = 0;
        ranking.defaults = row(4, 17, s[2], s[3]);
        const std::string svg = svgFront(ranking);
        const Placed r = nameIn(svg, "#2a9d3a"), d = nameIn(svg, "#e07b00");
        ASSERT_EQ("recommended: rule 3, 30, 1000 ms", r.text);
        ASSERT_EQ("default: rule 4, 17, 1000 ms", d.text);
        // Boxes as wide as the picture's own generous width per character, 14 high.
        const double rw = double(r.text.size()) * 7, dw = double(d.text.size()) * 7;
        EXPECT_FALSE(overlap(r.x, r.y - 11, r.x + rw, r.y + 3, d.x, d.y - 11, d.x + dw, d.y + 3));
        double rx, ry, dx, dy;
        ringIn(svg, "#2a9d3a", &rx, &ry);
        ringIn(svg, "#e07b00", &dx, &dy);
        EXPECT_FALSE(overlap(r.x, r.y - 11, r.x + rw, r.y + 3, dx - 9, dy - 9, dx + 9, dy + 9));
        EXPECT_FALSE(overlap(d.x, d.y - 11, d.x + dw, d.y + 3, rx - 9, ry - 9, rx + 9, ry + 9));
        EXPECT_GE(r.x, 0);
        EXPECT_GE(d.x, 0);
        EXPECT_LE(r.x + rw, 760);
        EXPECT_LE(d.x + dw, 760);
    }
}

// The blue dots of the front, as their centres.
std::vector<std::pair<double, double>> frontDots(const std::string& svg) {
    std::vector<std::pair<double, double>> dots;
    for (size_t at = svg.find("<circle cx="); at != std::string::npos;
         at = svg.find("<circle cx=", at + 1)) {
        double x, y;
        char tail[64] = "";
        if (sscanf(svg.c_str() + at, "<circle cx=\"%lf\" cy=\"%lf\" r=\"3.5\" %63[^/]", &x, &y,
                   tail) == 3 &&
            std::string(tail).find("#1f6fb4") != std::string::npos)
            dots.push_back({x, y});
    }
    return dots;
}

TEST(TuneOutput, ThePictureDrawsEveryPointOfTheFrontItCounts) {
    // Under the constrained objective the front is drawn by game and non-game time judged
    // game: settings of equal shares (but other delays) share a point; a setting that misses a
    // game is off the front however it scores.
    std::vector<Ranked> rows;
    auto add = [&](uint32_t rule, double game, double nonGame, double delayMs, uint32_t missed) {
        Ranked r = row(rule, 17, 0.9, delayMs);
        r.score.gameShare = game;
        r.score.nonGameShare = nonGame;
        r.score.missedOnsets = missed;
        rows.push_back(r);
    };
    add(1, 0.95, 0.10, 500, 0);
    add(2, 0.95, 0.10, 900, 0);  // the same point as rule 1
    add(3, 0.99, 0.30, 500, 0);
    add(4, 0.92, 0.05, 500, 0);
    add(5, 0.91, 0.20, 500, 0);  // dominated
    add(6, 1.00, 0.00, 500, 1);  // misses a game
    const Ranking ranking = rankRows(rows, rows[0], true);
    std::vector<uint32_t> front;
    for (const Ranked& r : ranking.rows)
        if (r.front) front.push_back(r.setting.rule);
    std::sort(front.begin(), front.end());
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), front);
    const std::string svg = svgFront(ranking);
    EXPECT_NE(std::string::npos, svg.find("6 settings, 4 on the front at 3 points")) << svg;
    const auto dots = frontDots(svg);
    EXPECT_EQ(3u, dots.size());
    // Each dot where its setting's shares put it: higher game share higher up, more non-game
    // time judged game further right.
    ASSERT_EQ(3u, dots.size());
    EXPECT_LT(dots[0].first, dots[1].first);  // rule 4, then rules 1 and 2, then rule 3
    EXPECT_LT(dots[1].first, dots[2].first);
    EXPECT_GT(dots[0].second, dots[1].second);
    EXPECT_GT(dots[1].second, dots[2].second);
}

TEST(TuneOutput, SettingListsReadAsDocumented) {
    std::vector<uint32_t> v;
    ASSERT_TRUE(parseList("5:90:5", &v));
    // Both ends belong to the list: (90 - 5) / 5 + 1 = 18.
    EXPECT_EQ(18u, v.size());
    EXPECT_EQ(90u, v.back());
    ASSERT_TRUE(parseList("1-6", &v));
    EXPECT_EQ("1,2,3,4,5,6", listText(v));
    ASSERT_TRUE(parseList("1000,100,250,100", &v));  // sorted, each once
    EXPECT_EQ("100,250,1000", listText(v));
    // A range needs its step, the step may not be zero, and a range that runs backwards is refused
    // instead of giving an empty list.
    for (const char* bad : {"", "5:90", "5:90:0", "90:5:5", "6-1", "1,,2", "x", "-3", "1:2:3:4"})
        EXPECT_FALSE(parseList(bad, &v)) << bad;
}

}  // namespace

namespace {

using oxa_tune_test::writeText;

TEST(TuneOutput, TheCycleCostIsReadFromTheBenchsResults) {
    oxa_test::TestEnv env;
    const std::string path = env.device("tune.json");
    writeText(path, R"({"benchmarks": [
  {"name": "BM_TuneSweep/iterations:3/manual_time", "real_time": 6.8e+03, "time_unit": "ms"},
  {"name": "BM_SamplingCycle/iterations:5/manual_time", "run_type": "iteration",
   "real_time": 5.7246e+01, "cpu_time": 4.9e+01, "time_unit": "us"}]})");
    double ns = 0;
    std::string error;
    ASSERT_TRUE(oxa_tune::readCycleCost(path, &ns, &error)) << error;
    // 57.246 us become 57246 ns. The 49 us of cpu_time would give 49000, so this also shows that
    // real_time is the figure used, and that the entry is found by name behind another benchmark.
    EXPECT_DOUBLE_EQ(57246, ns);
    writeText(
            path,
            R"({"benchmarks": [{"name": "BM_SamplingCycle", "real_time": 5, "time_unit": "s"}]})");
    // The entry is there, this time without a suffix to its name, but its unit "s" is not
    // accepted.
    EXPECT_FALSE(oxa_tune::readCycleCost(path, &ns, &error));
    EXPECT_NE(std::string::npos, error.find(path + ": BM_SamplingCycle has no time")) << error;
}

}  // namespace
