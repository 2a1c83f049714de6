// The driver's side of the stress host: two-way calls as `service call` makes them (the
// interface token, then the arguments; the caller waits for the handler), the probe, pings and
// dumps. Every call is timed; one slower than the bound is a failed check, since no call
// should wait long on a service that any one client can stall.
//
// The host's stderr, read by a thread of the driver: each line is checked as it comes and
// only counts are kept, so the run's memory does not grow with the log. Reading can be paused,
// which leaves the host's stderr a full pipe that nobody reads.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/IBinder.h>
#include <utils/String16.h>

#include "Checks.h"
#include "StressProtocol.h"

namespace oxa_stress {

// The start of a forged log line that a name carries after a newline.
constexpr char kForgedText[] = "forged-by-stress";

class HostLink {
public:
    HostLink(const android::sp<android::IBinder>& service, Checks* checks,
             std::chrono::milliseconds bound);

    const android::sp<android::IBinder>& binder() const { return mService; }

    android::status_t call(uint32_t code, std::initializer_list<int32_t> args);
    android::status_t callFloat(uint32_t code, float value);
    android::status_t callName(uint32_t code, const android::String16& name);
    bool probe(int32_t op, ProbeReply* reply);
    android::status_t ping();
    // The dump request with `fd`, two-way; its status.
    android::status_t dump(int fd, const std::vector<android::String16>& args);

    std::chrono::milliseconds slowest() const {
        return std::chrono::milliseconds(mSlowestMs.load());
    }

private:
    android::status_t timed(const char* what, uint32_t code, const android::Parcel& data,
                            android::Parcel* reply);

    const android::sp<android::IBinder> mService;
    Checks* const mChecks;
    const std::chrono::milliseconds mBound;
    std::atomic<int64_t> mSlowestMs{0};
};

class HostLog {
public:
    HostLog(int fd, pid_t hostPid);
    ~HostLog();

    // Before start(), on the caller's thread: reads until a line containing `text` came.
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout);
    void start();
    // Waits for the end of the host's stderr (after the host has gone).
    void join();

    void pause();
    void resume();

    // Lines of priority warning or above that mention "pid N".
    void watchPid(pid_t pid);
    uint64_t watchedPidLines() const { return mWatchedLines.load(); }
    // The lines the host's log says it dropped, in its "N lines dropped" notices so far: the
    // log drops a line rather than wait for a full stderr, and tells so with its next line.
    uint64_t droppedLines() const { return mDroppedLines.load(); }

    struct Counts {
        uint64_t lines = 0;
        uint64_t foreign = 0;  // not a log line of the host's own pid
        uint64_t cut = 0;      // the start of a line, cut inside its prefix by a full stderr
        uint64_t forged = 0;   // a forged line that stands as a line of its own
        uint64_t refusingTwoWay = 0;
        uint64_t vendor = 0;  // the simulated vendor libraries' own messages
        uint64_t dropNotices = 0;
        uint64_t droppedLines = 0;
        std::string firstForeign;
        std::string sanitizer;  // a sanitizer's report, if the host wrote one
    };
    Counts counts() const;

private:
    void run();
    void readSome(char* buf, size_t size);
    // `line` ends with a NUL at `length`.
    void takeLine(const char* line, size_t length);

    const int mFd;
    const pid_t mHostPid;
    std::string mPartial;
    std::thread mReader;
    std::atomic<pid_t> mWatchedPid{-1};
    std::atomic<uint64_t> mWatchedLines{0};
    std::atomic<uint64_t> mDroppedLines{0};
    std::atomic<uint64_t> mDropNotices{0};
    mutable std::mutex mLock;
    std::condition_variable mResumed;
    bool mPaused = false;
    Counts mCounts;
    bool mInSanitizerReport = false;
};

}  // namespace oxa_stress
