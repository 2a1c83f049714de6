/*
 * Reads a session folder into memory and rewrites its log for other sampling intervals.
 * loadSession takes the log first, because the year found there is needed to read the times of the
 * labels and of the optional GPU trace. scanLog notes the service's process, the first sample and
 * a time for each log line. linesAtInterval later builds on these notes to drop the logged samples
 * and weave in new ones from the trace.
 */
#include "Session.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "LogcatLine.h"
#include "ServiceLine.h"

namespace oxa_tune {

using oxa_replay::LineKind;

namespace {

constexpr char kServiceTag[] = "OxaService";
constexpr uint32_t kMaxUtilization = 100;

std::string fault(const std::string& file, size_t line, const std::string& what) {
    return file + ":" + std::to_string(line) + ": " + what;
}

bool readWhole(const std::string& path, std::string* text, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    // A '#' cuts the line even in the middle of a word; without one, find gives npos and substr
    // keeps the whole line.
    std::istringstream in(line.substr(0, line.find('#')));
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

bool parseUtil(const std::string& text, uint32_t* util) {
    // At most three digits reach stoul, so it can neither throw nor overflow; 101 to 999 are
    // turned down by the range check below.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *util = uint32_t(std::stoul(text));
    return *util <= kMaxUtilization;
}

// The year of a log that carries one on its lines, else a leap year, so that a Feb 29 of the
// log still reads.
int yearOfLog(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        oxa_replay::LogcatLine log;
        // The fifth character is '-' in "2000-01-15" but a digit in "01-15". The line must also
        // parse before its first four characters are taken as a number.
        if (line.size() > 4 && line[4] == '-' && oxa_replay::parseThreadtime(line, 2000, &log))
            return std::stoi(line.substr(0, 4));
    }
    return 2000;
}

// Reads what the sweep needs to know of the log and checks that it is in debug mode: events
// traced by number mean the service was not, and a log without a single GPU sample line
// cannot show what the sampling gave.
bool scanLog(const std::string& file, Session* s, std::string* error) {
    oxa_replay::YearTracker years(s->year);
    int64_t last = 0;
    bool sampled = false;
    for (size_t i = 0; i < s->logLines.size(); ++i) {
        const std::string& raw = s->logLines[i];
        oxa_replay::LogcatLine log;
        const int month = oxa_replay::monthOf(raw);
        if (oxa_replay::parseThreadtime(raw, years.yearFor(month > 0 ? month : 1), &log)) {
            // `last` is still 0 only until a line with a time has been read, so this keeps the
            // time of the first one.
            if (last == 0) s->firstMs = log.timeMs;
            // The largest time so far is kept, so lineTimes never goes down, even where the log
            // has a line out of order or one without a time.
            last = std::max(last, log.timeMs);
        }
        // Pushed before any `continue`, so that lineTimes has one entry per log line;
        // linesAtInterval uses the same index for both.
        s->lineTimes.push_back(last);
        if (log.tag != kServiceTag) continue;
        const oxa_replay::ServiceLine line = oxa_replay::parseServiceText(log.text);
        // A service start moves to the new process, so after a restart the lines of the new one
        // count. Before any start is seen, the first service line of a known kind decides.
        if (line.kind == LineKind::ServiceStart ||
            (s->servicePid == 0 && line.kind != LineKind::Unknown))
            s->servicePid = log.pid;
        if (log.pid != s->servicePid) continue;
        switch (line.kind) {
            case LineKind::Event:
                if (line.numbered) {
                    *error = fault(file, i + 1,
                                   "event traced by number: the service was not in debug mode "
                                   "(set debug level 418350 before recording)");
                    return false;
                }
                break;
            case LineKind::GpuSample:
                // Only the first sample matters: its time is where the made samples begin, and its
                // thread id is written on them.
                if (!sampled) {
                    sampled = true;
                    s->firstSampleMs = log.timeMs;
                    s->samplingTid = log.tid;
                }
                break;
            case LineKind::Interval: s->loggedIntervalMs = line.to; break;
            default: break;
        }
    }
    s->lastMs = last;
    // This is required even when the folder has a GPU trace, since the made samples start from the
    // first logged one.
    if (!sampled) {
        *error = fault(file, s->logLines.size(),
                       "no GPU sample line in the log: the service was not in debug mode");
        return false;
    }
    return true;
}

}  // namespace

bool parseClock(const std::string& text, int year, int64_t* ms) {
    // The log's own reader, on a line made of the time alone, so a label reads exactly as the
    // log line of the same time.
    oxa_replay::LogcatLine log;
    if (!oxa_replay::parseThreadtime(text + "     1     1 D T: x", year, &log)) return false;
    *ms = log.timeMs;
    return true;
}

bool parseLabels(const std::string& text, const std::string& file, int year,
                 std::vector<Label>* labels, std::string* error) {
    const std::vector<std::string> lines = splitLines(text);
    labels->clear();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> w = words(lines[i]);
        // Blank and comment lines are skipped but still counted, so the line numbers in messages
        // match the file.
        if (w.empty()) continue;
        // Each time is two words, a date and a clock, so FROM and TO take w[0] to w[3], the label
        // is w[4] and the package, if given, w[5].
        if (w.size() < 5 || w.size() > 6) {
            *error = fault(file, i + 1, "expected FROM TO LABEL [PACKAGE]");
            return false;
        }
        Label label;
        label.line = i + 1;
        if (!parseClock(w[0] + " " + w[1], year, &label.fromMs) ||
            !parseClock(w[2] + " " + w[3], year, &label.toMs)) {
            *error = fault(file, i + 1, "a time is not MM-DD HH:MM:SS.mmm");
            return false;
        }
        if (w[4] != "game" && w[4] != "non-game") {
            *error = fault(file, i + 1, "label \"" + w[4] + "\" is neither game nor non-game");
            return false;
        }
        if (label.toMs <= label.fromMs) {
            *error = fault(file, i + 1, "the interval ends before it begins");
            return false;
        }
        label.game = w[4] == "game";
        if (w.size() == 6) label.package = w[5];
        labels->push_back(label);
    }
    if (labels->empty()) {
        *error = fault(file, lines.size(), "no labelled interval");
        return false;
    }
    // Once sorted, an overlap always shows between two neighbours, so one pass over adjacent pairs
    // is enough.
    std::stable_sort(labels->begin(), labels->end(),
                     [](const Label& a, const Label& b) { return a.fromMs < b.fromMs; });
    for (size_t i = 1; i < labels->size(); ++i) {
        const Label& before = (*labels)[i - 1];
        const Label& next = (*labels)[i];
        // Intervals may touch: one that ends at 5000 and one that begins at 5000 do not overlap.
        if (next.fromMs < before.toMs) {
            const Label& later = next.line > before.line ? next : before;
            const Label& earlier = next.line > before.line ? before : next;
            *error = fault(file, later.line,
                           "overlaps the interval of line " + std::to_string(earlier.line));
            return false;
        }
    }
    return true;
}

