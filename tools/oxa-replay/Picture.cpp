#include "Picture.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>

#include "AppInfo.h"
#include "Report.h"

namespace oxa_replay {

namespace {

constexpr double kWidth = 1100;
constexpr double kLeft = 160;
constexpr double kRight = 20;
constexpr double kRow = 26;
constexpr double kGap = 8;
constexpr double kGpuRow = 80;
constexpr double kAudioRow = 40;
// The strip above the GPU lane's 100 line, for thresholds that no utilization reaches.
constexpr double kGpuOverTop = 12;
constexpr double kSettingsRowHeight = 13;
// A text's box: about this many font sizes wide per character, a little more than the
// average glyph, so that an estimated box holds its text.
constexpr double kCharWidth = 0.62;
constexpr double kLabelPad = 3;
constexpr const char* kPackageColours[] = {"#dbe8f6", "#f6e6cf", "#e2f2dc", "#eee0f3",
                                           "#f7dede", "#d9f0f0", "#f3f0d0"};
constexpr const char* kHigh = "#c0392b";
constexpr const char* kLow = "#7f8c8d";
constexpr const char* kThreshold = "#e67e22";
// Translucent, so the rows under it still read.
constexpr const char* kDisabled = "rgba(60,60,60,0.22)";

struct Closer {
    void operator()(FILE* f) const { (void)fclose(f); }
};

// Counts bytes, not glyphs, so a name in multi-byte UTF-8 is estimated wider than its character
// count suggests. Ten ASCII characters at size 10 give 62 units.
double textWidth(const std::string& text, double size) {
    return double(text.size()) * size * kCharWidth;
}

class Svg {
public:
    explicit Svg(const Replay& replay) {
        mStart = replay.firstMs();
        // At least 1, so that x() doesn't divide by zero when the first and last times are the
        // same.
        mSpan = std::max<int64_t>(1, replay.lastMs() - mStart);
    }

    // Linear and not clamped: with a span of 10000 ms, a time 2500 ms after the first lands at 160
    // + 0.25 * 920 = 390.
    double x(int64_t timeMs) const {
        return kLeft + double(timeMs - mStart) / double(mSpan) * (kWidth - kLeft - kRight);
    }
    double right() const { return kWidth - kRight; }

