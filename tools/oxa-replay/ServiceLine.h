// What one line of the service's log (its tag, OXA_LOG_TAG of service/LogLines.h) says
// happened. The texts are the service's own; a line that reads as none of them is unknown.
#pragma once

#include <stdint.h>

#include <string>

namespace oxa_replay {

enum class LineKind {
    Unknown,
    Event,            // "Bn: sendAppInfo(SOURCE, STATE, PID)", by name or by number
    CallerError,      // the caller's name could not be read; the event goes on
    Caller,           // "caller: NAME(PID)"
    Skip,             // "Skip: NAME": the event just traced is dropped
    Foreground,       // "FG app changed: from A to B"
    AudioIrregular,   // "irregular AudioTrack usage"
    AppResumed,       // "launched app resumed"
    GpuSample,        // "GPU utilization=U, threshold=T, state=S"
    GpuQueryFailed,   // "Error on query KEL info, err=E"
    Classifier,       // "classifier changed, from A to B"
    Threshold,        // "GPU utilization threshold changed from A to B"
    Interval,         // "sampling interval changed from A to B"
    NotifySwitch,     // "Tunex notifying ..., val=V" (target 0) or "KEL notifying ..." (1)
    Forced,           // "Set fake result = GAME|NON-GAME" or "Cancel fake result" (-1)
    Override,         // "override: PKG is game|non-game" (1, 0) or "override of PKG cleared" (-1)
    Enabled,          // "Service enabled"
    Disabled,         // "Service disabled"
    ServiceStart,     // "platform: P, version=V": a service was constructed
    NodeWriteFailed,  // "fail on opening file: ..." or "fail on writing ...": the node missed one
    Noted,            // a line of the service that changes nothing the replay follows
};

struct ServiceLine {
    LineKind kind = LineKind::Unknown;
    uint32_t source = 0;
    uint32_t state = 0;
    int32_t pid = 0;
    // Event: source and state were printed by name (debug mode), or both as numbers that have
    // a name (normal mode); neither when the numbers have no name, which both modes print alike.
    bool named = false;
    bool numbered = false;
    std::string name;   // Caller, Skip, Override; Foreground: what follows "from "
    uint32_t from = 0;  // Classifier, Threshold, Interval; GpuSample: the utilization
    uint32_t to = 0;    // Classifier, Threshold, Interval; GpuSample: the threshold
    int32_t value = 0;  // NotifySwitch: the target; Forced, Override: 1, 0 or -1
    bool on = false;    // NotifySwitch
};

// Reads the text of one line of the service's tag.
ServiceLine parseServiceText(const std::string& text);

// True when the text of a line logged with no tag is the stub's trace of a foreground notice:
// it starts as the trace's format does, so the first line of a trace whose name ran over
// several lines counts as well.
bool isStubTrace(const std::string& text);

// A line of the printf `format` as a message names it, every conversion shown as "...":
// "GPU utilization=..., threshold=..., state=...". With `leadOnly`, its text up to the first
// conversion and one "...": "GPU utilization=...".
std::string lineShape(const char* format, bool leadOnly = false);

// The state of this printable name ("CONSTRUCT"), or -1.
int32_t stateByName(const std::string& name);

// "AUDIOTRACK CONSTRUCT" for an event's source and state.
std::string eventText(uint32_t source, uint32_t state);

}  // namespace oxa_replay
