/*
 * Reads one line of the service's log into a ServiceLine. parseServiceText walks a table of printf
 * formats in order, and the first one that matches the text settles the kind; the rule's reader,
 * where it has one, then turns the captured fields into values and may still refuse them, which
 * leaves the line Unknown. The readers share strict number parsing and lookups that compare a word
 * with the printable names of sources and states. The remaining functions go the other way, from
 * formats and values to text for messages and traces. Nothing is kept between calls except a
 * constant prefix that isStubTrace works out once.
 */
#include "ServiceLine.h"

#include <ctype.h>
#include <stdlib.h>

#include "AppInfo.h"
#include "LineFormat.h"
#include "LogLines.h"

namespace oxa_replay {

namespace {

using android::AppInfoNameBuffer;

// A signed decimal number that fits 32 bits, taken bit for bit as the service printed it
// with %d; the whole of `s` must be the number.
bool readInt(const std::string& s, int64_t* value) {
    // The longest 32-bit number, "-2147483648", has 11 characters. With longer texts refused here,
    // strtoll cannot overflow and errno need not be looked at.
    if (s.empty() || s.size() > 11) return false;
    char* end = nullptr;
    const long long v = strtoll(s.c_str(), &end, 10);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    // strtoll itself would skip leading blanks and take a plus sign; %d prints neither, so " 5"
    // and "+5" are refused by their first character.
    if (!(isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) return false;
    *value = v;
    return true;
}

// Undoes the printing of an unsigned value with %d: "-1" goes through int32_t and comes back as
// 4294967295. The text "4294967295" itself is refused, as readInt stops at INT32_MAX.
bool readU32(const std::string& s, uint32_t* value) {
    int64_t v;
    if (!readInt(s, &v)) return false;
    *value = uint32_t(int32_t(v));
    return true;
}

int32_t sourceByName(const std::string& name) {
    for (uint32_t s = 0; s < android::kAppInfoSourceCount; ++s) {
        AppInfoNameBuffer spare;
        if (name == android::appInfoSourceName(s, &spare)) return int32_t(s);
    }
    return -1;
}

// A source or state printed by name, or as a number (a value without a name is a number in
// either mode). Sets *byName for a name, *namedNumber for a number that has a name.
bool readValue(const std::string& word, bool source, uint32_t* value, bool* byName,
               bool* namedNumber) {
    // The name is tried first; only a word that is no name, for which the lookup gives -1, goes on
    // to be read as a number.
    const int32_t named = source ? sourceByName(word) : stateByName(word);
    if (named >= 0) {
        *value = uint32_t(named);
        *byName = true;
        return true;
    }
    if (!readU32(word, value)) return false;
    *namedNumber = *value < (source ? android::kAppInfoSourceCount : android::kAppInfoStateCount);
    return true;
}

bool parseEvent(const std::vector<std::string>& f, ServiceLine* line) {
    int64_t pid;
    // Inside this function these flags hide the lookup functions of the same names. The lookups
    // still happen, as readValue makes them outside this scope.
    bool sourceByName = false, stateByName = false, sourceNumber = false, stateNumber = false;
    if (!readValue(f[0], true, &line->source, &sourceByName, &sourceNumber) ||
        !readValue(f[1], false, &line->state, &stateByName, &stateNumber) || !readInt(f[2], &pid)) {
        return false;
    }
    line->pid = int32_t(pid);
    // One name is enough for `named`, while `numbered` needs two numbers that both have names, so
    // the two are never true together. A named source with a state number beyond the known ones is
    // named; two numbers beyond them are neither.
    line->named = sourceByName || stateByName;
    line->numbered = sourceNumber && stateNumber;
    return true;
}

// Two numbers: a setting's old and new value.
bool parseChange(const std::vector<std::string>& f, ServiceLine* line) {
    return readU32(f[0], &line->from) && readU32(f[1], &line->to);
}

bool parseGpuSample(const std::vector<std::string>& f, ServiceLine* line) {
    if (f[2] != "HIGH" && f[2] != "LOW") return false;
    // Only the two words checked above get here, although stateByName knows other states too, such
    // as CONSTRUCT.
    line->state = uint32_t(stateByName(f[2]));
    return readU32(f[0], &line->from) && readU32(f[1], &line->to);
}

bool parseSwitch(const std::vector<std::string>& f, int32_t target, ServiceLine* line) {
    int64_t v;
    if (f[0] != "enabled" && f[0] != "disabled") return false;
    line->on = f[0] == "enabled";
    // The word and the number must agree: "enabled" with 0 or "disabled" with 1 is refused. Any
    // number other than 0 counts as on.
    if (!readInt(f[1], &v) || (v != 0) != line->on) return false;
    line->value = target;
    return true;
}

bool parseCaller(const std::vector<std::string>& f, ServiceLine* line) {
    int64_t pid;
    if (!readInt(f[1], &pid)) return false;
    line->name = f[0];
    line->pid = int32_t(pid);
    return true;
}

// How one line of the service reads: its format, its kind, and what its fields say (null: the
// kind alone).
// An override's package and word; a package name holds no space, so " is " ends the name.
bool parseOverride(const std::vector<std::string>& f, ServiceLine* line) {
    line->name = f[0];
    // Name and value are stored before the word is checked. When the check then fails, the kind
    // stays Unknown while these fields are already filled, so a caller must look at the kind
    // first.
    line->value = f[1] == "game" ? 1 : 0;
    return f[1] == "game" || f[1] == "non-game";
}

// Ties a format to its meaning. A reader indexes `fields` without asking for their number, so the
// format must capture at least as many as its reader uses.
struct LineRule {
    const char* format;
    LineKind kind;
    bool (*read)(const std::vector<std::string>& fields, ServiceLine* line);
};

// Searched from the top, and the first matching format is final. The order therefore matters
// wherever two formats could match the same text: the narrower one has to come first.
const LineRule kRules[] = {
        {OXA_LINE_EVENT, LineKind::Event, parseEvent},
        {OXA_LINE_CALLER, LineKind::Caller, parseCaller},
        {OXA_LINE_SKIP, LineKind::Skip,
         [](const std::vector<std::string>& f, ServiceLine* line) {
             line->name = f[0];
             return true;
         }},
        {OXA_LINE_INVALID_PID, LineKind::CallerError, nullptr},
        // The caller's name comes from /proc; a failure to read another file is no caller's.
        {OXA_LINE_CALLER_OPEN_FAILED, LineKind::CallerError,
         [](const std::vector<std::string>& f, ServiceLine*) {
             // Tests for the prefix alone. Any other path makes the whole line Unknown, since no
             // later rule is tried after a reader's refusal.
             return f[0].compare(0, 6, "/proc/") == 0;
         }},
        {OXA_LINE_CALLER_READ_FAILED, LineKind::CallerError,
         [](const std::vector<std::string>& f, ServiceLine*) {
             return f[0].compare(0, 6, "/proc/") == 0;
         }},
        {OXA_LINE_FOREGROUND_CHANGED, LineKind::Foreground,
         [](const std::vector<std::string>& f, ServiceLine* line) {
             line->name = f[0] + " to " + f[1];
             return true;
         }},
        {OXA_LINE_AUDIO_IRREGULAR, LineKind::AudioIrregular, nullptr},
        {OXA_LINE_APP_RESUMED, LineKind::AppResumed, nullptr},
        {OXA_LINE_GPU_SAMPLE, LineKind::GpuSample, parseGpuSample},
        {OXA_LINE_GPU_QUERY_FAILED, LineKind::GpuQueryFailed,
         [](const std::vector<std::string>& f, ServiceLine*) {
             int64_t err;
             // The error code has to be a number for the line to count, but its value is not kept.
             return readInt(f[0], &err);
         }},
        {OXA_LINE_CLASSIFIER_CHANGED, LineKind::Classifier, parseChange},
        {OXA_LINE_THRESHOLD_CHANGED, LineKind::Threshold, parseChange},
        {OXA_LINE_INTERVAL_CHANGED, LineKind::Interval, parseChange},
        {OXA_LINE_TUNEX_SWITCH, LineKind::NotifySwitch,
         [](const std::vector<std::string>& f, ServiceLine* line) {
             return parseSwitch(f, 0, line);
         }},
        {OXA_LINE_KEL_SWITCH, LineKind::NotifySwitch,
         [](const std::vector<std::string>& f, ServiceLine* line) {
             return parseSwitch(f, 1, line);
         }},
        {OXA_LINE_FORCED, LineKind::Forced,
         [](const std::vector<std::string>& f, ServiceLine* line) {
             line->value = f[0] == "GAME" ? 1 : 0;
             return f[0] == "GAME" || f[0] == "NON-GAME";
         }},
        {OXA_LINE_FORCED_CANCELLED, LineKind::Forced,
         [](const std::vector<std::string>&, ServiceLine* line) {
             line->value = -1;
             return true;
         }},
        {OXA_LINE_OVERRIDE_SET, LineKind::Override, parseOverride},
        {OXA_LINE_OVERRIDE_CLEARED, LineKind::Override,
         [](const std::vector<std::string>& f, ServiceLine* line) {
             line->name = f[0];
             line->value = -1;
             return true;
         }},
        {OXA_LINE_OVERRIDES_DAMAGED, LineKind::Noted, nullptr},
        {OXA_LINE_OVERRIDES_DAMAGED_KEPT, LineKind::Noted, nullptr},
        {OXA_LINE_ENABLED, LineKind::Enabled, nullptr},
        {OXA_LINE_DISABLED, LineKind::Disabled, nullptr},
        {OXA_LINE_SERVICE_START, LineKind::ServiceStart, nullptr},
        {OXA_LINE_NODE_OPEN_FAILED, LineKind::NodeWriteFailed, nullptr},
        {OXA_LINE_NODE_WRITE_FAILED, LineKind::NodeWriteFailed, nullptr},
        {OXA_LINE_SAMPLER_TID, LineKind::Noted, nullptr},
        {OXA_LINE_SAMPLER_STARTING, LineKind::Noted, nullptr},
        {OXA_LINE_DUMP_TRACE, LineKind::Noted, nullptr},
        {OXA_LINE_SAMPLER_EXIT, LineKind::Noted, nullptr},
};

}  // namespace

ServiceLine parseServiceText(const std::string& text) {
    std::vector<std::string> fields;
    for (const LineRule& rule : kRules) {
        if (!matchFormat(rule.format, text, &fields)) continue;
        ServiceLine line;
        // A refusal by the reader also ends the search: the line returned has its default kind,
        // Unknown, but may hold fields the reader had set by then.
        if (rule.read == nullptr || rule.read(fields, &line)) line.kind = rule.kind;
        return line;
    }
    return ServiceLine();
}

bool isStubTrace(const std::string& text) {
    // Worked out on the first call and kept. The prefix ends before the format's first '%'; for a
    // format without one, find gives npos and substr takes the whole text.
    static const std::string kLead = [] {
        const std::string format = OXA_LINE_STUB_FOREGROUND;
        return format.substr(0, format.find('%'));
    }();
    return text.compare(0, kLead.size(), kLead) == 0;
}

std::string lineShape(const char* format, bool leadOnly) {
    std::string shape;
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c != '%') {
            shape += *c;
            continue;
        }
        shape += "...";
        // Stops right after the first "...", so the text between and after the conversions is
        // dropped.
        if (leadOnly) break;
        while (c[1] != '\0' && !isalpha(static_cast<unsigned char>(c[1]))) ++c;  // flags, width
        // Leaves `c` on the letter, which the loop's own step then passes. For "%08x;" the inner
        // loop skips "08", this line reaches the "x", and copying goes on with ";".
        if (c[1] != '\0') ++c;  // the conversion's letter
    }
    return shape;
}

// Compares with the name of each state in turn. The -1 is also what tells readValue to try the
// word as a number.
int32_t stateByName(const std::string& name) {
    for (uint32_t s = 0; s < android::kAppInfoStateCount; ++s) {
        AppInfoNameBuffer spare;
        if (name == android::appInfoStateName(s, &spare)) return int32_t(s);
    }
    return -1;
}

std::string eventText(uint32_t source, uint32_t state) {
    // Two buffers, as both names are in use at once while the text is joined.
    AppInfoNameBuffer sourceSpare, stateSpare;
    return std::string(android::appInfoSourceName(source, &sourceSpare)) + " " +
           android::appInfoStateName(state, &stateSpare);
}

}  // namespace oxa_replay
