// Reads a log line back by the printf format that wrote it, so that replay and the service
// share each line's text (service/LogLines.h) instead of spelling it twice.
#pragma once

#include <string>
#include <vector>

namespace oxa_replay {

// True when `text` is what `format` prints for some values; `fields` then holds the text of
// each conversion (%d, %s, %.2f, ...) in order. The format's literal parts must match in
// order, and each field takes as much of the text as the rest of the format leaves it, so
// that a name holding the next part's text (a caller's name with parentheses) still leaves
// that part to its last occurrence.
bool matchFormat(const char* format, const std::string& text, std::vector<std::string>* fields);

}  // namespace oxa_replay