bool parseGpuTrace(const std::string& text, const std::string& file, int year,
                   std::vector<GpuStep>* gpu, std::string* error) {
    const std::vector<std::string> lines = splitLines(text);
    gpu->clear();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> w = words(lines[i]);
        if (w.empty()) continue;
        GpuStep step;
        if (w.size() != 3 || !parseClock(w[0] + " " + w[1], year, &step.timeMs) ||
            !parseUtil(w[2], &step.util)) {
            *error = fault(file, i + 1, "expected TIME UTIL (MM-DD HH:MM:SS.mmm, 0 to 100)");
            return false;
        }
        // Equal times pass, and utilizationAt then takes the last step of that time.
        if (!gpu->empty() && step.timeMs < gpu->back().timeMs) {
            *error = fault(file, i + 1, "goes back in time");
            return false;
        }
        gpu->push_back(step);
    }
    if (gpu->empty()) {
        *error = fault(file, lines.size(), "no utilization in the trace");
        return false;
    }
    return true;
}

bool loadSession(const std::string& dir, Session* session, std::string* error) {
    // Everything is gathered in a local session and moved out at the end, so after a fault the
    // caller's `session` is unchanged.
    Session s;
    s.name = dir;
    const std::string logFile = dir + "/service.log";
    const std::string labelsFile = dir + "/labels.txt";
    const std::string gpuFile = dir + "/gpu.txt";
    std::string text;
    if (!readWhole(logFile, &text, error)) return false;
    s.logLines = splitLines(text);
    s.year = yearOfLog(s.logLines);
    if (!scanLog(logFile, &s, error)) return false;
    if (!readWhole(labelsFile, &text, error)) return false;
    if (!parseLabels(text, labelsFile, s.year, &s.labels, error)) return false;
    // The trace is optional: if it cannot be opened, `gpu` stays empty and hasGpuTrace is false.
    // Once it opens, a fault in it fails the whole load.
    std::ifstream probe(gpuFile);
    if (probe) {
        if (!readWhole(gpuFile, &text, error)) return false;
        if (!parseGpuTrace(text, gpuFile, s.year, &s.gpu, error)) return false;
    }
    *session = std::move(s);
    return true;
}

