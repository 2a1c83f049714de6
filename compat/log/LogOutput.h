// Where the host's log lines go: logcat's threadtime lines on stderr, or a test's sink.
//
// Every process of the project logs through here, from any thread, both with the stand-in
// liblog and with the platform's own liblog (whose host logger forwards here). A line costs one
// system call, its write: the pid and the thread id are cached per thread (renewed in a forked
// child), the date and time of day per thread and second.
//
// Logging never blocks the caller, as the platform's log daemon never blocks a writer: a line
// that a full pipe or socket on stderr cannot take at once is dropped, and the next line that
// gets through is preceded by one that says how many were dropped. A message of several lines
// gets the full prefix on every line, as logcat prints it, so no text inside a message can
// pass for a line of its own; a sink, too, receives each line by itself.
#pragma once

#include <stddef.h>

namespace oxa_log {

// A written line is at most this long, line end included, so a write to a pipe is whole or
// nothing; longer lines are cut.
constexpr size_t kMaxLineSize = 4096;

// Writes every line of `text` with this priority and tag (null for none).
void emit(int prio, const char* tag, const char* text);

// Formats one line as threadtime without its line end, cut to fit `size`; returns its length.
size_t formatLine(char* out, size_t size, int prio, const char* tag, const char* text,
                  size_t textLength);

}  // namespace oxa_log
