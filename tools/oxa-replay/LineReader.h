// Lines from a descriptor as they arrive: a pipe, a terminal or a file that may still grow.
#pragma once

#include <string>

namespace oxa_replay {

class LineReader {
public:
    explicit LineReader(int fd) : mFd(fd) {}

    enum Result { kLine, kNothingYet, kEnd, kError };
    // The next whole line (without its end). With `waitMs` >= 0 it waits at most that long
    // for input and then answers kNothingYet; at the end of the input it gives what is left
    // of a last line without its end, then kEnd (a file may still grow: call again later).
    Result next(std::string* line, int waitMs);
    // For a file that is still being written: at its end a line without its end is not
    // whole yet, so it waits for the rest instead of being given out.
    void waitForWholeLines(bool wait) { mWholeLinesOnly = wait; }

private:
    bool takeLine(std::string* line);

    int mFd;
    std::string mBuffer;
    size_t mStart = 0;
    bool mWholeLinesOnly = false;
};

}  // namespace oxa_replay
