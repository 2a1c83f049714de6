// The picture of the sweep: every setting as a dot on the two scores its objective weighs
// (game time judged game against non-game time judged game; for the accuracy objective,
// accuracy against the delay), the front on those two axes drawn through every point of it,
// the default and the recommended setting ringed and named. The two names are placed so that
// neither covers the other or a ring: each takes the first of a few spots around its point that is
// free.

#include <algorithm>
#include <cmath>

#include "Format.h"
#include "Output.h"

namespace oxa_tune {

namespace {

constexpr double kWidth = 760, kHeight = 480;
constexpr double kLeft = 70, kRight = 30, kTop = 44, kBottom = 64;
constexpr double kCharWidth = 7.0;  // at font-size 12, a generous width per character
constexpr double kTextHeight = 14;
constexpr double kRing = 8;

// A rectangle in SVG pixels, where y grows downwards: y0 is the top edge and y1 the bottom.
struct Box {
    double x0, y0, x1, y1;
    // The comparisons are strict, so boxes that merely share an edge do not overlap.
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    // With the constants above, a name must lie between y = 24 and y = 450, which keeps it off the
    // title's baseline and the lowest lines of text.
    bool inside() const { return x0 >= 0 && y0 >= kTop - 20 && x1 <= kWidth && y1 <= kHeight - 30; }
};

// x from 0 to maxX (seconds of delay, or a share of non-game time in %); y from minY to 100
// (a share in %).
class Axes {
public:
    Axes(double maxX, double minY) : mMaxX(maxX), mMinY(minY) {}
    double x(double value) const { return kLeft + value / mMaxX * (kWidth - kLeft - kRight); }
    double y(double share) const {
        return kTop + (100 - share) / (100 - mMinY) * (kHeight - kTop - kBottom);
    }
    double maxX() const { return mMaxX; }
    double minY() const { return mMinY; }

private:
    double mMaxX, mMinY;
};

// A name beside the point (px, py): the first free spot of those around it, nearest first,
// then ever further above and below it; every spot is kept inside the picture.
Box placeLabel(double px, double py, const std::string& text, const std::vector<Box>& taken) {
    const double w = double(text.size()) * kCharWidth, h = kTextHeight;
    // Each spot is the offset of the box's top left corner from the point. Subtracting the text's
    // width puts a name on the left with its right edge just short of the ring.
    std::vector<std::pair<double, double>> spots = {{kRing + 2, -kRing - h},
                                                    {kRing + 2, kRing},
                                                    {-kRing - 2 - w, -kRing - h},
                                                    {-kRing - 2 - w, kRing}};
    // Each round moves 16 pixels (the text's height and a gap of 2) further up and down, on the
    // right and on the left. With the four spots above, that makes 4 + 12 * 4 = 52 to try.
    for (int k = 1; k <= 12; ++k) {
        for (double dx : {kRing + 2, -kRing - 2 - w}) {
            spots.push_back({dx, -kRing - h - k * (h + 2)});
            spots.push_back({dx, kRing + k * (h + 2)});
        }
    }
    Box first{};
    bool haveFirst = false;
    for (const auto& spot : spots) {
        // A spot that sticks out sideways is shifted back in rather than dropped, so for a name
        // narrower than the picture only its height can rule a spot out. The shift may push the
        // box over its own ring, which the test against `taken` then notices.
        const double x0 = std::min(std::max(px + spot.first, 0.0), kWidth - w);
        const Box box{x0, py + spot.second, x0 + w, py + spot.second + h};
        if (!box.inside()) continue;
        // Kept as the fallback: if every spot within the picture is taken, the name still gets the
        // first of them and overlaps something.
        if (!haveFirst) {
            first = box;
            haveFirst = true;
        }
        if (std::none_of(taken.begin(), taken.end(), [&](const Box& b) { return b.overlaps(box); }))
            return box;
    }
    return first;
}

// The square that a ring occupies, a pixel wider than the radius on each side because the stroke
// reaches beyond it.
Box ringBox(double x, double y) {
    return Box{x - kRing - 1, y - kRing - 1, x + kRing + 1, y + kRing + 1};
}

// What a setting is drawn at, before scaling: x in seconds or %, y in %.
struct Values {
    bool byDelay;
    double x(const Ranked& r) const {
        return byDelay ? r.score.delayMs() / 1000 : r.score.nonGameShare * 100;
    }
    double y(const Ranked& r) const {
        return (byDelay ? r.score.accuracy : r.score.gameShare) * 100;
    }
};

// The points of the front, as drawn: along x, the higher first where x is equal; settings of
// equal scores share a point, drawn once. Every point that the front holds is in it.
std::vector<std::pair<double, double>> frontPoints(const Ranking& ranking, const Axes& axes,
                                                   const Values& v) {
    std::vector<std::pair<double, double>> points;
    for (const Ranked& r : ranking.rows)
        if (r.front) points.push_back({axes.x(v.x(r)), axes.y(v.y(r))});
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    std::vector<std::pair<double, double>> distinct;
    for (const auto& p : points) {
        if (distinct.empty() ||
            format("%.1f %.1f", p.first, p.second) !=
                    format("%.1f %.1f", distinct.back().first, distinct.back().second))
            distinct.push_back(p);
    }
    return distinct;
}

}  // namespace

std::string svgFront(const Ranking& ranking) {
    const Values v{ranking.options.objective == Objective::kAccuracy};
    double maxDelay = 0, minAccuracy = 100;
    std::vector<const Ranked*> all;
    for (const Ranked& r : ranking.rows) all.push_back(&r);
    all.push_back(&ranking.defaults);
    for (const Ranked* r : all) {
        maxDelay = std::max(maxDelay, v.x(*r));
        minAccuracy = std::min(minAccuracy, v.y(*r));
    }
    const double maxX = maxDelay > 0 ? v.byDelay ? std::ceil(maxDelay * 1.05 * 2) / 2
                                                 : std::min(100.0, std::ceil(maxDelay / 5) * 5)
                                     : 1;
    const double minY =
            std::max(0.0, std::floor(minAccuracy / 5) * 5 - (minAccuracy >= 100 ? 5 : 0));
    const Axes axes(maxX, minY >= 100 ? 95 : minY);

    size_t onFront = 0;
    for (const Ranked& r : ranking.rows) onFront += r.front ? 1 : 0;
    const char* yName = v.byDelay ? "time-weighted accuracy" : "game time judged game";
    const char* xName = v.byDelay ? "delay, s (mean of the median delays to game and back)"
                                  : "non-game time judged game, %";
    std::string svg =
            format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                   "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                   kWidth, kHeight, kWidth, kHeight);
    svg += format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, kHeight);
    const size_t frontCount = frontPoints(ranking, axes, v).size();
    svg += format(
            "<text x=\"%.0f\" y=\"24\" font-size=\"15\">%s: %zu settings, %zu on "
            "the front at %zu point%s</text>\n",
            kLeft, v.byDelay ? "Accuracy against delay" : "Game time judged game against non-game",
            ranking.rows.size(), onFront, frontCount, frontCount == 1 ? "" : "s");
    // Axes with five ticks each.
    const double x0 = axes.x(0), x1 = axes.x(axes.maxX()), y0 = axes.y(axes.minY()),
                 y1 = axes.y(100);
    svg += format("<path d=\"M%.1f %.1fV%.1fH%.1f\" fill=\"none\" stroke=\"#444\"/>\n", x0, y1, y0,
                  x1);
    for (int i = 0; i <= 5; ++i) {
        const double d = axes.maxX() * i / 5, a = axes.minY() + (100 - axes.minY()) * i / 5;
        svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.*f</text>\n", axes.x(d),
                      y0 + 18, v.byDelay ? 1 : 0, d);
        svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f%%</text>\n", x0 - 6,
                      axes.y(a) + 4, a);
        svg += format("<path d=\"M%.1f %.1fH%.1f\" stroke=\"#eee\"/>\n", x0 + 1, axes.y(a), x1);
    }
    svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", (x0 + x1) / 2,
                  y0 + 38, xName);
    svg +=
            format("<text transform=\"translate(18 %.1f) rotate(-90)\" text-anchor=\"middle\">"
                   "%s</text>\n",
                   (y0 + y1) / 2, yName);
    if (ranking.options.objective == Objective::kConstrained) {
        const double y = axes.y(ranking.options.minGame * 100);
        if (ranking.options.minGame * 100 >= axes.minY())
            svg +=
                    format("<path d=\"M%.1f %.1fH%.1f\" stroke=\"#2a9d3a\" "
                           "stroke-dasharray=\"4 3\"/>\n",
                           x0 + 1, y, x1);
    }
    // Dots, then the front over them.
    for (const Ranked& r : ranking.rows) {
        if (r.front) continue;
        svg += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"#bbb\"/>\n", axes.x(v.x(r)),
                      axes.y(v.y(r)));
    }
    const std::vector<std::pair<double, double>> points = frontPoints(ranking, axes, v);
    if (!points.empty()) {
        std::string path;
        for (const auto& p : points)
            path += format("%s%.1f %.1f", path.empty() ? "M" : "L", p.first, p.second);
        svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#1f6fb4\" stroke-width=\"1.5\"/>\n";
        for (const auto& p : points)
            svg += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"#1f6fb4\"/>\n", p.first,
                          p.second);
    }
    // The two marked settings and their names.
    struct Mark {
        const Ranked* row;
        std::string name;
        const char* colour;
    };
    std::vector<Mark> marks;
    const Ranked* recommended = ranking.rows.empty() ? nullptr : &ranking.rows[ranking.recommended];
    const bool same = recommended != nullptr && recommended->setting == ranking.defaults.setting;
    auto name = [](const char* what, const Ranked& r) {
        return format("%s: rule %u, %s, %u ms", what, r.setting.rule,
                      r.readsThreshold ? std::to_string(r.setting.threshold).c_str() : "-",
                      r.setting.intervalMs);
    };
    if (recommended != nullptr)
        marks.push_back(Mark{recommended,
                             name(same ? "recommended = default" : "recommended", *recommended),
                             "#2a9d3a"});
    if (!same)
        marks.push_back(Mark{&ranking.defaults, name("default", ranking.defaults), "#e07b00"});
    std::vector<Box> taken;
    taken.reserve(marks.size());
    for (const Mark& m : marks) taken.push_back(ringBox(axes.x(v.x(*m.row)), axes.y(v.y(*m.row))));
    for (const Mark& m : marks) {
        const double px = axes.x(v.x(*m.row)), py = axes.y(v.y(*m.row));
        const Box box = placeLabel(px, py, m.name, taken);
        taken.push_back(box);
        svg +=
                format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.0f\" fill=\"none\" stroke=\"%s\" "
                       "stroke-width=\"2.5\"/>\n",
                       px, py, kRing, m.colour);
        svg += format("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">%s</text>\n", box.x0, box.y1 - 3,
                      m.colour, m.name.c_str());
    }
    svg +=
            format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#666\">grey: a setting; "
                   "blue: the front</text>\n",
                   x1, kHeight - 8);
    return svg + "</svg>\n";
}

}  // namespace oxa_tune
