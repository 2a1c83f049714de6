// The logs in which the simulated device records what it was told: one line per event,
// "<seconds>.<microseconds> <text>", appended with one write each so that lines from several
// threads or processes never mix. A log may instead stamp its lines as logcat does,
// "MM-DD HH:MM:SS.mmm <text>" in local time, for a person to diff against a log's times.
#pragma once

#include <stddef.h>
#include <time.h>

#include <string>
#include <vector>

#include "common/DeviceFiles.h"

namespace oxa_sim {

// The wall-clock time now as "<seconds>.<microseconds>", e.g. "1766421943.123456".
std::string timestampNow();

// The wall-clock time now.
struct timespec realtimeNow();

// How a log stamps its lines.
enum class TimeForm {
    kEpochMicros,  // "1766421943.123456"
    kLogcat,       // "12-22 16:45:43.123": local time, milliseconds cut as logcat cuts them
};

// The wall-clock time `at` in `form`.
std::string timestamp(const struct timespec& at, TimeForm form);

// A log and the form of its stamps.
struct TimedLog {
    DeviceFile file;
    TimeForm form;
};

// `size` bytes as one line of printable ASCII: a backslash, a control character or a byte
// outside ASCII is written as an escape ("\\", "\n", "\r", "\t", "\xNN").
std::string printable(const char* data, size_t size);

// Appends one timestamped line with `text` to `log`, creating it if needed; no link is
// followed on the way (see openDeviceFile). 0 or -errno.
int appendLine(const DeviceFile& log, const std::string& text);

// Appends one timestamped line per text to each of `logs`, opening each once: each text is
// stamped once, at its turn, and its line goes to every log in that log's form, so that the
// logs agree line for line on the times. Returns how many lines the first log got; each
// failure is reported on stderr with `who` as its prefix.
size_t appendLines(const std::vector<TimedLog>& logs, const std::vector<std::string>& texts,
                   const char* who);

// The same with every line stamped `at`, the instant its text was taken in, whatever the time
// the logs take to open.
size_t appendLinesAt(const std::vector<TimedLog>& logs, const std::vector<std::string>& texts,
                     const struct timespec& at, const char* who);

}  // namespace oxa_sim
