// The work a fair floor does for each log line and each event, because the service path must do
// it too: a line formatted and stamped at its write, and the host's per-event work.
#pragma once

#include <stdint.h>

namespace oxa_bench {

// How a floor writes its log lines.
enum class LineForm {
    kFormattedOnce,  // the old floors: one line made before the run, written as it is
    kEachLine,       // each line formatted and stamped with the time of its write, as the log does
};

// What a bare receiver does for each message besides taking it off its socket.
enum class PerEvent {
    kNothing,
    kLineOnce,  // the old floor: writes the host's line of an event, formatted once
    kHostWork,  // the host's whole work: its line, formatted and stamped, and the foreground query
};

// Writes one line of `prio`, `tag` and `text` to stderr without waiting, formatted as the log
// formats it with the time now. When stderr is a pipe, SIGPIPE is held back around the write,
// as a library must so that its log write cannot kill the process, and a SIGPIPE the write
// raised is taken back.
void writeLogLine(int prio, const char* tag, const char* text);

// The host's line of one event from a reporter of pid `pid`, formatted now, and the simulated
// device's foreground query that the host makes for every event.
void hostEventWork(int32_t pid);

// The reporter's line of the call with `value`, and its line of a refused call, formatted now.
void reporterCallWork(int32_t value);
void reporterFailureWork();

}  // namespace oxa_bench
