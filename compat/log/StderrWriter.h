// How the log's lines reach stderr without ever waiting and without raising SIGPIPE.
//
// What stderr is decides how it is written, once per descriptor: a regular file (or the null
// device) takes a plain write on stderr itself (its offset may be shared with stdout); a socket
// takes send() with MSG_DONTWAIT and MSG_NOSIGNAL; a pipe takes pwritev2() with RWF_NOWAIT. A
// terminal or another character device, and a pipe where the kernel refuses RWF_NOWAIT (older
// kernels, qemu-user), is reopened through /proc/self/fd/2 as a private non-blocking description,
// so the caller's own, which it shares with the shell, keeps its flags. That description keeps the
// pipe or terminal open until stderr is seen to have left it (a line in a later second) or the
// process forks, where the child closes it. Where the reopening is refused (a pipe or a terminal of
// another user) or would make something else (a terminal's master side), stderr is polled for room
// first, without waiting, one thread at a time (a line that finds another thread between its poll
// and its write is dropped), and given no more than the poll promised: a page on a pipe, a byte at
// a time on a terminal or device. The decision is cached with the identity of
// what stderr was (device, inode, type) and looked at again at most once a second and before the
// first line of a forked child, so a line is one system call. A stderr pointed elsewhere within a
// process may so get up to a second of lines by the old way; a send() or write() that finds stderr
// no longer a socket, or closed, looks again at once.
//
// A socket or a terminal may take only the first part of a write. The line cut there is
// paid its line end at the start of the process's next write to it, in the same system call,
// and such writes go one at a time within the process, so that another thread's lines never
// run on from a cut one.
//
// A write that could raise SIGPIPE (on a pipe, while SIGPIPE is not ignored) runs with the
// signal blocked in the calling thread, and a SIGPIPE that it raised is taken back; one that
// was pending before is left alone. That costs two calls more; whether SIGPIPE is ignored is
// part of the cached decision.
//
// Any thread may write at any time. The route is one atomic word; one thread at a time looks
// stderr over again (others go on with the route as it was, and wait only for the process's
// first look, a few system calls that do not wait themselves), and the private description
// keeps its descriptor number for the life of the process, replaced in place, so a thread
// that writes meanwhile reaches the old stderr or the new one, never a descriptor that was
// closed and reused.
#pragma once

#include <stddef.h>
#include <time.h>

namespace oxa_log {

enum class WriteOutcome {
    kWritten,  // all of it
    kCut,      // a part, which ends inside a line
    kDropped,  // nothing: it would have waited, or stderr takes nothing
};

// Writes [data, data + length), at most a page of whole lines, to stderr without waiting;
// `second` is the current time, which tells when stderr is due for another look.
WriteOutcome writeToStderr(const char* data, size_t length, time_t second);

}  // namespace oxa_log
