// The stderr a measured child logs to: a regular file, /dev/null, or a pipe that a reader
// drains. The log writes each kind differently, so a log line costs the caller a different
// amount on each; a floor and the path it is held against get the same kind.
#pragma once

#include <string>

#include "BenchShared.h"

namespace oxa_bench {

enum class SinkKind { File, DevNull, Pipe };

const char* sinkName(SinkKind kind);

// One sink for one measurement. For a pipe, a child process drains it into `copyPath`, so
// that what was logged (a refusal, say) can still be counted.
class Sink {
public:
    Sink(SinkKind kind, const std::string& copyPath);
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // The descriptor a child gets as its stderr.
    int fd() const { return mFd; }
    // Once the writers have ended: waits until the drainer has taken everything written before,
    // then returns the file that holds what was logged, or "" for /dev/null.
    std::string finish();

private:
    SinkKind mKind;
    std::string mCopyPath;
    int mFd = -1;
    Child mDrainer;
};

}  // namespace oxa_bench