    // The name of a lane, in the margin at its middle.
    void label(double y, double height, const std::string& text) {
        // The parameter hides the method of the same name, hence this->. Class "l" anchors the
        // text at its end, so the name stops 8 units before the plot.
        this->text(kLeft - 8, y + height / 2 + 4, text, "l", 12, true);
    }
    void rect(double x0, double y, double x1, double height, const char* fill,
              const std::string& title = "") {
        // The minimum of 0.5 keeps a band of no duration visible, and keeps the width from being
        // negative.
        add("<rect x='%g' y='%g' width='%g' height='%g' fill='%s'>", x0, y, std::max(0.5, x1 - x0),
            height, fill);
        // Texts from the log are appended whole: they may be longer than add's buffer.
        if (!title.empty()) mBody += "<title>" + xmlEscape(title) + "</title>";
        add("</rect>\n");
    }
    // A text with its baseline at `y`; `size` is its class's font size.
    void text(double x0, double y, const std::string& text, const char* cls = "t", double size = 11,
              bool endAnchored = false) {
        const double width = textWidth(text, size);
        // The flag endAnchored only shifts the recorded box; the drawing follows the class's
        // text-anchor. The two must agree, or later overlap tests use the wrong place. The box
        // starts one font size above the baseline, and the extra quarter leaves room for
        // descenders.
        mTexts.push_back(
                PictureText{endAnchored ? x0 - width : x0, y - size, width, size * 1.25, text});
        add("<text x='%g' y='%g' class='%s'>", x0, y, cls);
        mBody += xmlEscape(text) + "</text>\n";
    }
    // The text where it covers no other, padded; false (and nothing drawn) otherwise.
    bool textIfFree(double x0, double y, const std::string& words, const char* cls, double size) {
        // Only this test box is padded; text() records the plain one, so the padding isn't counted
        // twice between neighbours.
        const PictureText box{x0 - kLabelPad, y - size, textWidth(words, size) + 2 * kLabelPad,
                              size * 1.25, words};
        for (const PictureText& other : mTexts) {
            if (box.overlaps(other)) return false;
        }
        text(x0, y, words, cls, size);
        return true;
    }

    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[1024];
        va_list args;
        va_start(args, fmt);
        (void)vsnprintf(buffer, sizeof(buffer), fmt, args);
        va_end(args);
        mBody += buffer;
    }
    void addRaw(const std::string& text) { mBody += text; }
    const std::string& body() const { return mBody; }
    const std::vector<PictureText>& texts() const { return mTexts; }

private:
    int64_t mStart;
    int64_t mSpan;
    std::string mBody;
    std::vector<PictureText> mTexts;
};

// Rows of labels below a lane, each label in the first row where it covers no other: the row
// of each, in order, and how many rows they take.
std::vector<int> labelRows(const std::vector<std::pair<double, std::string>>& labels, int* rows) {
    std::vector<double> rowEnds;  // where the last label of each row ends
    std::vector<int> placed;
    for (const auto& [px, words] : labels) {
        size_t row = 0;
        while (row < rowEnds.size() && rowEnds[row] + kLabelPad > px) ++row;
        if (row == rowEnds.size()) rowEnds.push_back(0);
        rowEnds[row] = px + 3 + textWidth(words, 10);
        placed.push_back(int(row));
    }
    *rows = int(rowEnds.size());
    return placed;
}

// Rectangles from each mark of `kind` to the next, named by `name`; one name has one colour
// wherever it comes back. A name too long for its band stands whole below the lane, on a tick
// from its band, in as many rows as keep such names apart. Returns the height taken.
template <typename Name>
double bands(Svg& svg, const Replay& replay, InputMark::Kind kind, double y, Name name) {
    std::vector<const InputMark*> own;
    for (const InputMark& m : replay.marks()) {
        if (m.kind == kind) own.push_back(&m);
    }
    std::map<std::string, size_t> colours;
    constexpr size_t kColours = sizeof(kPackageColours) / sizeof(kPackageColours[0]);
    std::vector<std::pair<double, std::string>> below;
    std::vector<double> ticks;  // where each band of a name below begins
    for (size_t i = 0; i < own.size(); ++i) {
        const double x0 = svg.x(own[i]->timeMs);
        const double x1 = i + 1 < own.size() ? svg.x(own[i + 1]->timeMs) : svg.right();
        const std::string text = name(*own[i]);
        const size_t colour = colours.emplace(text, colours.size()).first->second;
        svg.rect(x0, y, x1, kRow, kPackageColours[colour % kColours], text);
        if (textWidth(text, 11) + 6 <= x1 - x0) {
            svg.text(x0 + 3, y + kRow / 2 + 4, text);
        } else {
            // Kept inside the picture: near the right end the name stands left of its tick.
            const double width = textWidth(text, 10) + 3;
            below.emplace_back(x0 + width <= svg.right() ? x0 : x0 - width - 2, text);
            ticks.push_back(x0);
        }
    }
    int rows = 0;
    const std::vector<int> row = labelRows(below, &rows);
    // The ticks first, then the names on a white halo: a tick down to a lower row passes the
    // names above it and must not strike them through.
    for (size_t i = 0; i < below.size(); ++i) {
        const double top = y + kRow + 1 + row[i] * kSettingsRowHeight;
        svg.add("<line x1='%.1f' y1='%g' x2='%.1f' y2='%g' stroke='#777' stroke-width='1'/>\n",
                ticks[i] + 1, y + kRow - 4, ticks[i] + 1, top + kSettingsRowHeight - 2);
    }
    for (size_t i = 0; i < below.size(); ++i) {
        const double top = y + kRow + 1 + row[i] * kSettingsRowHeight;
        svg.text(below[i].first + 3, top + 9.5, below[i].second, "c", 10);
    }
    return kRow + rows * kSettingsRowHeight;
}

// The result is built as a std::string before `spare` goes out of scope, so it doesn't depend on
// that buffer.
std::string stateName(int64_t state) {
    android::AppInfoNameBuffer spare;
    return android::appInfoStateName(uint32_t(state), &spare);
}

// A sample's dot: HIGH filled red, LOW grey, and a HIGH that only the one-sample hold kept a
// red ring.
void gpuDot(Svg& svg, double x, double y, const InputMark& m) {
    // Tested first because a held sample has `high` set as well and would otherwise get the filled
    // red dot.
    if (m.held) {
        svg.add("<circle cx='%.1f' cy='%.1f' r='2.5' fill='white' stroke='%s' stroke-width='1.3'>"
                "<title>%lld%%, threshold %u: HIGH, held from the sample before</title>"
                "</circle>\n",
                x, y, kHigh, static_cast<long long>(m.value), m.threshold);
        return;
    }
    svg.add("<circle cx='%.1f' cy='%.1f' r='2.2' fill='%s'><title>%lld%%, threshold %u: %s</title>"
            "</circle>\n",
            x, y, m.high ? kHigh : kLow, static_cast<long long>(m.value), m.threshold,
            m.high ? "HIGH" : "LOW");
}

// The utilization and the threshold as steps (a sample holds until the next), an axis in
// per cent, and a dot per sample.
// A threshold above 100 is never met: it stands in a strip above the 100 line, not on it.
void drawGpu(Svg& svg, const Replay& replay, double y) {
    auto level = [y](int64_t value) {
        if (value > 100) return y + 2;
        return y + kGpuRow - double(std::max<int64_t>(0, value)) / 100.0 * (kGpuRow - kGpuOverTop);
    };
    svg.add("<rect x='%g' y='%g' width='%g' height='%g' fill='none' stroke='#ccc'/>\n", kLeft, y,
            svg.right() - kLeft, kGpuRow);
    for (int value : {0, 50, 100}) {
        svg.add("<line x1='%g' y1='%.1f' x2='%g' y2='%.1f' stroke='#eee'/>\n", kLeft, level(value),
                svg.right(), level(value));
        svg.text(kLeft - 4, level(value) + 3, std::to_string(value), "a", 10, true);
    }
    std::string util, threshold;
    double lastUtil = -1, lastThreshold = -1;
    for (const InputMark& m : replay.marks()) {
        if (m.kind != InputMark::Gpu) continue;
        const double px = svg.x(m.timeMs);
        char point[96];
        if (lastUtil >= 0) {
            (void)snprintf(point, sizeof(point), "%.1f,%.1f ", px, lastUtil);
            util += point;
            (void)snprintf(point, sizeof(point), "%.1f,%.1f ", px, lastThreshold);
            threshold += point;
        }
        lastUtil = level(m.value);
        lastThreshold = level(m.threshold);
        (void)snprintf(point, sizeof(point), "%.1f,%.1f ", px, lastUtil);
        util += point;
        (void)snprintf(point, sizeof(point), "%.1f,%.1f ", px, lastThreshold);
        threshold += point;
    }
    if (!util.empty()) {
        svg.addRaw("<polyline fill='none' stroke='#95a5a6' stroke-width='1' points='" + util +
                   "'/>\n");
        svg.addRaw(std::string("<polyline fill='none' stroke='") + kThreshold +
                   "' stroke-width='1' stroke-dasharray='4 3' points='" + threshold + "'/>\n");
    }
    for (const InputMark& m : replay.marks()) {
        if (m.kind == InputMark::Gpu) gpuDot(svg, svg.x(m.timeMs), level(m.value), m);
    }
    // Each stretch of a threshold above 100 says its value where it begins.
    uint32_t shown = 0;
    for (const InputMark& m : replay.marks()) {
        if (m.kind != InputMark::Gpu) continue;
        if (m.threshold > 100 && m.threshold != shown) {
            svg.textIfFree(svg.x(m.timeMs) + 3, y + 11,
                           "threshold " + std::to_string(m.threshold) + ": never met", "s", 10);
        }
        shown = m.threshold > 100 ? m.threshold : 0;
    }
}

// The count as steps over an axis from 0 to the most; a count is labelled where it holds, not
// where it only passes (two tracks that start at one moment label 2, not 1 under 2).
void drawAudio(Svg& svg, const Replay& replay, double y) {
    int64_t most = 1;
    std::vector<const InputMark*> own;
    for (const InputMark& m : replay.marks()) {
        if (m.kind != InputMark::Audio) continue;
        most = std::max(most, m.value);
        own.push_back(&m);
    }
    auto level = [y, most](int64_t value) {
        return y + kAudioRow - double(value) / double(most) * (kAudioRow - 12);
    };
    svg.add("<line x1='%g' y1='%.1f' x2='%g' y2='%.1f' stroke='#ccc'/>\n", kLeft, y, kLeft,
            y + kAudioRow);
    for (int64_t value : {int64_t(0), most}) {
        svg.text(kLeft - 4, level(value) + 3, std::to_string(value), "a", 10, true);
    }
    std::string points;
    double lastY = level(0);
    for (size_t i = 0; i < own.size(); ++i) {
        const InputMark& m = *own[i];
        const double px = svg.x(m.timeMs);
        const double py = level(m.value);
        char point[96];
        (void)snprintf(point, sizeof(point), "%.1f,%.1f %.1f,%.1f ", px, lastY, px, py);
        points += point;
        lastY = py;
        const bool passing = i + 1 < own.size() && svg.x(own[i + 1]->timeMs) - px < 8;
        if (!passing) svg.textIfFree(px + 2, py - 2, std::to_string(m.value), "s", 10);
    }
    char end[48];
    (void)snprintf(end, sizeof(end), "%.1f,%.1f", svg.right(), lastY);
    points += end;
    svg.addRaw("<polyline fill='none' stroke='#2c3e50' stroke-width='1.5' points='" + points +
               "'/>\n");
}

// The times the service was disabled, shaded over every row from `top` to `bottom`.
void shadeDisabled(Svg& svg, const Replay& replay, double top, double bottom) {
    int64_t since = -1;
    auto shade = [&](int64_t untilMs) {
        svg.rect(svg.x(since), top, svg.x(untilMs), bottom - top, kDisabled, "service disabled");
    };
    for (const InputMark& m : replay.marks()) {
        if (m.kind != InputMark::Setting) continue;
        if (m.text == "disabled" && since < 0) since = m.timeMs;
        if (m.text == "enabled" && since >= 0) {
            shade(m.timeMs);
            since = -1;
        }
    }
    if (since >= 0) shade(replay.lastMs());
}

// settingRows and drawSettings both filter with this, which keeps the row list in step with the
// marks.
bool isSettingLabel(const InputMark& m) {
    return m.kind == InputMark::Setting || m.kind == InputMark::Skipped;
}

std::string settingText(const InputMark& m) {
    return m.kind == InputMark::Skipped ? "skipped " + m.text : m.text;
}

// Each setting and skip in the first row where its tick and label cover nothing.
std::vector<int> settingRows(const Svg& svg, const Replay& replay, int* rows) {
    std::vector<std::pair<double, std::string>> labels;
    for (const InputMark& m : replay.marks()) {
        if (isSettingLabel(m)) labels.emplace_back(svg.x(m.timeMs), settingText(m));
    }
    std::vector<int> placed = labelRows(labels, rows);
    *rows = std::max(1, *rows);
    return placed;
}

void drawSettings(Svg& svg, const Replay& replay, double y, const std::vector<int>& rows) {
    size_t i = 0;
    for (const InputMark& m : replay.marks()) {
        if (!isSettingLabel(m)) continue;
        const double px = svg.x(m.timeMs);
        // `i` advances only for marks that pass the filter, so `rows` must come from settingRows
        // for the same replay.
        const double top = y + 2 + rows[i++] * kSettingsRowHeight;
        const bool skipped = m.kind == InputMark::Skipped;
        svg.add("<line x1='%.1f' y1='%g' x2='%.1f' y2='%g' stroke='%s' stroke-width='1.5'/>\n", px,
                top, px, top + kSettingsRowHeight - 2, skipped ? "#e67e22" : "#8e44ad");
        svg.text(px + 3, top + 9.5, settingText(m), "s", 10);
    }
}

void drawLane(Svg& svg, const RuleLane& lane, int64_t endMs, double y) {
    svg.rect(kLeft, y, svg.right(), kRow, "#eeeeee");
    const std::vector<VerdictChange>& changes = lane.changes();
    for (size_t i = 0; i < changes.size(); ++i) {
        // Only verdict 1 is painted; any other leaves the grey background showing.
        if (changes[i].verdict != 1) continue;
        const double x1 =
                i + 1 < changes.size() ? svg.x(changes[i + 1].cause.timeMs) : svg.x(endMs);
        svg.rect(svg.x(changes[i].cause.timeMs), y, x1, kRow, "#27ae60", changes[i].reason);
    }
}

void drawAxis(Svg& svg, const Replay& replay, double y) {
    const int64_t span = std::max<int64_t>(1, replay.lastMs() - replay.firstMs());
    int64_t step = 1000;
    // Takes the first step that divides the span into at most 12 whole parts: 45000 ms gives 45,
    // 22, then 9, so 5 s. Beyond the largest step it stays at one hour and the ticks become more
    // numerous.
    for (int64_t s : {1000, 2000, 5000, 10000, 30000, 60000, 300000, 600000, 3600000}) {
        step = s;
        if (span / s <= 12) break;
    }
    for (int64_t t = 0; t <= span; t += step) {
        const double px = svg.x(replay.firstMs() + t);
        svg.add("<line x1='%.1f' y1='%g' x2='%.1f' y2='%g' stroke='#999'/>\n", px, y, px, y + 4);
        // Times count from the first line of the replay. A label without space is left out, but
        // its tick stays.
        svg.textIfFree(px - 6, y + 16, std::to_string(t / 1000) + " s", "s", 10);
    }
}

// What the marks mean, in one row below the axis.
void drawLegend(Svg& svg, double y) {
    double x = kLeft;
    auto entry = [&](const std::string& symbol, const std::string& words) {
        svg.addRaw(symbol);
        svg.text(x + 12, y + 4, words, "s", 10);
        x += 12 + textWidth(words, 10) + 16;
    };
    char symbol[256];
    (void)snprintf(symbol, sizeof(symbol), "<circle cx='%.1f' cy='%g' r='2.2' fill='%s'/>\n", x + 4,
                   y, kHigh);
    entry(symbol, "GPU HIGH");
    (void)snprintf(
            symbol, sizeof(symbol),
            "<circle cx='%.1f' cy='%g' r='2.5' fill='white' stroke='%s' stroke-width='1.3'/>\n",
            x + 4, y, kHigh);
    entry(symbol, "HIGH held: a drop counts at the second sample");
    (void)snprintf(symbol, sizeof(symbol), "<circle cx='%.1f' cy='%g' r='2.2' fill='%s'/>\n", x + 4,
                   y, kLow);
    entry(symbol, "GPU LOW");
    (void)snprintf(
            symbol, sizeof(symbol),
            "<line x1='%.1f' y1='%g' x2='%.1f' y2='%g' stroke='%s' stroke-dasharray='4 3'/>\n", x,
            y, x + 10, y, kThreshold);
    entry(symbol, "threshold");
    (void)snprintf(symbol, sizeof(symbol),
                   "<rect x='%.1f' y='%g' width='10' height='8' fill='#27ae60'/>\n", x, y - 4);
    entry(symbol, "game");
    (void)snprintf(symbol, sizeof(symbol),
                   "<rect x='%.1f' y='%g' width='10' height='8' fill='%s'/>\n", x, y - 4,
                   kDisabled);
    entry(symbol, "service disabled");
}

}  // namespace

