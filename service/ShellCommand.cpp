// The service's shell command: what `cmd OrvexaService ARGS...` runs, on the thread of the
// binder's shell-command executor that delivers SHELL_COMMAND_TRANSACTION, apart from the
// pool and from the events.
//
// It is where a person steers the service by name and gets checked input: `status`, `help`
// and setters that check their value, then call the very operations of the numbered codes,
// so they log the same lines and change the same state. The numbered codes themselves stay
// unchecked. Text goes to the caller's out and err descriptors, each write bounded in time as
// a dump's is (DumpOutput.h), so a caller that never reads holds this thread no longer. The
// command's result is the transaction's status.

#include "LogLines.h"
#define LOG_TAG OXA_LOG_TAG

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <binder/Parcel.h>
#include <log/log.h>
#include <utils/String8.h>

#include "ClassifierRules.h"
#include "DumpOutput.h"
#include "EscapedText.h"
#include "OrvexaService.h"

namespace android {

namespace {

// The caller's out and err, and every value the command was given (a command of one value
// also gets it as its `value`).
struct ShellOutput {
    DumpOutput out;
    DumpOutput err;
    std::vector<std::string> values;
};

// The longest interval whose pause fits the 32-bit microseconds of the platform's usleep.
constexpr uint32_t kLongestIntervalMs = 4294967;
// A utilization is a percentage: a sample is HIGH above the threshold, so one of 100 or more
// would leave the GPU never high. 100 stays, as the way to say "never" on purpose.
constexpr uint32_t kLargestThreshold = 100;

// A whole decimal number from 0 to `max`, digits only.
bool parseWhole(const std::string& text, uint32_t max, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + uint64_t(c - '0');
    }
    if (number > max) return false;
    *value = uint32_t(number);
    return true;
}

status_t badValue(ShellOutput& io, const std::string& message) {
    io.err.write(message + "\n");
    return BAD_VALUE;
}

// What the caller asked to read did not reach it: the command failed, whatever it did.
status_t written(const DumpOutput& output, bool whole) {
    return whole ? NO_ERROR : output.failure();
}

status_t runStatus(OrvexaService& service, const std::string&, ShellOutput& io) {
    return written(io.out, io.out.write(service.statusText()));
}

status_t runHelp(OrvexaService&, const std::string&, ShellOutput& io);

// A whole number from `first` to `last` for `command`, handed to `set`; anything else is
// told on err.
template <typename Setter>
status_t setWhole(ShellOutput& io, const char* command, const std::string& value, uint32_t first,
                  uint32_t last, const char* what, Setter set) {
    uint32_t setting;
    if (!parseWhole(value, last, &setting) || setting < first) {
        return badValue(io, std::string(command) + ": '" + escapedText(value) + "' is not " + what +
                                    "; give " + std::to_string(first) + " to " +
                                    std::to_string(last));
    }
    set(setting);
    return NO_ERROR;
}

// The rule numbers, as the table gives them: "1 to 7" while they run on, else listed.
std::string ruleNumbers() {
    std::string text;
    bool consecutive = true;
    for (size_t i = 0; i < kClassifierRuleCount; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(kClassifierRules[i].number);
        if (kClassifierRules[i].number != kClassifierRules[0].number + i) consecutive = false;
    }
    if (consecutive && kClassifierRuleCount > 1) {
        return std::to_string(kClassifierRules[0].number) + " to " +
               std::to_string(kClassifierRules[kClassifierRuleCount - 1].number);
    }
    return text;
}

status_t runSetRule(OrvexaService& service, const std::string& value, ShellOutput& io) {
    uint32_t rule;
    if (!parseWhole(value, UINT32_MAX, &rule) || findClassifierRule(rule) == nullptr) {
        return badValue(
                io, "set-rule: '" + escapedText(value) + "' is not a rule; give " + ruleNumbers());
    }
    service.changeClassifier(rule);
    return NO_ERROR;
}

status_t runSetThreshold(OrvexaService& service, const std::string& value, ShellOutput& io) {
    return setWhole(io, "set-threshold", value, 0, kLargestThreshold, "a threshold",
                    [&](uint32_t threshold) { service.setGpuUtilizationThreshold(threshold); });
}

status_t runSetInterval(OrvexaService& service, const std::string& value, ShellOutput& io) {
    return setWhole(io, "set-interval", value, 0, kLongestIntervalMs, "an interval in ms",
                    [&](uint32_t intervalMs) { service.setSamplingInterval(intervalMs); });
}

status_t runForce(OrvexaService& service, const std::string& value, ShellOutput& io) {
    int32_t verdict;
    if (value == "game") {
        verdict = kModeGame;
    } else if (value == "non-game") {
        verdict = kModeNonGame;
    } else if (value == "off") {
        verdict = kNoForcedVerdict;
    } else {
        return badValue(io, "force: '" + escapedText(value) +
                                    "' is not a verdict; give game, non-game or off");
    }
    service.fakeClassificationResult(verdict);
    return NO_ERROR;
}

status_t runDebug(OrvexaService& service, const std::string& value, ShellOutput& io) {
    if (value != "on" && value != "off") {
        return badValue(io, "debug: '" + escapedText(value) + "' is neither on nor off");
    }
    service.setDebugLevel(value == "on" ? OrvexaService::kDebugLevelVerbose : 0);
    return NO_ERROR;
}

status_t runEnable(OrvexaService& service, const std::string&, ShellOutput&) {
    service.enableService(1);
    return NO_ERROR;
}

status_t runDisable(OrvexaService& service, const std::string&, ShellOutput&) {
    service.enableService(0);
    return NO_ERROR;
}

status_t runPolicy(OrvexaService& service, const std::string& value, ShellOutput& io) {
    // Any version but these three is taken as 1.0 by the service, without a word.
    errno = 0;
    char* end = nullptr;
    const float version = strtof(value.c_str(), &end);
    const bool whole = !value.empty() && errno == 0 && end == value.c_str() + value.size();
    if (!whole || (version != 1.0f && version != 1.2f && version != 2.0f)) {
        return badValue(io, "policy: '" + escapedText(value) +
                                    "' is not a policy version; give 1.0, 1.2 or 2.0");
    }
    service.chooseWexlVersion(version);
    return NO_ERROR;
}

status_t runOverride(OrvexaService& service, const std::string& package, ShellOutput& io) {
    const std::string& word = io.values[1];
    int32_t verdict;
    if (word == "game") {
        verdict = kModeGame;
    } else if (word == "non-game") {
        verdict = kModeNonGame;
    } else if (word == "clear") {
        verdict = kNoOverride;
    } else {
        return badValue(io, "override: '" + escapedText(word) +
                                    "' is not an override; give game, non-game or clear");
    }
    std::string error;
    const status_t result = service.receiver().setOverride(package, verdict, &error);
    if (result != NO_ERROR) {
        io.err.write("override: '" + escapedText(package) + "': " + error + "\n");
        return result == BAD_VALUE ? BAD_VALUE : result;
    }
    return NO_ERROR;
}

status_t runOverrides(OrvexaService& service, const std::string&, ShellOutput& io) {
    std::string text;
    for (const auto& entry : service.receiver().overrides().list()) {
        text += entry.first + (entry.second == kModeGame ? " game\n" : " non-game\n");
    }
    if (text.empty()) text = "no overrides\n";
    return written(io.out, io.out.write(text));
}

struct NamedCommand {
    const char* name;
    const char* valueWords;  // null when the command takes no value; a word for each value
    const char* help;
    status_t (*run)(OrvexaService& service, const std::string& value, ShellOutput& io);
};

const NamedCommand kCommands[] = {
        {"status", nullptr, "the verdict, settings, switches, last sample and node command",
         runStatus},
        {"help", nullptr, "this text", runHelp},
        {"set-rule", "N", "the classifier rule, one of those below (code 3)", runSetRule},
        {"set-threshold", "N", "the GPU utilization threshold, 0 to 100: HIGH above it (code 4)",
         runSetThreshold},
        {"set-interval", "MS", "the sampling interval, 0 to 4294967 ms (code 5)", runSetInterval},
        {"force", "game|non-game|off", "force the verdict, or let the rule decide (code 8)",
         runForce},
        {"debug", "on|off", "debug mode: names in the traces, statistics in the dump (271828)",
         runDebug},
        {"enable", nullptr, "sample and notify (code 1)", runEnable},
        {"disable", nullptr, "stop sampling and notifying, and tell the node \"oxa 0\" (code 1)",
         runDisable},
        {"policy", "1.0|1.2|2.0", "the policy version: the rule and frame pacing (code 10)",
         runPolicy},
        {"override", "PKG game|non-game|clear",
         "PKG's verdict in the foreground, before the rule; kept", runOverride},
        {"overrides", nullptr, "the overrides, one \"PKG game|non-game\" a line", runOverrides},
};

// How many values a command takes: one for each word of its usage.
size_t valueCount(const NamedCommand& command) {
    if (command.valueWords == nullptr) return 0;
    const std::string words = command.valueWords;
    return size_t(std::count(words.begin(), words.end(), ' ')) + 1;
}

std::string usageOf(const NamedCommand& command) {
    std::string usage = command.name;
    if (command.valueWords != nullptr) usage += std::string(" ") + command.valueWords;
    return usage;
}

status_t runHelp(OrvexaService&, const std::string&, ShellOutput& io) {
    std::string text = "OrvexaService commands:\n";
    for (const NamedCommand& command : kCommands) {
        std::string usage = "  " + usageOf(command);
        usage.resize(std::max<size_t>(usage.size() + 2, 28), ' ');
        text += usage + command.help + "\n";
    }
    text += "Rules (set-rule N):\n";
    for (size_t i = 0; i < kClassifierRuleCount; ++i) {
        const ClassifierRule& rule = kClassifierRules[i];
        text += "  " + std::to_string(rule.number) + " " + rule.name + ": " + rule.reason +
                "; reads " + rule.reads + "\n";
    }
    text += "The numbered codes (service call) take every value unchecked.\n";
    return written(io.out, io.out.write(text));
}

// An argument whole: it arrives as a String16, which may hold a NUL, and a check of the text
// before it ("5" of "5\0x") would pass what the caller never meant.
std::string wholeText(const String16& arg) {
    const String8 utf8(arg);
    return std::string(utf8.string(), utf8.size());
}

const NamedCommand* findCommand(const std::string& name) {
    for (const NamedCommand& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

}  // namespace

status_t OrvexaService::onShellCommandTransaction(const Parcel& data) {
    // The parcel keeps the received descriptors open until this transaction is done.
    const int in = data.readFileDescriptor();
    const int out = data.readFileDescriptor();
    const int err = data.readFileDescriptor();
    if (in < 0 || out < 0 || err < 0) {
        ALOGE("shell command without its in, out and err descriptors: refused");
        return BAD_VALUE;
    }
    const int32_t argc = data.readInt32();
    Vector<String16> args;
    for (int32_t i = 0; i < argc && data.dataAvail() > 0; ++i) {
        String16 arg;
        if (data.readString16(&arg) != NO_ERROR) {
            ALOGE("shell command with a malformed argument %d: refused", int(i));
            return BAD_VALUE;
        }
        args.add(arg);
    }
    return shellCommand(in, out, err, args);
}

status_t OrvexaService::shellCommand(int /*in*/, int out, int err, const Vector<String16>& args) {
    ShellOutput io{DumpOutput(out), DumpOutput(err), {}};
    // No command, -h and --help are the help, as the platform's services answer them.
    const std::string name = args.size() == 0 ? std::string("help") : wholeText(args[0]);
    if (args.size() <= 1 && (name == "-h" || name == "--help" || args.size() == 0)) {
        return runHelp(*this, "", io);
    }
    const NamedCommand* command = findCommand(name);
    if (command == nullptr) {
        io.err.write("Unknown command: " + escapedText(name) + "; 'help' lists the commands\n");
        return BAD_VALUE;
    }
    const size_t values = valueCount(*command);
    if (args.size() - 1 != values) {
        const std::string takes = values == 0   ? std::string(" takes no value")
                                  : values == 1 ? " takes one value: " + usageOf(*command)
                                                : " takes " + std::to_string(values) +
                                                          " values: " + usageOf(*command);
        return badValue(io, name + takes);
    }
    for (size_t i = 1; i < args.size(); ++i) io.values.push_back(wholeText(args[i]));
    const std::string value = values != 0 ? io.values[0] : "";
    return command->run(*this, value, io);
}

}  // namespace android
