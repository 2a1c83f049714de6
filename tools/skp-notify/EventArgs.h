// The words of skp-notify's events: sources and states by name or number, and one event line.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace skp {

struct Event {
    int32_t source = 0;
    int32_t state = 0;
    int32_t value = 0;
};

// A 32-bit value written in decimal or 0x-hex: anything from -2147483648 to 4294967295,
// taken bit for bit (4294967295 is -1). False for anything else.
bool parseNumber(const std::string& word, int32_t* out);

// A source (HWC, AUDIOTRACK, WAKELOCK, GPU_UTILIZATION, EGL) or a state (OTHER_SCENE ...
// UNINITIALIZED) by its name, in any letter case, or by number.
bool parseSource(const std::string& word, int32_t* out);
bool parseState(const std::string& word, int32_t* out);

// SOURCE STATE [VALUE]; the value defaults to 0. On failure `error` says what is wrong.
bool parseEvent(const std::vector<std::string>& words, Event* out, std::string* error);

// Splits one input line into words; a '#' starts a comment that runs to the end of the line.
std::vector<std::string> splitLine(const std::string& line);

// The names, for the usage text.
std::string sourceNames();
std::string stateNames();

}  // namespace skp