// Strict comparisons: boxes that merely touch at an edge don't overlap.
bool PictureText::overlaps(const PictureText& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
           other.y < y + height;
}

std::string shortName(const std::string& name, size_t room) {
    if (name.size() <= room) return name;
    // Even without a dot, a cut name needs two letters and "..", which is four characters.
    if (room < 4) return "";
    // Whole parts from the end, as many as fit behind "..".
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
        // The length after the dot plus two for "..". For "com.quorvel.racer" (17) the dots at 3
        // and 11 give 15 and 7, so room 10 yields "..racer".
        if (name.size() - dot + 1 <= room) return ".." + name.substr(dot + 1);
    }
    // The last part alone is too long: its beginning, marked as cut, at least two letters.
    const size_t lastDot = name.rfind('.');
    const std::string lead = lastDot == std::string::npos ? "" : "..";
    const std::string last = lastDot == std::string::npos ? name : name.substr(lastDot + 1);
    // With a lead, at least six characters are needed: room 6 turns the same name into "..ra..",
    // room 5 into nothing.
    if (room < lead.size() + 4) return "";
    return lead + last.substr(0, room - lead.size() - 2) + "..";
}

// Bytes from 0x80 up pass unchanged, which keeps UTF-8 whole; the unsigned cast matters where char
// is signed, since they would otherwise compare as below 0x20. Line ends and tabs become '?' too.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control bytes are not allowed in XML at all.
                out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
        }
    }
    return out;
}

