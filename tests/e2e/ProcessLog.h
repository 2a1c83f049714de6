// The log of another process: its stderr in logcat's threadtime format, parsed into lines.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "TestEnv.h"

namespace oxa_e2e {

using oxa_test::LogLine;

// Every line of `text` that has the threadtime form "MM-DD HH:MM:SS.mmm PID TID P TAG: text";
// other lines (a program's own messages) are left out.
std::vector<LogLine> parseLogcat(const std::string& text);

// How many lines have this priority, tag and exact text.
size_t countLines(const std::vector<LogLine>& lines, int priority, const std::string& tag,
                  const std::string& text);

// The texts of one tag, in order.
std::vector<std::string> textsOf(const std::vector<LogLine>& lines, const std::string& tag);

// What every line of the printf `format` starts with: its text before the first conversion.
inline std::string leadOf(const char* format) { return std::string(format, strcspn(format, "%")); }

}  // namespace oxa_e2e
