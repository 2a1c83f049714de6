// One line of logcat's threadtime format, as the platform's logcat and orvexa-host print it:
//   "MM-DD HH:MM:SS.mmm  PID  TID P TAG: text"
// with pid and tid right-aligned in five columns (wider numbers push the columns along), the
// priority letter V/D/I/W/E/F, and the tag, which some logcat versions pad with spaces.
// Accepted as well: a leading year ("YYYY-MM-DD ...") and a fraction of six digits.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>

namespace oxa_replay {

struct LogcatLine {
    int64_t timeMs = 0;  // the log's own clock, read as UTC milliseconds since the epoch
    int32_t pid = 0;
    int32_t tid = 0;
    char priority = '?';
    std::string tag;  // empty for a line logged without one
    std::string text;
};

// Reads one line (without its line end). A year is taken from the line, else `year`.
// False when the line is not in the threadtime form; `out` is then unspecified.
bool parseThreadtime(const std::string& line, int year, LogcatLine* out);

// "MM-DD HH:MM:SS.mmm" of a time that parseThreadtime gave.
std::string clockText(int64_t timeMs);

// The line that parseThreadtime reads back as these: the time as clockText gives it, pid and
// tid right-aligned in five columns, the priority letter, the tag and the text, as the log
// writes a line of its own (the log itself stamps only its own process, thread and time).
std::string threadtimeLine(int64_t timeMs, int32_t pid, int32_t tid, char priority,
                           const std::string& tag, const std::string& text);

// Keeps the times of a log going forward across the end of a year, which its lines do not
// carry: a month that goes back by more than half a year starts the next year.
class YearTracker {
public:
    explicit YearTracker(int year) : mYear(year) {}
    // The year to read a line with, given its month (1 to 12).
    int yearFor(int month);

private:
    int mYear;
    int mLastMonth = 0;
};

// The month of a threadtime line without a year, or 0.
int monthOf(const std::string& line);

// How far past the moment a log was written its last line may lie and still count as
// written by then: the log's clock and the clock that stamped the file may be of different
// machines and zones, and a file's modification time trails the clock by up to a tick.
constexpr int64_t kLogClockSkewMs = 2 * 24 * 3600 * 1000LL;

// `when` read as a log's lines are: this machine's local time, taken as UTC.
int64_t logClockMs(const struct timespec& when);
// The log's clock now.
int64_t logClockNowMs();

// The latest year in which the yearless threadtime `line` lies at or before `writtenMs` (the
// log's clock, give or take the skew above); 0 when the line has no yearless time.
int latestYearOf(const std::string& line, int64_t writtenMs);

// The year of a log's first line where its lines carry none: the latest that puts its last
// line at or before the moment it was written, counted back over every new year that the log
// crosses (as YearTracker reads them). Fed every line in order.
class LogYear {
public:
    void add(const std::string& line);
    // 0 when no line had a yearless time.
    int firstYear(int64_t writtenMs) const;

private:
    YearTracker mCrossings{0};
    int mCrossed = 0;
    std::string mLast;  // the last line with a yearless time
};

}  // namespace oxa_replay