std::string pictureSvg(const Replay& replay, std::vector<PictureText>* texts) {
    Svg svg(replay);
    svg.text(kLeft, 18,
             "oxa-replay: service pid " + std::to_string(replay.servicePid()) + ", " +
                     clockText(replay.firstMs()) + " to " + clockText(replay.lastMs()),
             "h", 13);
    double y = 30;
    const double top = y;
    svg.label(y, kRow, "foreground");
    y += bands(svg, replay, InputMark::Foreground, y,
               [](const InputMark& m) { return m.text.empty() ? std::string("(none)") : m.text; });
    y += kGap;
    svg.text(kLeft - 28, y + kGpuRow / 2 + 4, "GPU utilization %", "l", 12, true);
    drawGpu(svg, replay, y);
    y += kGpuRow + kGap;
    svg.text(kLeft - 28, y + kAudioRow / 2 + 4, "audio tracks", "l", 12, true);
    drawAudio(svg, replay, y);
    y += kAudioRow + kGap;
    svg.label(y, kRow, "HWC");
    y += bands(svg, replay, InputMark::Hwc, y,
               [](const InputMark& m) { return stateName(m.value); });
    y += kGap;
    svg.label(y, kRow, "EGL");
    y += bands(svg, replay, InputMark::Egl, y,
               [](const InputMark& m) { return stateName(m.value); });
    y += kGap;
    int rows = 1;
    const std::vector<int> settingRow = settingRows(svg, replay, &rows);
    const double settingsHeight = std::max(kRow, rows * kSettingsRowHeight + 4);
    svg.label(y, settingsHeight, "settings, skips");
    drawSettings(svg, replay, y, settingRow);
    y += settingsHeight + kGap;
    for (const auto& lane : replay.lanes()) {
        svg.label(y, kRow, lane->name());
        drawLane(svg, *lane, replay.lastMs(), y);
        y += kRow + 4;
    }
    shadeDisabled(svg, replay, top, y - 4);
    drawAxis(svg, replay, y + 2);
    y += 36;
    drawLegend(svg, y);
    y += 16;

    char head[512];
    (void)snprintf(head, sizeof(head),
                   "<svg xmlns='http://www.w3.org/2000/svg' width='%g' height='%g' "
                   "font-family='sans-serif'>\n<style>.l{font-size:12px;text-anchor:end}"
                   ".a{font-size:10px;text-anchor:end;fill:#777}.h{font-size:13px}"
                   ".t{font-size:11px}.s{font-size:10px;fill:#444}"
                   ".c{font-size:10px;fill:#444;stroke:white;stroke-width:3px;paint-order:stroke}"
                   "</style>\n"
                   "<rect width='100%%' height='100%%' fill='white'/>\n",
                   kWidth, y);
    if (texts != nullptr) *texts = svg.texts();
    return head + svg.body() + "</svg>\n";
}

bool writePicture(const std::string& path, Replay& replay) {
    const std::string svg = pictureSvg(replay);
    std::unique_ptr<FILE, Closer> file(fopen(path.c_str(), "w"));
    if (!file) {
        (void)fprintf(stderr, "oxa-replay: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    (void)fputs(svg.c_str(), file.get());
    if (fflush(file.get()) != 0 || ferror(file.get())) {
        (void)fprintf(stderr, "oxa-replay: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

}  // namespace oxa_replay
