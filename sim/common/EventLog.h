// The logs in which the simulated device records what it was told: one line per event,
// "<seconds>.<microseconds> <text>", appended with one write each so that lines from several
// threads or processes never mix.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "common/DeviceFiles.h"

namespace oxa_sim {

// The wall-clock time now as "<seconds>.<microseconds>", e.g. "1766421943.123456".
std::string timestampNow();

// `size` bytes as one line of printable ASCII: a backslash, a control character or a byte
// outside ASCII is written as an escape ("\\", "\n", "\r", "\t", "\xNN").
std::string printable(const char* data, size_t size);

// Appends one timestamped line with `text` to `log`, creating it if needed; no link is
// followed on the way (see openDeviceFile). 0 or -errno.
int appendLine(const DeviceFile& log, const std::string& text);

// Appends one timestamped line per text, opening the log once. Returns how many were written;
// each failure is reported on stderr with `who` as its prefix.
size_t appendLines(const DeviceFile& log, const std::vector<std::string>& texts, const char* who);

}  // namespace oxa_sim
