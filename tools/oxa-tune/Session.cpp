#include "Session.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "AppInfo.h"
#include "Format.h"
#include "LineReader.h"
#include "LogLines.h"
#include "LogcatLine.h"
#include "ServiceLine.h"

namespace oxa_tune {

using oxa_replay::LineKind;

namespace {

constexpr uint32_t kMaxUtilization = 100;
// The year for a log whose lines all carry their own: a leap year, so that a Feb 29 of a label
// without one still reads.
constexpr int kYearOfYearlessTimes = 2000;

// A debug line of the service, as its log would hold it.
std::string serviceLine(int64_t timeMs, int32_t pid, int32_t tid, const std::string& text) {
    return oxa_replay::threadtimeLine(timeMs, pid, tid, 'D', OXA_LOG_TAG, text);
}

std::string fault(const std::string& file, size_t line, const std::string& what) {
    return file + ":" + std::to_string(line) + ": " + what;
}

// A session's file whole, as its lines: only a regular file (a FIFO or a device could wait
// for ever or never end), each line bounded as the log's own lines are.
bool readLines(const std::string& path, std::vector<std::string>* lines, int64_t* writtenMs,
               std::string* error) {
    // Without O_NONBLOCK the open of a FIFO with no writer would wait for one.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file: a session's files are files on disk";
        close(fd);
        return false;
    }
    *writtenMs = oxa_replay::logClockMs(st.st_mtim);
    oxa_replay::LineReader reader(fd);
    std::string line;
    lines->clear();
    oxa_replay::LineReader::Result result;
    while ((result = reader.next(&line, -1)) == oxa_replay::LineReader::kLine) {
        if (reader.cutLines() > 0) {
            *error = fault(path, lines->size() + 1,
                           "longer than " + std::to_string(oxa_replay::LineReader::kMaxLineBytes) +
                                   " bytes: not a line of a session");
            close(fd);
            return false;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(line);
    }
    const int readError = errno;
    close(fd);
    if (result != oxa_replay::LineReader::kEnd) {
        *error = path + ": cannot read: " + strerror(readError);
        return false;
    }
    return true;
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

// A time of a labels or GPU file as a yearless log line, the form the log's reader takes.
std::string clockLine(const std::string& time) { return time + "     1     1 D T: x"; }

// The year of a file's first time, where its times carry none: the latest that puts its last
// time at or before the file's last change (see LogYear); `fallback` when no time is yearless.
int yearOfTimes(const std::vector<std::string>& times, int64_t writtenMs, int fallback) {
    oxa_replay::LogYear year;
    for (const std::string& time : times) year.add(clockLine(time));
    const int first = year.firstYear(writtenMs);
    return first != 0 ? first : fallback;
}

// The times of a labels or GPU file in order, the first `perLine` of each line that has them.
std::vector<std::string> timesOf(const std::vector<std::string>& lines, size_t perLine) {
    std::vector<std::string> times;
    for (const std::string& line : lines) {
        const std::vector<std::string> w = words(line);
        for (size_t i = 0; i + 1 < w.size() && i / 2 < perLine; i += 2) {
            times.push_back(w[i] + " " + w[i + 1]);
        }
    }
    return times;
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
            if (last == 0) s->firstMs = log.timeMs;
            last = std::max(last, log.timeMs);
        }
        s->lineTimes.push_back(last);
        if (log.tag != OXA_LOG_TAG) continue;
        const oxa_replay::ServiceLine line = oxa_replay::parseServiceText(log.text);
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
    if (!oxa_replay::parseThreadtime(clockLine(text), year, &log)) return false;
    *ms = log.timeMs;
    return true;
}

namespace {

constexpr int64_t kDayMs = 24 * 3600 * 1000LL;

// The years of a labels or GPU file's times, read in the file's order: on across a new year,
// as the log's go; and a time that, read in the year before, lies less than a day before the
// time it follows is of that year (labels not written in order across a new year).
class FileYears {
public:
    explicit FileYears(int year) : mYear(year) {}

