// What the trace tests hold every trace to: the Trace Event Format as the platform's trace
// viewer reads it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "JsonReader.h"

namespace oxa_replay_test {

// Reads a trace; a text that is not JSON fails the current test and gives an empty trace.
Json readTrace(const std::string& text);

// Every way `trace` breaks the format, one line each; empty when it holds to it:
//   - an object with the array traceEvents, and otherData naming the clock;
//   - every event with name, ph (one the format knows), ts a number, pid and tid integers;
//   - B and E nested properly per thread, in time order, and every slice closed;
//   - counters with one or more series, each a number; instants with a scope; async slices
//     with id and cat; metadata that names a process or a thread.
std::vector<std::string> traceProblems(const Json& trace);

// The events of a trace in time order (equal times in the file's order), metadata left out.
std::vector<const Json*> timedEvents(const Json& trace);

// The pid and tid of the thread whose metadata gives it `name`; false when there is none.
bool findThread(const Json& trace, const std::string& name, int64_t* pid, int64_t* tid);

}  // namespace oxa_replay_test