// `gpu` must not be empty. With 20 from 1000 and 80 from 3000, the time 500 gives 20, 2999 gives
// 20 and 3000 gives 80.
uint32_t utilizationAt(const std::vector<GpuStep>& gpu, int64_t ms) {
    auto after = std::upper_bound(gpu.begin(), gpu.end(), ms,
                                  [](int64_t t, const GpuStep& step) { return t < step.timeMs; });
    return after == gpu.begin() ? gpu.front().util : std::prev(after)->util;
}

std::vector<std::string> linesAtInterval(const Session& session, uint32_t intervalMs) {
    // Without a trace `intervalMs` has no effect. With one it must not be 0, as it divides in the
    // reserve below and moves `next` forward.
    if (!session.hasGpuTrace()) return session.logLines;
    std::vector<std::string> out;
    out.reserve(session.logLines.size() +
                size_t((session.lastMs - session.firstSampleMs) / intervalMs) + 1);
    // The widest two ints make this 39 characters, which fits the buffer with its end mark.
    char prefix[48];
    snprintf(prefix, sizeof(prefix), " %5d %5d D %s: ", int(session.servicePid),
             int(session.samplingTid), kServiceTag);
    int64_t next = session.firstSampleMs;
    // Emits the samples due up to and including `until` and leaves `next` at the first one not yet
    // written. From 1000 every 500, a log line at 1600 first brings out the samples of 1000 and
    // 1500.
    auto samplesUpTo = [&](int64_t until) {
        for (; next <= until; next += intervalMs) {
            // The threshold and state are worked out again by the replay; these are fillers.
            out.push_back(oxa_replay::clockText(next) + prefix +
                          "GPU utilization=" + std::to_string(utilizationAt(session.gpu, next)) +
                          ", threshold=0, state=LOW");
        }
    };
    oxa_replay::YearTracker years(session.year);
    for (size_t i = 0; i < session.logLines.size(); ++i) {
        const std::string& raw = session.logLines[i];
        // A sample falls after every line of its own millisecond: within one cycle the
        // foreground check comes first.
        samplesUpTo(session.lineTimes[i] - 1);
        oxa_replay::LogcatLine log;
        const int month = oxa_replay::monthOf(raw);
        if (oxa_replay::parseThreadtime(raw, years.yearFor(month > 0 ? month : 1), &log) &&
            log.pid == session.servicePid && log.tag == kServiceTag) {
            // Failed queries go as well as samples, because the trace has a value for every time.
            // Only lines of the service's own process are dropped; the rest pass through as they
            // are.
            const LineKind kind = oxa_replay::parseServiceText(log.text).kind;
            if (kind == LineKind::GpuSample || kind == LineKind::GpuQueryFailed) continue;
        }
        out.push_back(raw);
    }
    // Writes the samples still due after the last line, including one at lastMs itself.
    samplesUpTo(session.lastMs);
    return out;
}

}  // namespace oxa_tune
