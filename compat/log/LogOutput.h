// Where the host's log lines go: logcat's threadtime lines on stderr, or a test's sink.
//
// Every process of the project logs through here, from any thread, both with the stand-in
// liblog and with the platform's own liblog (whose host logger forwards here). A line costs one
// system call, its write: the pid and the thread id are cached per thread (renewed in a forked
// child), the date and time of day per thread and second, and the way stderr is written per
// descriptor, looked at again at most once a second (see StderrWriter.h).
//
// Logging never blocks the caller and never kills it, as the platform's log daemon never
// blocks a writer. Every kind of stderr is written without waiting: a regular file by a plain
// write, a socket by a send() that neither waits nor raises SIGPIPE, a pipe by a write that
// fails rather than wait, a terminal or device through a non-blocking description of the
// log's own (the caller's, shared with the shell, keeps its flags). A line that cannot go out at
// once is dropped, and the next line that gets through is preceded by one that says how many were
// dropped. A write to a pipe holds SIGPIPE back and takes back the one it raised, unless SIGPIPE is
// ignored; a log call leaves errno as it found it. A message of several lines gets the full prefix
// on every line, as logcat prints it, so no text inside a message can pass for a line of its own; a
// sink, too, receives each line by itself.
#pragma once

#include <errno.h>
#include <stddef.h>

namespace oxa_log {

// A written line is at most this long, line end included, so a write to a pipe is whole or
// nothing; longer lines are cut.
constexpr size_t kMaxLineSize = 4096;

// Puts errno back, when it goes, as it was when it was made.
class ErrnoKept {
public:
    ErrnoKept() : mSaved(errno) {}
    ~ErrnoKept() { errno = mSaved; }
    ErrnoKept(const ErrnoKept&) = delete;
    ErrnoKept& operator=(const ErrnoKept&) = delete;

private:
    const int mSaved;
};

// Writes every line of `text` with this priority and tag (null for none).
void emit(int prio, const char* tag, const char* text);

// Formats one line as threadtime without its line end, cut to fit `size`; returns its length.
size_t formatLine(char* out, size_t size, int prio, const char* tag, const char* text,
                  size_t textLength);

}  // namespace oxa_log
