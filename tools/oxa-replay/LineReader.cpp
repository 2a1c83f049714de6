/*
 * Splits what a descriptor delivers into lines, keeping an unfinished line buffered until its
 * newline arrives. next() hands out buffered lines before it looks at the stop flag or reads
 * again. takeLine() cuts an overlong line, and mSkipping carries the discarding of its remainder
 * across reads.
 */
#include "LineReader.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace oxa_replay {

void LineReader::dropTaken() {
    // Erasing after each line would shift the remaining bytes every time, so the taken prefix
    // waits until it passes 65536 bytes or fills the buffer.
    if (mStart > 65536 || mStart == mBuffer.size()) {
        mBuffer.erase(0, mStart);
        mStart = 0;
    }
}

bool LineReader::takeLine(std::string* line) {
    for (;;) {
        const size_t end = mBuffer.find('\n', mStart);
        const size_t length = (end == std::string::npos ? mBuffer.size() : end) - mStart;
        if (mSkipping) {
            // The rest of a cut line, up to its end.
            if (end == std::string::npos) {
                mBuffer.clear();
                mStart = 0;
                return false;
            }
            mSkipping = false;
            mStart = end + 1;
            dropTaken();
            continue;
        }
        // Length counts an unfinished line too, so a missing newline cannot grow the buffer
        // without bound; exactly kMaxLineBytes still passes whole.
        if (length > kMaxLineBytes) {
            line->assign(mBuffer, mStart, kMaxLineBytes);
            ++mCutLines;
            mSkipping = true;
            mStart += kMaxLineBytes;
            return true;
        }
        if (end == std::string::npos) return false;
        line->assign(mBuffer, mStart, length);
        mStart = end + 1;
        dropTaken();
        return true;
    }
}

LineReader::Result LineReader::next(std::string* line, int waitMs) {
    for (;;) {
        if (takeLine(line)) return kLine;
        if (mStop != nullptr && *mStop) return kEnd;
        if (waitMs >= 0) {
            struct pollfd p = {mFd, POLLIN, 0};
            const int ready = poll(&p, 1, waitMs);
            if (ready == 0) return kNothingYet;
            if (ready < 0) return errno == EINTR ? kNothingYet : kError;
        }
        char chunk[65536];
        const ssize_t n = read(mFd, chunk, sizeof(chunk));
        if (n < 0) {
            // Returning instead of retrying lets the next call see mStop if a signal handler set
            // it.
            if (errno == EINTR) return kNothingYet;
            (void)fprintf(stderr, "oxa-replay: cannot read the log: %s\n", strerror(errno));
            return kError;
        }
        if (n == 0) {
            // A last line without its end: a log cut off in the middle of a line.
            if (!mWholeLinesOnly && !mSkipping && mStart < mBuffer.size()) {
                line->assign(mBuffer, mStart, std::string::npos);
                mBuffer.clear();
                mStart = 0;
                return kLine;
            }
            // The end of input also ends a cut line; with mWholeLinesOnly the skip stays on, as
            // its remainder may still arrive.
            if (!mWholeLinesOnly) mSkipping = false;
            return kEnd;
        }
        mBuffer.append(chunk, size_t(n));
    }
}

}  // namespace oxa_replay
