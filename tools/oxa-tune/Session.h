// A labelled session: a folder with the service's log (logcat threadtime, debug mode from the
// start), the labels of its wall-clock time (game or non-game) and, where the device's GPU
// load was known as a trace, that trace. See docs/tuning.md for the formats.
//
// Loading checks the inputs whole and stops at the first fault with a message that names the
// file and the line, so a sweep never runs on half a session.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace oxa_tune {

struct Label {
    int64_t fromMs = 0;
    int64_t toMs = 0;
    bool game = false;
    std::string package;  // may be empty
    size_t line = 0;
};

// The utilization `util` holds from `timeMs` on, until the next step.
struct GpuStep {
    int64_t timeMs = 0;
    uint32_t util = 0;
};

struct Session {
    std::string name;                   // the folder as given
    std::vector<std::string> logLines;  // service.log, without line ends
    std::vector<int64_t> lineTimes;     // per log line, the time of the last line read so far
    std::vector<Label> labels;          // sorted by time, none overlapping
    std::vector<GpuStep> gpu;           // empty without gpu.txt
    int year = 2000;                    // of the log's first line, for lines without one
    int32_t servicePid = 0;
    int32_t samplingTid = 0;
    int64_t firstSampleMs = -1;
    int64_t firstMs = 0;  // the first line's time
    int64_t lastMs = 0;
    uint32_t loggedIntervalMs = 1000;  // the last interval the log set, or the default

    bool hasGpuTrace() const { return !gpu.empty(); }
};

// Reads the folder `dir`. False with `error` set ("DIR/labels.txt:7: ...") on any fault. A
// `year` of 0: the times without one are of the latest year that puts each file's last time
// at or before the file's last change; else of `year` on, for every file.
bool loadSession(const std::string& dir, int year, Session* session, std::string* error);

// Reads the lines of the labels file `file` (named in messages only). Times without a year
// are of `year` on, going on across a new year as the log's do.
bool parseLabels(const std::vector<std::string>& lines, const std::string& file, int year,
                 std::vector<Label>* labels, std::string* error);
bool parseGpuTrace(const std::vector<std::string>& lines, const std::string& file, int year,
                   std::vector<GpuStep>* gpu, std::string* error);

// "MM-DD HH:MM:SS.mmm", a leading "YYYY-" allowed, read as the log's own clock is.
bool parseClock(const std::string& text, int year, int64_t* ms);

// The log as the service would have logged it sampling every `intervalMs`: its own GPU
// samples replaced by samples of the trace, from the first logged sample on. Without a
// trace, the log as it is.
std::vector<std::string> linesAtInterval(const Session& session, uint32_t intervalMs);

// `lines` of the session's log as the service would have logged them holding `overrides`
// (package to kModeGame or kModeNonGame) in its file: the lines it logs on reading the file
// follow each start of a service, or lead the log where its service started before it. The
// replay then applies them as it applies the override lines of any log.
std::vector<std::string> withOverrides(const std::vector<std::string>& lines, int year,
                                       const std::map<std::string, int32_t>& overrides);

// The utilization the trace gives at `ms` (its first value before it starts).
uint32_t utilizationAt(const std::vector<GpuStep>& gpu, int64_t ms);

}  // namespace oxa_tune
