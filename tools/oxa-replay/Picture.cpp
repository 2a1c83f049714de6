#include "Picture.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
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
constexpr double kGpuRow = 64;
constexpr double kAudioRow = 40;
constexpr double kCharWidth = 6.2;  // about, for the 11-pixel labels
constexpr const char* kPackageColours[] = {"#dbe8f6", "#f6e6cf", "#e2f2dc", "#eee0f3", "#f7dede"};

struct Closer {
    void operator()(FILE* f) const { fclose(f); }
};

class Svg {
public:
    explicit Svg(const Replay& replay) {
        mStart = replay.firstMs();
        mSpan = std::max<int64_t>(1, replay.lastMs() - mStart);
    }

    double x(int64_t timeMs) const {
        return kLeft + double(timeMs - mStart) / double(mSpan) * (kWidth - kLeft - kRight);
    }
    double right() const { return kWidth - kRight; }

    void label(double y, double height, const std::string& text) {
        add("<text x='%g' y='%g' class='l'>", kLeft - 8, y + height / 2 + 4);
        mBody += xmlEscape(text) + "</text>\n";
    }
    void rect(double x0, double y, double x1, double height, const char* fill,
              const std::string& title = "") {
        add("<rect x='%g' y='%g' width='%g' height='%g' fill='%s'>", x0, y, std::max(0.5, x1 - x0),
            height, fill);
        // Texts from the log are appended whole: they may be longer than add's buffer.
        if (!title.empty()) mBody += "<title>" + xmlEscape(title) + "</title>";
        add("</rect>\n");
    }
    void text(double x0, double y, const std::string& text, const char* cls = "t") {
        add("<text x='%g' y='%g' class='%s'>", x0, y, cls);
        mBody += xmlEscape(text) + "</text>\n";
    }

    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[1024];
        va_list args;
        va_start(args, fmt);
        vsnprintf(buffer, sizeof(buffer), fmt, args);
        va_end(args);
        mBody += buffer;
    }
    void addRaw(const std::string& text) { mBody += text; }
    const std::string& body() const { return mBody; }

private:
    int64_t mStart;
    int64_t mSpan;
    std::string mBody;
};

// Rectangles from each mark of `kind` to the next, named by `name`.
template <typename Name>
void bands(Svg& svg, const Replay& replay, InputMark::Kind kind, double y, Name name) {
    const std::vector<InputMark>& marks = replay.marks();
    std::vector<const InputMark*> own;
    for (const InputMark& m : marks) {
        if (m.kind == kind) own.push_back(&m);
    }
    size_t colour = 0;
    for (size_t i = 0; i < own.size(); ++i) {
        const double x0 = svg.x(own[i]->timeMs);
        const double x1 = i + 1 < own.size() ? svg.x(own[i + 1]->timeMs) : svg.right();
        const std::string text = name(*own[i]);
        svg.rect(x0, y, x1, kRow, kPackageColours[colour++ % 5], text);
        // As much of the name as its band has room for; the whole name is the band's title.
        const size_t room = size_t(std::max(0.0, (x1 - x0 - 6) / kCharWidth));
        if (room >= 3) {
            svg.text(x0 + 3, y + kRow / 2 + 4,
                     text.size() <= room ? text : text.substr(0, room - 2) + "..");
        }
    }
}

std::string stateName(int64_t state) {
    android::AppInfoNameBuffer spare;
    return android::appInfoStateName(uint32_t(state), &spare);
}

void drawGpu(Svg& svg, const Replay& replay, double y) {
    std::string points;
    for (const InputMark& m : replay.marks()) {
        if (m.kind != InputMark::Gpu) continue;
        const double value = double(std::min<int64_t>(100, std::max<int64_t>(0, m.value)));
        const double py = y + kGpuRow - value / 100.0 * kGpuRow;
        char point[64];
        snprintf(point, sizeof(point), "%.1f,%.1f ", svg.x(m.timeMs), py);
        points += point;
        svg.add("<circle cx='%.1f' cy='%.1f' r='2' fill='%s'><title>%lld%% %s</title></circle>\n",
                svg.x(m.timeMs), py, m.high ? "#c0392b" : "#7f8c8d",
                static_cast<long long>(m.value), m.high ? "HIGH" : "LOW");
    }
    svg.add("<rect x='%g' y='%g' width='%g' height='%g' fill='none' stroke='#ccc'/>\n", kLeft, y,
            svg.right() - kLeft, kGpuRow);
    if (!points.empty()) {
        svg.addRaw("<polyline fill='none' stroke='#7f8c8d' stroke-width='1' points='" + points +
                   "'/>\n");
    }
}

