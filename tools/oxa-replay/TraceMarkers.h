// The platform's trace markers, read back for a trace: lines of the kernel's trace buffer as
// it shows them ("  TASK-TID  [CPU] FLAGS  SECONDS.MICROS: tracing_mark_write: C|PID|NAME|N"),
// which is also what the host's stand-in writes to its marker file. A marker as a process
// writes it ("C|PID|NAME|N" alone) carries no time and cannot be placed on a timeline; such
// lines are counted and left out. Other lines of a trace buffer (its "#" header, other
// events) are skipped.
#pragma once

#include <signal.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace oxa_replay {

struct TraceMarker {
    enum Kind { Begin = 'B', End = 'E', Counter = 'C', AsyncBegin = 'S', AsyncEnd = 'F' };
    Kind kind;
    int64_t timeUs;     // the trace buffer's clock
    int32_t pid;        // the writer's, from the marker
    int32_t tid;        // the writer's thread, from the trace buffer
    std::string task;   // the thread's name
    std::string name;   // empty for End
    int64_t value = 0;  // Counter: the value; AsyncBegin, AsyncEnd: the cookie
};

struct MarkerCounts {
    size_t lines = 0;
    size_t markers = 0;
    size_t withoutTime = 0;   // raw markers, which carry no time
    size_t malformed = 0;     // a marker line whose marker cannot be read
    size_t firstBadLine = 0;  // the line number of the first of those two
};

// Reads one line; true when it held a marker, which is then in `marker`.
bool parseMarkerLine(const std::string& line, TraceMarker* marker, MarkerCounts* counts);

// Reads the file whole, each line bounded as a log's line is, until its end or until `*stop`
// is set. False (with the reason in `error`) when it cannot be read.
bool readMarkerFile(const std::string& path, std::vector<TraceMarker>* markers,
                    MarkerCounts* counts, std::string* error,
                    const volatile sig_atomic_t* stop = nullptr);

}  // namespace oxa_replay
