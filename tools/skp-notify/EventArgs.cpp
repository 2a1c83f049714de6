/*
 * Turns the words of an event into three 32-bit numbers and lists the names those words may use. A
 * line is first split into words, which are then parsed in order as source, state and optional
 * value. Sources and states are tried as names and then as numbers, with parsing and listing
 * drawing on the same name functions and counts.
 */
#include "EventArgs.h"

#include <errno.h>
#include <stdlib.h>
#include <strings.h>

#include <sstream>

#include "AppInfo.h"

namespace skp {

namespace {

using NameOf = const char* (*)(uint32_t, android::AppInfoNameBuffer*);

// Tries the values from 0 up to count - 1, so the first match wins; `out` is written only on a
// match.
bool parseName(const std::string& word, NameOf nameOf, uint32_t count, int32_t* out) {
    android::AppInfoNameBuffer spare;
    for (uint32_t value = 0; value < count; ++value) {
        if (strcasecmp(word.c_str(), nameOf(value, &spare)) == 0) {
            *out = int32_t(value);
            return true;
        }
    }
    return false;
}

std::string joinNames(NameOf nameOf, uint32_t count) {
    android::AppInfoNameBuffer spare;
    std::string names;
    for (uint32_t value = 0; value < count; ++value) {
        if (value > 0) names += ' ';
        names += nameOf(value, &spare);
    }
    return names;
}

}  // namespace

bool parseNumber(const std::string& word, int32_t* out) {
    if (word.empty()) return false;
    const char* text = word.c_str();
    // Decimal unless it says 0x: a leading zero does not make it octal.
    const size_t digits = (word[0] == '-' || word[0] == '+') ? 1 : 0;
    // The empty check above keeps this offset within the word, even for a lone sign.
    const bool hex = word.compare(digits, 2, "0x") == 0 || word.compare(digits, 2, "0X") == 0;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, hex ? 16 : 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    // Covers both signed and unsigned spellings: 0xFFFFFFFE passes as 4294967294 and is stored as
    // -2.
    if (value < INT32_MIN || value > int64_t(UINT32_MAX)) return false;
    *out = int32_t(uint32_t(value));
    return true;
}

bool parseSource(const std::string& word, int32_t* out) {
    // A number need not be below the count of named sources, so values without a name pass too.
    return parseName(word, android::appInfoSourceName, android::kAppInfoSourceCount, out) ||
           parseNumber(word, out);
}

bool parseState(const std::string& word, int32_t* out) {
    return parseName(word, android::appInfoStateName, android::kAppInfoStateCount, out) ||
           parseNumber(word, out);
}

bool parseEvent(const std::vector<std::string>& words, Event* out, std::string* error) {
    if (words.size() < 2 || words.size() > 3) {
        *error = "expected SOURCE STATE [VALUE], got " + std::to_string(words.size()) + " word(s)";
        return false;
    }
    // Filled locally so that a failure at a later word leaves `*out` untouched.
    Event event;
    if (!parseSource(words[0], &event.source)) {
        *error = "unknown source '" + words[0] + "' (a name or a 32-bit number)";
        return false;
    }
    if (!parseState(words[1], &event.state)) {
        *error = "unknown state '" + words[1] + "' (a name or a 32-bit number)";
        return false;
    }
    if (words.size() == 3 && !parseNumber(words[2], &event.value)) {
        *error = "bad value '" + words[2] + "' (a 32-bit number)";
        return false;
    }
    *out = event;
    return true;
}

std::vector<std::string> splitLine(const std::string& line) {
    // Without a '#', find gives npos and substr keeps the whole line; a blank or comment-only line
    // yields no words.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string sourceNames() {
    return joinNames(android::appInfoSourceName, android::kAppInfoSourceCount);
}

std::string stateNames() {
    return joinNames(android::appInfoStateName, android::kAppInfoStateCount);
}

}  // namespace skp