    bool parse(const std::string& text, int64_t* ms) {
        const int month = oxa_replay::monthOf(text);
        if (month > 0 && mLastMonth != 0) {
            int64_t before;
            if (month + 6 < mLastMonth) {
                ++mYear;
            } else if (mLastMonth + 6 < month && parseClock(text, mYear - 1, &before) &&
                       before <= mLastMs && before > mLastMs - kDayMs) {
                --mYear;
            }
        }
        if (!parseClock(text, mYear, ms)) return false;
        if (month > 0) {
            mLastMonth = month;
            mLastMs = *ms;
        }
        return true;
    }

private:
    int mYear;
    int mLastMonth = 0;
    int64_t mLastMs = 0;
};

}  // namespace

bool parseLabels(const std::vector<std::string>& lines, const std::string& file, int year,
                 std::vector<Label>* labels, std::string* error) {
    FileYears years(year);
    labels->clear();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> w = words(lines[i]);
        if (w.empty()) continue;
        if (w.size() < 5 || w.size() > 6) {
            *error = fault(file, i + 1, "expected FROM TO LABEL [PACKAGE]");
            return false;
        }
        Label label;
        label.line = i + 1;
        if (!years.parse(w[0] + " " + w[1], &label.fromMs) ||
            !years.parse(w[2] + " " + w[3], &label.toMs)) {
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
    std::stable_sort(labels->begin(), labels->end(),
                     [](const Label& a, const Label& b) { return a.fromMs < b.fromMs; });
    for (size_t i = 1; i < labels->size(); ++i) {
        const Label& before = (*labels)[i - 1];
        const Label& next = (*labels)[i];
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

bool parseGpuTrace(const std::vector<std::string>& lines, const std::string& file, int year,
                   std::vector<GpuStep>* gpu, std::string* error) {
    FileYears years(year);
    gpu->clear();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> w = words(lines[i]);
        if (w.empty()) continue;
        GpuStep step;
        if (w.size() != 3 || !years.parse(w[0] + " " + w[1], &step.timeMs) ||
            !parseUtil(w[2], &step.util)) {
            *error = fault(file, i + 1, "expected TIME UTIL (MM-DD HH:MM:SS.mmm, 0 to 100)");
            return false;
        }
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

bool loadSession(const std::string& dir, int year, Session* session, std::string* error) {
    Session s;
    s.name = dir;
    const std::string logFile = dir + "/service.log";
    const std::string labelsFile = dir + "/labels.txt";
    const std::string gpuFile = dir + "/gpu.txt";
    int64_t writtenMs;
    if (!readLines(logFile, &s.logLines, &writtenMs, error)) return false;
    if (year == 0) {
        oxa_replay::LogYear logYear;
        for (const std::string& line : s.logLines) logYear.add(line);
        const int first = logYear.firstYear(writtenMs);
        s.year = first != 0 ? first : kYearOfYearlessTimes;
    } else {
        s.year = year;
    }
    if (!scanLog(logFile, &s, error)) return false;
    std::vector<std::string> lines;
    if (!readLines(labelsFile, &lines, &writtenMs, error)) return false;
    const int labelsYear = year != 0 ? year : yearOfTimes(timesOf(lines, 2), writtenMs, s.year);
    if (!parseLabels(lines, labelsFile, labelsYear, &s.labels, error)) return false;
    struct stat st;
    if (lstat(gpuFile.c_str(), &st) == 0) {
        if (!readLines(gpuFile, &lines, &writtenMs, error)) return false;
        const int gpuYear = year != 0 ? year : yearOfTimes(timesOf(lines, 1), writtenMs, s.year);
        if (!parseGpuTrace(lines, gpuFile, gpuYear, &s.gpu, error)) return false;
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

namespace {

// The service's interval before the log sets one.
constexpr uint32_t kDefaultIntervalMs = 1000;

bool isForegroundCheck(LineKind kind) {
    return kind == LineKind::Foreground || kind == LineKind::AppResumed ||
           kind == LineKind::AudioIrregular;
}

// The sampling as the log shows it: each cycle's sample time, the interval it slept, and the
// lines that its foreground check wrote (the sampling thread's, before its sample).
struct LoggedCycles {
    struct Cycle {
        int64_t timeMs;
        uint32_t intervalMs;
    };
    std::vector<Cycle> cycles;
    // Per line of the log: kSample for a GPU sample of the service, the index of the cycle
    // whose foreground check wrote it, or kOther.
    static constexpr int64_t kOther = -1, kSample = -2;
    std::vector<int64_t> role;
    std::vector<size_t> events;  // the lines of reported events, in order

    // What the cycle after `k` cost beyond its sleep: the work of the cycle and the sleep's
    // overrun, as the log's times show them. Negative where the interval changed during the
    // sleep (the cycle slept the old one): kept so, the cycle at the log's interval still
    // falls where the log has it.
    int64_t costAfter(size_t k) const {
        if (cycles.size() < 2) return 0;
        const size_t from = std::min(k, cycles.size() - 2);
        const int64_t gap = cycles[from + 1].timeMs - cycles[from].timeMs;
        return gap - int64_t(cycles[from + 1].intervalMs);
    }
};

LoggedCycles loggedCycles(const Session& session) {
    LoggedCycles out;
    out.role.assign(session.logLines.size(), LoggedCycles::kOther);
    uint32_t interval = kDefaultIntervalMs;
    oxa_replay::YearTracker years(session.year);
    for (size_t i = 0; i < session.logLines.size(); ++i) {
        const std::string& raw = session.logLines[i];
        oxa_replay::LogcatLine log;
        const int month = oxa_replay::monthOf(raw);
        if (!oxa_replay::parseThreadtime(raw, years.yearFor(month > 0 ? month : 1), &log) ||
            log.pid != session.servicePid || log.tag != OXA_LOG_TAG)
            continue;
        const oxa_replay::ServiceLine line = oxa_replay::parseServiceText(log.text);
        if (line.kind == LineKind::Interval) interval = line.to;
        if (line.kind == LineKind::GpuSample || line.kind == LineKind::GpuQueryFailed) {
            out.role[i] = LoggedCycles::kSample;
            out.cycles.push_back({log.timeMs, interval});
        } else if (isForegroundCheck(line.kind) && log.tid == session.samplingTid) {
            out.role[i] = int64_t(out.cycles.size());  // the cycle whose sample comes next
        } else if (line.kind == LineKind::Event) {
            out.events.push_back(i);
        }
    }
    return out;
}

// The line with its time replaced by `ms`.
std::string retimed(const std::string& raw, int64_t ms) {
    const std::string clock = oxa_replay::clockText(ms);
    return raw.size() >= clock.size() ? clock + raw.substr(clock.size()) : raw;
}

}  // namespace

std::vector<std::string> linesAtInterval(const Session& session, uint32_t intervalMs) {
    if (!session.hasGpuTrace()) return session.logLines;
    const LoggedCycles logged = loggedCycles(session);
    if (logged.cycles.empty()) return session.logLines;
    // The cycles at `intervalMs`: each sleeps the interval and then costs what the logged
    // cycle of that time cost, so they drift as the service's own do.
    std::vector<int64_t> times;
    size_t k = 0;
    for (int64_t t = logged.cycles.front().timeMs; t <= session.lastMs;) {
        times.push_back(t);
        while (k + 1 < logged.cycles.size() && logged.cycles[k + 1].timeMs <= t) ++k;
        t += std::max<int64_t>(1, int64_t(intervalMs) + logged.costAfter(k));
    }
    // A foreground check of the sampling thread moves with the cycles: to the first one that
    // would have seen the change, as long before its sample as the logged check was before
    // its own. The log tells only that the change came after the cycle before (which still
    // saw the old app) and by the check that logged it: the middle of that span is taken. At
    // the log's own interval that is the same cycle, and the check keeps its place.
    struct Insert {
        int64_t timeMs;
        size_t order;  // a cycle's checks before its sample
        std::string text;
    };
    std::vector<Insert> inserts;
    std::vector<bool> kept(session.logLines.size(), false);
    std::map<size_t, std::vector<std::string>> checksBefore;  // by the event line they precede
    for (size_t i = 0; i < logged.role.size(); ++i) {
        if (logged.role[i] == LoggedCycles::kOther) {
            kept[i] = true;
            continue;
        }
        if (logged.role[i] == LoggedCycles::kSample) continue;
        const size_t c = size_t(logged.role[i]);
        const int64_t at = session.lineTimes[i];
        if (c >= logged.cycles.size()) {  // no sample after it in the log
            kept[i] = true;
            continue;
        }
        const int64_t lead = std::max<int64_t>(0, logged.cycles[c].timeMs - at);
        int64_t seen = at;
        if (c > 0) seen = logged.cycles[c - 1].timeMs + (at - logged.cycles[c - 1].timeMs + 1) / 2;
        const size_t j =
                size_t(std::lower_bound(times.begin(), times.end(), seen + lead) - times.begin());
        if (j < times.size() && times[j] - lead == at) {
            kept[i] = true;
            continue;
        }
        // Moved later, it meets the events reported meanwhile: the intake of each asks for
        // the foreground too, so the first of them after the change sees it, before its state.
        const int64_t moved = j < times.size() ? times[j] - lead : session.lastMs + 1;
        const auto event = std::find_if(logged.events.begin(), logged.events.end(), [&](size_t e) {
            return session.lineTimes[e] >= seen && session.lineTimes[e] < moved && e > i;
        });
        if (moved > at && event != logged.events.end())
            checksBefore[*event].push_back(retimed(session.logLines[i], session.lineTimes[*event]));
        else if (j < times.size())
            inserts.push_back({moved, 2 * j, retimed(session.logLines[i], moved)});
        else
            inserts.push_back({session.lastMs, 2 * times.size(), session.logLines[i]});
    }
    for (size_t j = 0; j < times.size(); ++j) {
        // The threshold and state are worked out again by the replay; these are fillers.
        const std::string sample =
                format(OXA_LINE_GPU_SAMPLE, int(utilizationAt(session.gpu, times[j])), 0, "LOW");
        inserts.push_back({times[j], 2 * j + 1,
                           serviceLine(times[j], session.servicePid, session.samplingTid, sample)});
    }
    std::stable_sort(inserts.begin(), inserts.end(), [](const Insert& a, const Insert& b) {
        return a.timeMs != b.timeMs ? a.timeMs < b.timeMs : a.order < b.order;
    });
    std::vector<std::string> out;
    out.reserve(session.logLines.size() + inserts.size());
    size_t next = 0;
    for (size_t i = 0; i < session.logLines.size(); ++i) {
        if (!kept[i]) continue;
        // What the cycles add falls after every line of the log of its own millisecond.
        for (; next < inserts.size() && inserts[next].timeMs < session.lineTimes[i]; ++next)
            out.push_back(std::move(inserts[next].text));
        const auto checks = checksBefore.find(i);
        if (checks != checksBefore.end())
            out.insert(out.end(), checks->second.begin(), checks->second.end());
        out.push_back(session.logLines[i]);
    }
    for (; next < inserts.size(); ++next) out.push_back(std::move(inserts[next].text));
    return out;
}

std::vector<std::string> withOverrides(const std::vector<std::string>& lines, int year,
                                       const std::map<std::string, int32_t>& overrides) {
    if (overrides.empty()) return lines;
    auto overrideLines = [&](const oxa_replay::LogcatLine& at, std::vector<std::string>* out) {
        for (const auto& entry : overrides) {
            out->push_back(
                    serviceLine(at.timeMs, at.pid, at.tid,
                                format(OXA_LINE_OVERRIDE_SET, entry.first.c_str(),
                                       entry.second == android::kModeGame ? "game" : "non-game")));
        }
    };
    std::vector<std::string> out;
    out.reserve(lines.size() + overrides.size());
    oxa_replay::YearTracker years(year);
    bool seenService = false;
    for (const std::string& line : lines) {
        oxa_replay::LogcatLine log;
        const int month = oxa_replay::monthOf(line);
        const bool parsed =
                oxa_replay::parseThreadtime(line, years.yearFor(month > 0 ? month : 1), &log) &&
                log.tag == OXA_LOG_TAG;
        const bool start = parsed && oxa_replay::parseServiceText(log.text).kind ==
                                             oxa_replay::LineKind::ServiceStart;
        // A log that begins after its service started: the file was read before it.
        if (parsed && !start && !seenService) overrideLines(log, &out);
        seenService = seenService || parsed;
        out.push_back(line);
        if (start) overrideLines(log, &out);
    }
    return out;
}

}  // namespace oxa_tune