void drawAudio(Svg& svg, const Replay& replay, double y) {
    int64_t most = 1;
    for (const InputMark& m : replay.marks()) {
        if (m.kind == InputMark::Audio) most = std::max(most, m.value);
    }
    std::string points;
    double lastY = y + kAudioRow;
    for (const InputMark& m : replay.marks()) {
        if (m.kind != InputMark::Audio) continue;
        const double py = y + kAudioRow - double(m.value) / double(most) * (kAudioRow - 4);
        char point[96];
        snprintf(point, sizeof(point), "%.1f,%.1f %.1f,%.1f ", svg.x(m.timeMs), lastY,
                 svg.x(m.timeMs), py);
        points += point;
        lastY = py;
        svg.text(svg.x(m.timeMs) + 2, py - 2, std::to_string(m.value), "s");
    }
    char end[48];
    snprintf(end, sizeof(end), "%.1f,%.1f", svg.right(), lastY);
    points += end;
    svg.addRaw("<polyline fill='none' stroke='#2c3e50' stroke-width='1.5' points='" + points +
               "'/>\n");
}

void drawSettings(Svg& svg, const Replay& replay, double y) {
    double lastX = -1000;
    int row = 0;
    for (const InputMark& m : replay.marks()) {
        if (m.kind != InputMark::Setting && m.kind != InputMark::Skipped) continue;
        const double px = svg.x(m.timeMs);
        row = px - lastX < 90 ? (row + 1) % 3 : 0;
        lastX = px;
        const bool skipped = m.kind == InputMark::Skipped;
        svg.add("<line x1='%.1f' y1='%g' x2='%.1f' y2='%g' stroke='%s'/>\n", px, y, px,
                y + 3 * kRow / 2 + 6, skipped ? "#e67e22" : "#8e44ad");
        svg.text(px + 2, y + 10 + row * 12, skipped ? "skipped " + m.text : m.text, "s");
    }
}

void drawLane(Svg& svg, const RuleLane& lane, int64_t endMs, double y) {
    svg.rect(kLeft, y, svg.right(), kRow, "#eeeeee");
    const std::vector<VerdictChange>& changes = lane.changes();
    for (size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].verdict != 1) continue;
        const double x1 =
                i + 1 < changes.size() ? svg.x(changes[i + 1].cause.timeMs) : svg.x(endMs);
        svg.rect(svg.x(changes[i].cause.timeMs), y, x1, kRow, "#27ae60", changes[i].reason);
    }
}

void drawAxis(Svg& svg, const Replay& replay, double y) {
    const int64_t span = std::max<int64_t>(1, replay.lastMs() - replay.firstMs());
    int64_t step = 1000;
    for (int64_t s : {1000, 2000, 5000, 10000, 30000, 60000, 300000, 600000, 3600000}) {
        step = s;
        if (span / s <= 12) break;
    }
    for (int64_t t = 0; t <= span; t += step) {
        const double px = svg.x(replay.firstMs() + t);
        svg.add("<line x1='%.1f' y1='%g' x2='%.1f' y2='%g' stroke='#999'/>\n", px, y, px, y + 4);
        svg.text(px - 6, y + 16, std::to_string(t / 1000) + " s", "s");
    }
}

}  // namespace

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

bool writePicture(const std::string& path, Replay& replay) {
    Svg svg(replay);
    double y = 30;
    svg.label(y, kRow, "foreground");
    bands(svg, replay, InputMark::Foreground, y,
          [](const InputMark& m) { return m.text.empty() ? std::string("(none)") : m.text; });
    y += kRow + kGap;
    svg.label(y, kGpuRow, "GPU utilization %");
    drawGpu(svg, replay, y);
    y += kGpuRow + kGap;
    svg.label(y, kAudioRow, "audio tracks");
    drawAudio(svg, replay, y);
    y += kAudioRow + kGap;
    svg.label(y, kRow, "HWC");
    bands(svg, replay, InputMark::Hwc, y, [](const InputMark& m) { return stateName(m.value); });
    y += kRow + kGap;
    svg.label(y, kRow, "EGL");
    bands(svg, replay, InputMark::Egl, y, [](const InputMark& m) { return stateName(m.value); });
    y += kRow + kGap;
    svg.label(y, 3 * kRow / 2, "settings, skips");
    drawSettings(svg, replay, y);
    y += 3 * kRow / 2 + 2 * kGap;
    for (const auto& lane : replay.lanes()) {
        svg.label(y, kRow, lane->name());
        drawLane(svg, *lane, replay.lastMs(), y);
        y += kRow + 4;
    }
    drawAxis(svg, replay, y + 2);
    y += 30;

    std::unique_ptr<FILE, Closer> file(fopen(path.c_str(), "w"));
    if (!file) {
        fprintf(stderr, "oxa-replay: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    fprintf(file.get(),
            "<svg xmlns='http://www.w3.org/2000/svg' width='%g' height='%g' "
            "font-family='sans-serif'>\n<style>.l{font-size:12px;text-anchor:end}"
            ".t{font-size:11px}.s{font-size:10px;fill:#444}</style>\n"
            "<rect width='100%%' height='100%%' fill='white'/>\n"
            "<text x='%g' y='18' font-size='13'>%s: service pid %d, %s to %s; green: game</text>\n",
            kWidth, y, kLeft, "oxa-replay", int(replay.servicePid()),
            xmlEscape(clockText(replay.firstMs())).c_str(),
            xmlEscape(clockText(replay.lastMs())).c_str());
    fputs(svg.body().c_str(), file.get());
    fputs("</svg>\n", file.get());
    if (ferror(file.get())) {
        fprintf(stderr, "oxa-replay: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

}  // namespace oxa_replay
