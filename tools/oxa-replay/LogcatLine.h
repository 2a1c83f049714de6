// One line of logcat's threadtime format, as the platform's logcat and orvexa-host print it:
//   "MM-DD HH:MM:SS.mmm  PID  TID P TAG: text"
// with pid and tid right-aligned in five columns (wider numbers push the columns along), the
// priority letter V/D/I/W/E/F, and the tag, which some logcat versions pad with spaces.
// Accepted as well: a leading year ("YYYY-MM-DD ...") and a fraction of six digits.
#pragma once

#include <stdint.h>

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

}  // namespace oxa_replay
