/*
 * Turns a finished replay into a JSON trace for a trace viewer. traceJson collects events from the
 * replay's marks, reports and rule lanes, and from kernel markers if given, into one Events list,
 * which sorts them by time and renders the document; writeTrace puts that into a file. Each source
 * of times is first moved to the clock the trace is to use, so that all tracks line up. Slices are
 * begin and end pairs on a track, and each add function closes what is still open when its input
 * ends. Strings taken from input pass through jsonString, which keeps the output valid JSON.
 */
#include "TraceWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>

#include <android-base/file.h>
#include <android-base/unique_fd.h>

#include "AppInfo.h"

namespace oxa_replay {

namespace {

// The replay's own process: beyond any pid a kernel gives, so that merged markers of the
// service (whose pid the log shows) never share its tracks.
constexpr int64_t kReplayPid = 1000000000;
// Track numbers within the replay's process, not real threads. Each needs a number of its own,
// since slices on one track are paired by nesting.
constexpr int64_t kForegroundTid = 1;
constexpr int64_t kInputsTid = 2;
// HWC and EGL: a slice per state, named by it, as a number means nothing in the viewer.
constexpr int64_t kHwcTid = 3;
constexpr int64_t kEglTid = 4;
// The rule lanes count up from here, so a fixed track added above must stay below it.
constexpr int64_t kFirstLaneTid = 10;

// The JSON is rendered when the event is added; the time is kept beside it only for sorting.
struct Event {
    int64_t tsUs;
    std::string json;
};

class Events {
public:
    // `extra` is ready-made JSON, members without a leading comma, and goes in as it is. `ph` is
    // not escaped either. A begin without extras reads
    // {"name":"game","ph":"B","ts":5,"pid":1,"tid":10}.
    void add(int64_t tsUs, const char* ph, const std::string& name, int64_t pid, int64_t tid,
             const std::string& extra = "") {
        std::string json = "{\"name\":" + jsonString(name) + ",\"ph\":\"" + ph +
                           "\",\"ts\":" + std::to_string(tsUs) + ",\"pid\":" + std::to_string(pid) +
                           ",\"tid\":" + std::to_string(tid);
        if (!extra.empty()) json += "," + extra;
        json += "}";
        mEvents.push_back(Event{tsUs, std::move(json)});
    }
    void counter(int64_t tsUs, const std::string& name, int64_t pid, int64_t tid,
                 const std::string& series, int64_t value) {
        add(tsUs, "C", name, pid, tid,
            "\"args\":{" + jsonString(series) + ":" + std::to_string(value) + "}");
    }
    // The scope "t" ties the instant to its own track instead of the whole process.
    void instant(int64_t tsUs, const std::string& name, int64_t tid, const std::string& args) {
        add(tsUs, "i", name, kReplayPid, tid, "\"s\":\"t\",\"args\":{" + args + "}");
    }
    // Metadata first, then every event in time order (equal times keep the order of adding,
    // so an end stays before a begin at the same time).
    std::string text(const std::vector<std::string>& metadata, const std::string& otherData) {
        std::stable_sort(mEvents.begin(), mEvents.end(),
                         [](const Event& a, const Event& b) { return a.tsUs < b.tsUs; });
        std::string out = "{\"traceEvents\":[\n";
        // The separator goes before each entry but the first, so no comma trails, whichever of the
        // two lists is empty.
        bool first = true;
        auto put = [&](const std::string& json) {
            out += first ? "" : ",\n";
            out += json;
            first = false;
        };
        for (const std::string& m : metadata) put(m);
        for (const Event& e : mEvents) put(e.json);
        out += "\n],\"displayTimeUnit\":\"ms\",\"otherData\":" + otherData + "}\n";
        return out;
    }

private:
    std::vector<Event> mEvents;
};

// For string values only. Numbers and booleans are joined on by the callers, unquoted.
std::string arg(const std::string& key, const std::string& value) {
    return jsonString(key) + ":" + jsonString(value);
}

// An "M" event labels a track or process: `what` says which of the two, and the label itself goes
// into args.
std::string metadata(const char* what, int64_t pid, int64_t tid, const std::string& name) {
    return "{\"name\":\"" + std::string(what) +
           "\",\"ph\":\"M\",\"ts\":0,\"pid\":" + std::to_string(pid) +
           ",\"tid\":" + std::to_string(tid) + ",\"args\":{" + arg("name", name) + "}}";
}

int64_t nowUs(clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The log's clock is the device's local time, which the replay reads as if it were UTC; the
// trace wants the wall clock itself, so the local time is read back in this machine's zone.
int64_t logToWallClockUs(int64_t logMs) {
    // Cut into seconds for the calendar functions; the milliseconds are added back at the end. A
    // log time of 12:00:00.250 on a machine two hours ahead of UTC comes out as 10:00:00.250 UTC,
    // in microseconds.
    const time_t seconds = time_t(logMs / 1000);
    struct tm fields;
    gmtime_r(&seconds, &fields);
    // gmtime_r has set this to 0, "no summer time". With -1 mktime decides by the date; otherwise
    // times in summer would be off by the summer-time shift.
    fields.tm_isdst = -1;
    const time_t wall = mktime(&fields);
    return (int64_t(wall) * 1000 + logMs % 1000) * 1000;
}

// What to add to a wall-clock time to have it in `clock`.
int64_t fromWallClockUs(TraceClock clock) {
    // The offset is the difference of two clocks read now. With 100 s since boot and a wall clock
    // at 1000 s it is -900 s, and a wall time of 950 s becomes 50 s. It thus fits times of this
    // machine's present boot.
    switch (clock) {
        case TraceClock::Boottime: return nowUs(CLOCK_BOOTTIME) - nowUs(CLOCK_REALTIME);
        case TraceClock::Monotonic: return nowUs(CLOCK_MONOTONIC) - nowUs(CLOCK_REALTIME);
        case TraceClock::Realtime: break;
    }
    return 0;
}

// addInputs calls this for the two named kinds only; the empty text just completes the switch.
std::string settingName(const InputMark& mark) {
    switch (mark.kind) {
        case InputMark::Setting: return mark.text;
        case InputMark::Skipped: return "skipped " + mark.text;
        default: return "";
    }
}

void addForeground(Events& events, const Replay& replay, int64_t shift, int64_t endUs) {
    bool open = false;
    for (const InputMark& mark : replay.marks()) {
        if (mark.kind != InputMark::Foreground) continue;
        const int64_t ts = logToWallClockUs(mark.timeMs) + shift;
        // The end is added before the next begin at the same time. The stable sort keeps that
        // order, so the slices follow each other instead of nesting.
        if (open) events.add(ts, "E", "", kReplayPid, kForegroundTid);
        // An empty text means no package is known from here on: the old slice ends and none
        // starts.
        open = !mark.text.empty();
        if (open) events.add(ts, "B", mark.text, kReplayPid, kForegroundTid);
    }
    // The last package has no mark that ends it, so its slice runs to the end of the log.
    if (open) events.add(endUs, "E", "", kReplayPid, kForegroundTid);
}

// A slice per reported state of one source, named by the state; none while it is unreported.
class StateTrack {
public:
    StateTrack(Events& events, int64_t tid) : mEvents(events), mTid(tid) {}
    void state(int64_t ts, int64_t value) {
        // Closing comes first even if the same state is reported again, so each report gets a
        // slice of its own and at most one is open.
        close(ts);
        if (value == android::UNINITIALIZED) return;
        android::AppInfoNameBuffer spare;
        mEvents.add(ts, "B", android::appInfoStateName(uint32_t(value), &spare), kReplayPid, mTid);
        mOpen = true;
    }
    // Does nothing when no slice is open, so it can be called at any time, as addInputs does at
    // the end for both tracks.
    void close(int64_t ts) {
        if (mOpen) mEvents.add(ts, "E", "", kReplayPid, mTid);
        mOpen = false;
    }

private:
    Events& mEvents;
    const int64_t mTid;
    bool mOpen = false;
};

void addInputs(Events& events, const Replay& replay, int64_t shift, int64_t endUs) {
    // The threshold is written only when it differs from the last one: samples with 40, 40 and 50
    // give two counter events. -1 stands for none written yet.
    int64_t lastLimit = -1;
    StateTrack hwc(events, kHwcTid), egl(events, kEglTid);
    for (const InputMark& mark : replay.marks()) {
        const int64_t ts = logToWallClockUs(mark.timeMs) + shift;
        switch (mark.kind) {
            case InputMark::Gpu:
                events.counter(ts, "GPU utilization", kReplayPid, kInputsTid, "util", mark.value);
                if (int64_t(mark.threshold) != lastLimit) {
                    events.counter(ts, "threshold", kReplayPid, kInputsTid, "threshold",
                                   mark.threshold);
                    lastLimit = mark.threshold;
                }
                break;
            case InputMark::Audio:
                events.counter(ts, "audio tracks", kReplayPid, kInputsTid, "tracks", mark.value);
                break;
            case InputMark::Hwc: hwc.state(ts, mark.value); break;
            case InputMark::Egl: egl.state(ts, mark.value); break;
            case InputMark::Setting:
                events.instant(
                        ts, settingName(mark), kInputsTid,
                        arg("setting", mark.text) + ",\"line\":" + std::to_string(mark.line));
                break;
            case InputMark::Skipped:
                events.instant(ts, settingName(mark), kInputsTid, arg("caller", mark.text));
                break;
            // Foreground marks come through here too and are left to addForeground.
            default: break;
        }
    }
    hwc.close(endUs);
    egl.close(endUs);
    // Added after all the marks although their times lie among them; Events::text sorts the whole
    // list.
    for (const Cause& report : replay.reports()) {
        events.instant(logToWallClockUs(report.timeMs) + shift, "report", kInputsTid,
                       arg("report", report.what) + ",\"line\":" + std::to_string(report.line));
    }
}

// A slice per time in game, as the lane showed it, and an instant per node command.
void addLane(Events& events, const RuleLane& lane, int64_t tid, int64_t shift, int64_t endUs) {
    bool inGame = false;
    for (const VerdictChange& change : lane.changes()) {
        const int64_t ts = logToWallClockUs(change.cause.timeMs) + shift;
        // Any change ends the running slice, even one from game to game. The next slice then
        // carries its own reason and cause, and the ended one names what ended it.
        if (inGame) {
            events.add(ts, "E", "", kReplayPid, tid,
                       "\"args\":{" + arg("ended by", change.cause.what) + "}");
        }
        // Every verdict other than kModeGame counts as not in game and shows as a gap.
        inGame = change.verdict == android::kModeGame;
        if (inGame) {
            events.add(ts, "B", "game", kReplayPid, tid,
                       "\"args\":{" + arg("reason", change.reason) + "," +
                               arg("cause", change.cause.what) +
                               ",\"line\":" + std::to_string(change.cause.line) + "}");
        }
    }
    if (inGame) events.add(endUs, "E", "", kReplayPid, tid);
    // These may fall inside a slice of the same track. Being instants, they do not disturb its
    // nesting.
    for (const NodeCommand& command : lane.commands()) {
        events.instant(logToWallClockUs(command.cause.timeMs) + shift, "node: " + command.command,
                       tid,
                       arg("command", command.command) + "," + arg("cause", command.cause.what) +
                               ",\"received\":" + (command.received ? "true" : "false"));
    }
}

// The markers as they were marked. An end with no begin open on its thread (the capture began
// inside the slice) is left out; a slice still open at the end is closed with the last marker.
void addMarkers(Events& events, const std::vector<TraceMarker>& markers, int64_t shift,
                int32_t servicePid, std::vector<std::string>* metadataOut) {
    std::map<std::pair<int32_t, int32_t>, std::string> threads;
    // How many slices are open on each thread. Keyed by process and thread together, as the events
    // are.
    std::map<std::pair<int32_t, int32_t>, int> open;
    int64_t lastUs = 0;
    for (const TraceMarker& m : markers) {
        const int64_t ts = m.timeUs + shift;
        lastUs = std::max(lastUs, ts);
        const std::pair<int32_t, int32_t> thread(m.pid, m.tid);
        // Overwritten by each marker, so a thread renamed during the capture gets its last name.
        threads[thread] = m.task;
        switch (m.kind) {
            case TraceMarker::Begin:
                events.add(ts, "B", m.name, m.pid, m.tid);
                ++open[thread];
                break;
            case TraceMarker::End:
                // The lookup may create an entry of 0, which adds nothing in the closing loop
                // below.
                if (open[thread] == 0) break;
                events.add(ts, "E", "", m.pid, m.tid);
                --open[thread];
                break;
            case TraceMarker::Counter:
                events.counter(ts, m.name, m.pid, m.tid, "value", m.value);
                break;
            case TraceMarker::AsyncBegin:
            case TraceMarker::AsyncEnd:
                // Asynchronous slices are matched by category and id, not by nesting on a thread.
                // They may end on another thread, so `open` does not count them.
                events.add(ts, m.kind == TraceMarker::AsyncBegin ? "b" : "e", m.name, m.pid, m.tid,
                           "\"cat\":\"marker\",\"id\":" + std::to_string(m.value));
                break;
        }
    }
    // One end for each begin still open, so nested slices all close. `lastUs` is the greatest time
    // seen, not that of the last element, so an end never lies before its begin.
    for (const auto& [thread, count] : open) {
        for (int i = 0; i < count; ++i) events.add(lastUs, "E", "", thread.first, thread.second);
    }
    // Each marking process named too: the service's host as such, another by its main thread.
    std::map<int32_t, std::string> processes;
    for (const auto& [thread, task] : threads) {
        metadataOut->push_back(
                metadata("thread_name", thread.first, thread.second, task + " (marked)"));
        // The first thread in map order names the process until its main thread, whose id equals
        // the pid, replaces that. With only threads 61 and 72 of process 50 marked, 61 gives the
        // name.
        if (processes.count(thread.first) == 0 || thread.first == thread.second) {
            processes[thread.first] = task;
        }
    }
    for (const auto& [pid, task] : processes) {
        const std::string name = pid == servicePid ? "OrvexaService host" : task;
        metadataOut->push_back(metadata("process_name", pid, 0,
                                        name + " (pid " + std::to_string(pid) + ", marked)"));
    }
}

}  // namespace

bool parseTraceClock(const std::string& name, TraceClock* clock) {
    // Compares with traceClockName, so the accepted words and the written ones cannot drift apart.
    // `*clock` is left alone when nothing matches.
    for (TraceClock c : {TraceClock::Realtime, TraceClock::Boottime, TraceClock::Monotonic}) {
        if (name == traceClockName(c)) {
            *clock = c;
            return true;
        }
    }
    return false;
}

const char* traceClockName(TraceClock clock) {
    switch (clock) {
        case TraceClock::Boottime: return "boottime";
        case TraceClock::Monotonic: return "monotonic";
        case TraceClock::Realtime: break;
    }
    return "realtime";
}

std::string traceJson(const TraceInput& input) {
    // The replay must be set, as it is used unchecked; the markers may be null.
    const Replay& replay = *input.replay;
    const int64_t toTrace = fromWallClockUs(input.clock);
    // The replay's last time, on the trace's clock. Slices still open in the replay's own tracks
    // end here.
    const int64_t endUs = logToWallClockUs(replay.lastMs()) + toTrace;
    Events events;
    std::vector<std::string> meta = {
            metadata("process_name", kReplayPid, 0,
                     "replay of " + input.source +
                             (replay.servicePid() != 0
                                      ? " (service pid " + std::to_string(replay.servicePid()) + ")"
                                      : "")),
            metadata("thread_name", kReplayPid, kForegroundTid, "foreground package"),
            metadata("thread_name", kReplayPid, kInputsTid, "reports, settings, samples"),
            metadata("thread_name", kReplayPid, kHwcTid, "HWC"),
            metadata("thread_name", kReplayPid, kEglTid, "EGL"),
    };
    addForeground(events, replay, toTrace, endUs);
    addInputs(events, replay, toTrace, endUs);
    // Lanes are numbered 10, 11 and so on in the replay's order; the label and the events of a
    // lane must use the same number.
    int64_t tid = kFirstLaneTid;
    for (const auto& lane : replay.lanes()) {
        meta.push_back(metadata("thread_name", kReplayPid, tid, lane->name()));
        addLane(events, *lane, tid, toTrace, endUs);
        ++tid;
    }
    if (input.markers != nullptr) {
        // Goes from the markers' clock to the wall clock and on to the trace's. With markers at
        // boot time (offset -900 s) and a trace in real time (0), the shift is +900 s, and a
        // marker at 50 s lands at 950 s.
        addMarkers(events, *input.markers, toTrace - fromWallClockUs(input.markersClock),
                   replay.servicePid(), &meta);
    }
    std::string other =
            "{" + arg("clock", traceClockName(input.clock)) + "," + arg("source", input.source);
    if (input.markers != nullptr)
        other += "," + arg("markersClock", traceClockName(input.markersClock));
    other += "}";
    return events.text(meta, other);
}

bool writeTrace(const std::string& path, const TraceInput& input) {
    // Built before the file is opened, as O_TRUNC empties an existing one.
    const std::string text = traceJson(input);
    android::base::unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // On a write that fails midway the file stays behind with what was written. The descriptor is
    // closed by unique_fd on either path.
    if (!fd.ok() || !android::base::WriteFully(fd.get(), text.data(), text.size())) {
        (void)fprintf(stderr, "oxa-replay: cannot write the trace to %s: %s\n", path.c_str(),
                      strerror(errno));
        return false;
    }
    return true;
}

// Quotes the text, outer quotes included. Any bytes are accepted, NUL too, since the length comes
// from the string; the result is valid UTF-8 whatever comes in.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            (void)snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            // A whole UTF-8 sequence is copied; anything else is replaced.
            const size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
            // Bytes 0x80 to 0xc1 have length 0, as they cannot start a sequence, and from 0xf5 on
            // the code point would exceed U+10FFFF. The length check comes before the loop reads
            // ahead, so a sequence cut off at the end is not read past it.
            bool whole = length != 0 && c < 0xf5 && i + length <= n;
            for (size_t k = 1; whole && k < length; ++k) whole = (s[i + k] & 0xc0) == 0x80;
            if (whole && length == 3) {
                const unsigned char d = s[i + 1];
                whole = !(c == 0xe0 && d < 0xa0) &&
                        !(c == 0xed && d >= 0xa0);  // overlong, surrogate
            }
            if (whole && length == 4) {
                const unsigned char d = s[i + 1];
                // 0xf0 followed by less than 0x90 encodes a value below U+10000, which is
                // overlong; 0xf4 followed by 0x90 or more lies beyond U+10FFFF.
                whole = !(c == 0xf0 && d < 0x90) && !(c == 0xf4 && d >= 0x90);
            }
            if (whole) {
                out.append(text, i, length);
                i += length;
            } else {
                // U+FFFD in UTF-8. Only one byte is passed, so the next is judged afresh: 0xc3
                // followed by "A" gives the replacement and then the "A".
                out += "\xef\xbf\xbd";
                ++i;
            }
        }
    }
    return out + "\"";
}

}  // namespace oxa_replay
