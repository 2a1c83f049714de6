/*
 * Turns captured logcat text into LogLine records and filters them by exact comparison, keeping
 * the order of the input.
 */
#include "ProcessLog.h"

#include <regex>
#include <sstream>

namespace oxa_e2e {

namespace {

// The index is the Android priority itself: 'V' is at 2, 'D' at 3, 'E' at 6. The search starts at
// 2 to pass over the two fillers, and an unknown letter gives 0.
int priorityOf(char letter) {
    static const std::string kLetters = "??VDIWEF";
    const size_t index = kLetters.find(letter, 2);
    return index == std::string::npos ? 0 : int(index);
}

}  // namespace

std::vector<LogLine> parseLogcat(const std::string& text) {
    // A tag cannot hold a colon, so the text starts after the first ": " behind it and keeps any
    // later colons, as in "caller: name(12)".
    static const std::regex kLine(
            R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ ([VDIWEF]) ([^:]*): (.*)$)");
    std::vector<LogLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, kLine)) {
            lines.push_back({priorityOf(m[1].str()[0]), m[2].str(), m[3].str()});
        }
    }
    return lines;
}

size_t countLines(const std::vector<LogLine>& lines, int priority, const std::string& tag,
                  const std::string& text) {
    size_t count = 0;
    for (const LogLine& line : lines) {
        if (line.priority == priority && line.tag == tag && line.text == text) ++count;
    }
    return count;
}

std::vector<std::string> textsOf(const std::vector<LogLine>& lines, const std::string& tag) {
    std::vector<std::string> texts;
    for (const LogLine& line : lines) {
        if (line.tag == tag) texts.push_back(line.text);
    }
    return texts;
}

}  // namespace oxa_e2e
