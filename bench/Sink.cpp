/*
 * Gives writers a descriptor to write to, backed by a file, /dev/null or a pipe that a forked
 * drainer copies into a file. For a pipe, finish() sends an end marker and waits for the drainer,
 * so it must follow the last write: bytes behind the marker could keep the drainer from
 * recognising it.
 */
#include "Sink.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace oxa_bench {

namespace {

// Written by the driver once the writers have ended; the drainer stops when its input ends
// with it. The pipe keeps the order of writes, so everything before it has been copied then.
constexpr char kEndMarker[] = "\n-- oxa-bench: end of the pipe --\n";
// Leaves out the terminating NUL, which is never sent.
constexpr size_t kEndMarkerSize = sizeof(kEndMarker) - 1;

int drainInto(int in, const std::string& copyPath) {
    const int out = open(copyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return 1;
    std::string tail;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        // End of input without the marker counts as a failure too.
        if (n <= 0) return 1;
        // Copied before the marker check, so the finished file ends with the marker itself.
        if (write(out, buffer, size_t(n)) != n) return 1;
        tail.append(buffer, size_t(n));
        // Keeps just the last 34 bytes, the marker's length, so a marker split over two reads, say
        // 10 bytes and then 24, still matches.
        if (tail.size() > kEndMarkerSize) tail.erase(0, tail.size() - kEndMarkerSize);
        if (tail == kEndMarker) return close(out) == 0 ? 0 : 1;
    }
}

}  // namespace

const char* sinkName(SinkKind kind) {
    switch (kind) {
        case SinkKind::File: return "file";
        case SinkKind::DevNull: return "devnull";
        case SinkKind::Pipe: return "pipe";
    }
    return "?";
}

Sink::Sink(SinkKind kind, const std::string& copyPath) : mKind(kind), mCopyPath(copyPath) {
    if (kind == SinkKind::File) {
        mFd = open(copyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } else if (kind == SinkKind::DevNull) {
        mFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    } else {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            mDrainer = Child("/dev/null", [this, readEnd = ends[0], writeEnd = ends[1]] {
                // While the drainer held a write end of its own, it could never see end of input.
                close(writeEnd);
                return drainInto(readEnd, mCopyPath);
            });
            // Leaves the drainer as the reader, so writes fail instead of blocking forever if it
            // dies.
            close(ends[0]);
            mFd = ends[1];
        }
    }
    if (mFd < 0) {
        (void)fprintf(stderr, "oxa-bench: cannot make the %s sink: %s\n", sinkName(kind),
                      strerror(errno));
        exit(1);
    }
}

Sink::~Sink() {
    if (mFd >= 0) close(mFd);
}

std::string Sink::finish() {
    if (mKind == SinkKind::DevNull) return "";
    if (mKind == SinkKind::Pipe) {
        // A writer may have made the description non-blocking; the marker waits for room.
        for (size_t done = 0; done < kEndMarkerSize;) {
            // A write may take part of the marker; the next one resumes at done.
            const ssize_t n = write(mFd, kEndMarker + done, kEndMarkerSize - done);
            if (n > 0) {
                done += size_t(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                struct pollfd room = {mFd, POLLOUT, 0};
                poll(&room, 1, 1000);
            } else {
                break;
            }
        }
        if (mDrainer.wait(60000) != 0) {
            (void)fprintf(stderr, "oxa-bench: the %s sink's drainer failed\n", sinkName(mKind));
        }
    }
    return mCopyPath;
}

}  // namespace oxa_bench
