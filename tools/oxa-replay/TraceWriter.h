// A replay as a trace in the Trace Event Format (JSON), which the platform's trace viewer and
// a browser's tracing page open. A process of its own holds the replay's tracks:
//   - the foreground package, a slice per stretch in front;
//   - the inputs: an instant per report (and per report skipped), per setting the log shows;
//     counters of the GPU utilization, the threshold it was judged against and the audio
//     tracks;
//   - a track per lane (rule), a slice per time in game with the reason as its argument, and
//     an instant per node command that lane wrote.
// The service's own trace markers, when given, are merged under their own pids and tids:
// slices, counters and async slices as they were marked (frame-pacing calls among them, which
// the log does not show).
//
// Times: `ts` is in microseconds of the trace's clock. The log's times are the wall clock;
// for another clock they are moved by the difference between that clock and the wall clock
// now, which is right for a capture of this machine since it last started. `otherData` names
// the clock.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Replay.h"
#include "TraceMarkers.h"

namespace oxa_replay {

enum class TraceClock { Realtime, Boottime, Monotonic };

// "realtime", "boottime" or "monotonic"; false for anything else.
bool parseTraceClock(const std::string& name, TraceClock* clock);
const char* traceClockName(TraceClock clock);

struct TraceInput {
    const Replay* replay = nullptr;
    std::string source;  // the log's name, for the process's name
    TraceClock clock = TraceClock::Realtime;
    const std::vector<TraceMarker>* markers = nullptr;
    TraceClock markersClock = TraceClock::Realtime;
};

// The whole trace, as JSON text.
std::string traceJson(const TraceInput& input);

// Writes it to `path`, replacing what was there; false (the reason printed) when it could not.
bool writeTrace(const std::string& path, const TraceInput& input);

// `text` as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);

}  // namespace oxa_replay
