/*
 * Cuts the bytes of a descriptor into lines. next() first hands out what the buffer already holds
 * and polls and reads only when no whole line is left there. mStart marks how much of mBuffer has
 * been given out, and the bytes from there on are kept for the next call.
 */
#include "LineReader.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace oxa_replay {

bool LineReader::takeLine(std::string* line) {
    const size_t end = mBuffer.find('\n', mStart);
    if (end == std::string::npos) return false;
    line->assign(mBuffer, mStart, end - mStart);
    mStart = end + 1;
    // Erasing moves the rest of the buffer, so it waits until more than 64 KiB are used up.
    if (mStart > 65536) {
        mBuffer.erase(0, mStart);
        mStart = 0;
    }
    return true;
}

LineReader::Result LineReader::next(std::string* line, int waitMs) {
    for (;;) {
        if (takeLine(line)) return kLine;
        if (waitMs >= 0) {
            struct pollfd p = {mFd, POLLIN, 0};
            const int ready = poll(&p, 1, waitMs);
            if (ready == 0) return kNothingYet;
            if (ready < 0) return errno == EINTR ? kNothingYet : kError;
        }
        char chunk[65536];
        const ssize_t n = read(mFd, chunk, sizeof(chunk));
        if (n < 0) {
            // A signal gives kNothingYet even where waitMs is negative.
            if (errno == EINTR) return kNothingYet;
            fprintf(stderr, "oxa-replay: cannot read the log: %s\n", strerror(errno));
            return kError;
        }
        if (n == 0) {
            // A last line without its end: a log cut off in the middle of a line.
            if (!mWholeLinesOnly && mStart < mBuffer.size()) {
                line->assign(mBuffer, mStart, std::string::npos);
                mBuffer.clear();
                mStart = 0;
                return kLine;
            }
            return kEnd;
        }
        mBuffer.append(chunk, size_t(n));
    }
}

}  // namespace oxa_replay
