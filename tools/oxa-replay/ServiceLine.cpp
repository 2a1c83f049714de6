#include "ServiceLine.h"

#include <ctype.h>
#include <stdlib.h>

#include "AppInfo.h"

namespace oxa_replay {

namespace {

using android::AppInfoNameBuffer;

bool startsWith(const std::string& s, const char* prefix, std::string* rest = nullptr) {
    const size_t n = std::char_traits<char>::length(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    if (rest != nullptr) *rest = s.substr(n);
    return true;
}

// A signed decimal number that fits 32 bits, taken bit for bit as the service printed it
// with %d; the whole of `s` must be the number.
bool readInt(const std::string& s, int64_t* value) {
    if (s.empty() || s.size() > 11) return false;
    char* end = nullptr;
    const long long v = strtoll(s.c_str(), &end, 10);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    if (!(isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) return false;
    *value = v;
    return true;
}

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

// "A, B, C)" into its three parts.
bool splitEvent(const std::string& rest, std::string parts[3]) {
    if (rest.empty() || rest.back() != ')') return false;
    const std::string inner = rest.substr(0, rest.size() - 1);
    const size_t first = inner.find(", ");
    if (first == std::string::npos) return false;
    const size_t second = inner.find(", ", first + 2);
    if (second == std::string::npos) return false;
    parts[0] = inner.substr(0, first);
    parts[1] = inner.substr(first + 2, second - first - 2);
    parts[2] = inner.substr(second + 2);
    return true;
}

bool parseEvent(const std::string& rest, ServiceLine* line) {
    std::string parts[3];
    int64_t pid;
    bool sourceByName = false, stateByName = false, sourceNumber = false, stateNumber = false;
    if (!splitEvent(rest, parts) ||
        !readValue(parts[0], true, &line->source, &sourceByName, &sourceNumber) ||
        !readValue(parts[1], false, &line->state, &stateByName, &stateNumber) ||
        !readInt(parts[2], &pid)) {
        return false;
    }
    line->pid = int32_t(pid);
    line->named = sourceByName || stateByName;
    line->numbered = sourceNumber && stateNumber;
    line->kind = LineKind::Event;
    return true;
}

// "A to B" with two numbers.
bool parseChange(const std::string& rest, const char* between, ServiceLine* line) {
    const size_t at = rest.find(between);
    return at != std::string::npos && readU32(rest.substr(0, at), &line->from) &&
           readU32(rest.substr(at + std::char_traits<char>::length(between)), &line->to);
}

bool parseGpuSample(const std::string& rest, ServiceLine* line) {
    const size_t comma = rest.find(", threshold=");
    const size_t state = rest.find(", state=");
    if (comma == std::string::npos || state == std::string::npos || state < comma) return false;
    const std::string stateName = rest.substr(state + 8);
    if (stateName != "HIGH" && stateName != "LOW") return false;
    line->state = uint32_t(stateByName(stateName));
    return readU32(rest.substr(0, comma), &line->from) &&
           readU32(rest.substr(comma + 12, state - comma - 12), &line->to);
}

bool parseSwitch(const std::string& rest, int32_t target, ServiceLine* line) {
    std::string value;
    int64_t v;
    if (startsWith(rest, "enabled, val=", &value)) {
        line->on = true;
    } else if (startsWith(rest, "disabled, val=", &value)) {
        line->on = false;
    } else {
        return false;
    }
    if (!readInt(value, &v) || (v != 0) != line->on) return false;
    line->value = target;
    return true;
}

}  // namespace

ServiceLine parseServiceText(const std::string& text) {
    ServiceLine line;
    std::string rest;
    auto is = [&](LineKind kind) {
        line.kind = kind;
        return line;
    };
    if (startsWith(text, "Bn: sendAppInfo(", &rest)) {
        if (!parseEvent(rest, &line)) line.kind = LineKind::Unknown;
        return line;
    }
    if (startsWith(text, "caller: ", &rest)) {
        // The name may hold parentheses itself; the pid is in the last pair.
        const size_t open = rest.rfind('(');
        int64_t pid;
        if (open == std::string::npos || rest.back() != ')' ||
            !readInt(rest.substr(open + 1, rest.size() - open - 2), &pid)) {
            return line;
        }
        line.name = rest.substr(0, open);
        line.pid = int32_t(pid);
        return is(LineKind::Caller);
    }
    if (startsWith(text, "Skip: ", &rest)) {
        line.name = rest;
        return is(LineKind::Skip);
    }
    if (text == "Invalid pid 0" || startsWith(text, "cannot open /proc/") ||
        startsWith(text, "Error on reading file: /proc/")) {
        return is(LineKind::CallerError);
    }
    if (startsWith(text, "FG app changed: from ", &rest)) {
        if (rest.find(" to ") == std::string::npos) return line;
        line.name = rest;
        return is(LineKind::Foreground);
    }
    if (text == "irregular AudioTrack usage") return is(LineKind::AudioIrregular);
    if (text == "launched app resumed") return is(LineKind::AppResumed);
    if (startsWith(text, "GPU utilization=", &rest)) {
        if (parseGpuSample(rest, &line)) line.kind = LineKind::GpuSample;
        return line;
    }
    if (startsWith(text, "Error on query KEL info, err=", &rest)) {
        int64_t err;
        return readInt(rest, &err) ? is(LineKind::GpuQueryFailed) : line;
    }
    if (startsWith(text, "classifier changed, from ", &rest)) {
        return parseChange(rest, " to ", &line) ? is(LineKind::Classifier) : line;
    }
    if (startsWith(text, "GPU utilization threshold changed from ", &rest)) {
        return parseChange(rest, " to ", &line) ? is(LineKind::Threshold) : line;
    }
    if (startsWith(text, "sampling interval changed from ", &rest)) {
        return parseChange(rest, " to ", &line) ? is(LineKind::Interval) : line;
    }
    if (startsWith(text, "Tunex notifying ", &rest)) {
        return parseSwitch(rest, 0, &line) ? is(LineKind::NotifySwitch) : line;
    }
    if (startsWith(text, "KEL notifying ", &rest)) {
        return parseSwitch(rest, 1, &line) ? is(LineKind::NotifySwitch) : line;
    }
    if (text == "Set fake result = GAME" || text == "Set fake result = NON-GAME") {
        line.value = text == "Set fake result = GAME" ? 1 : 0;
        return is(LineKind::Forced);
    }
    if (text == "Cancel fake result") {
        line.value = -1;
        return is(LineKind::Forced);
    }
    if (text == "Service enabled") return is(LineKind::Enabled);
    if (text == "Service disabled") return is(LineKind::Disabled);
    if (startsWith(text, "platform: ") && text.find(", version=") != std::string::npos) {
        return is(LineKind::ServiceStart);
    }
    if (startsWith(text, "fail on opening file: ") || startsWith(text, "fail on writing ")) {
        return is(LineKind::NodeWriteFailed);
    }
    if (startsWith(text, "tid=") || text == "OXA thread starting..." ||
        startsWith(text, "dumpsys: numArgs=") ||
        startsWith(text, "sampling thread asked to exit")) {
        return is(LineKind::Noted);
    }
    return line;
}

int32_t stateByName(const std::string& name) {
    for (uint32_t s = 0; s < android::kAppInfoStateCount; ++s) {
        AppInfoNameBuffer spare;
        if (name == android::appInfoStateName(s, &spare)) return int32_t(s);
    }
    return -1;
}

std::string eventText(uint32_t source, uint32_t state) {
    AppInfoNameBuffer sourceSpare, stateSpare;
    return std::string(android::appInfoSourceName(source, &sourceSpare)) + " " +
           android::appInfoStateName(state, &stateSpare);
}

}  // namespace oxa_replay
