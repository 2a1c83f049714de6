// Lines from a descriptor as they arrive: a pipe, a terminal or a file that may still grow.
//
// A line is bounded: the platform's log entries are at most about 4 KiB, so a longer line is
// no log line. Its first kMaxLineBytes are given out as the line and the rest is passed over
// to its end, so that endless input without line ends (a device file, random bytes) holds no
// more than that in memory.
#pragma once

#include <signal.h>
#include <stddef.h>

#include <string>

namespace oxa_replay {

class LineReader {
public:
    static constexpr size_t kMaxLineBytes = 8192;

    explicit LineReader(int fd) : mFd(fd) {}

    enum Result { kLine, kNothingYet, kEnd, kError };
    // The next whole line (without its end). With `waitMs` >= 0 it waits at most that long
    // for input and then answers kNothingYet; at the end of the input it gives what is left
    // of a last line without its end, then kEnd (a file may still grow: call again later).
    Result next(std::string* line, int waitMs);
    // For a file that is still being written: at its end a line without its end is not
    // whole yet, so it waits for the rest instead of being given out.
    void waitForWholeLines(bool wait) { mWholeLinesOnly = wait; }
    // Reading ends (kEnd) once `*stop` is set, between two reads even in the middle of a line.
    void stopWhen(const volatile sig_atomic_t* stop) { mStop = stop; }
    // Lines longer than kMaxLineBytes, given out cut, so far.
    size_t cutLines() const { return mCutLines; }

private:
    bool takeLine(std::string* line);
    void dropTaken();

    int mFd;
    std::string mBuffer;
    size_t mStart = 0;
    bool mWholeLinesOnly = false;
    bool mSkipping = false;  // passing over the rest of a line that was cut
    size_t mCutLines = 0;
    const volatile sig_atomic_t* mStop = nullptr;
};

}  // namespace oxa_replay
