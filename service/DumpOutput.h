// The output of one dump to the descriptor that the caller passed in. The caller owns that
// descriptor and may never read it; a dump must stall nothing but itself, so every write is
// bounded in time, and the descriptor's file status flags are never changed: the caller's
// other holders of the same open file (a shell's terminal, say) share them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <string>

namespace android {

// How long one dump may take to reach its reader. A reader that reads at all takes the few
// hundred bytes of a dump in well under a millisecond, so only a reader that does not read
// ever meets this bound; it is far below the platform dump tool's own timeout (10 s), and it
// keeps a dump request whose reader never reads from holding a binder thread, or the events
// queued behind a one-way dump, for longer than two sampling intervals.
constexpr std::chrono::milliseconds kDumpWriteBudget(2000);

class DumpOutput {
public:
    // The budget runs from construction and covers every write of this output.
    explicit DumpOutput(int fd, std::chrono::milliseconds budget = kDumpWriteBudget);

    // Writes the whole text, or gives up when the budget is spent, the reader has gone or the
    // descriptor fails; the failure is logged once, and later writes of this output do
    // nothing. Returns whether the text was written whole.
    bool write(const std::string& text);
    // Why the output failed, as a status (-EPIPE, -ETIMEDOUT, ...); NO_ERROR while it has not.
    int32_t failure() const { return mError == 0 ? 0 : -mError; }

private:
    bool writeNothing(bool socket);
    bool writeSocket(const char* data, size_t size, size_t* written);
    bool writeOther(const char* data, size_t size, size_t* written);
    // Waits until the descriptor takes more; false (logged) when it will not in time.
    bool waitWritable(size_t written, size_t size);
    int millisecondsLeft() const;
    void fail(const char* what, int error, size_t written, size_t size);

    const int mFd;
    const std::chrono::milliseconds mBudget;
    const std::chrono::steady_clock::time_point mDeadline;
    bool mFailed = false;
    int mError = 0;  // the errno of the failure, ETIMEDOUT when the budget ran out
};

}  // namespace android
