// The simulated driver's event node: a FIFO at the node's path, drained by a reader thread
// that records every command written to it, in order, in the events log.
//
// The reader holds the FIFO open for reading and writing. A writer's open therefore never
// waits for a reader while this object lives, and the reader never sees end-of-file when a
// writer closes. The reader drains the FIFO as data arrives, so writes do not wait either.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <utils/Condition.h>
#include <utils/Mutex.h>

#include "common/DeviceFiles.h"
#include "common/EventLog.h"
#include "kel/CommandSplitter.h"

namespace oxa_sim {

class EventNode {
public:
    // Makes a fresh FIFO at `node`, replacing whatever stale node is there, and starts
    // recording what it receives into `log` and, in logcat's time form, into `logcatLog`
    // (the form of a replay's commands, so that the two can be diffed). The parent
    // directories must exist; no link is followed to any of them. Returns nullptr, after a
    // line on stderr, when the node cannot be made.
    // Each command is stamped with `clock` (the wall clock unless a test gives its own) when the
    // read that completed it returned, before the logs are opened, so the stamp is the
    // command's arrival at the node, not the time the logs took.
    using Clock = std::function<struct timespec()>;
    static std::unique_ptr<EventNode> start(const DeviceFile& node, const DeviceFile& log,
                                            const DeviceFile& logcatLog, Clock clock = realtimeNow);

    // Stops the reader after recording what the node still holds, and removes the node unless
    // another EventNode has replaced it since.
    ~EventNode();
    EventNode(const EventNode&) = delete;
    EventNode& operator=(const EventNode&) = delete;

    // Waits until everything written to the node before the call is recorded; see
    // kel_sim_flush. 0, -ETIMEDOUT or -EIO.
    int flush(int timeoutMs);

private:
    EventNode(std::string nodePath, std::vector<TimedLog> logs, Clock clock, int fifoFd,
              int wakeFd);

    void run();
    // Reads what the node holds, up to one buffer, and records the commands it completes.
    // Returns the count read, 0 when the node held nothing, or -errno.
    ssize_t drainOnce();
    // Appends the commands the splitter has completed to the log, stamped `arrived`.
    void record(bool nodeDrained, const struct timespec& arrived);
    void stopReader();
    void removeNodeIfOurs() const;

    const std::string mNodePath;
    const std::vector<TimedLog> mLogs;  // the record first: its lines count as recorded
    const Clock mClock;
    const int mFifoFd;
    const int mWakeFd;  // an eventfd; written once to stop the reader

    // Only the reader thread touches the splitter.
    CommandSplitter mSplitter;

    android::Mutex mLock;
    android::Condition mRecordedChanged;
    // Bytes read from the FIFO so far. Reads happen under mLock so that a flush sees this
    // count and the FIFO's fill level from the same moment.
    uint64_t mBytesRead GUARDED_BY(mLock) = 0;
    // Bytes whose commands have been handed to the log (recorded or counted as lost).
    uint64_t mBytesRecorded GUARDED_BY(mLock) = 0;
    uint64_t mLostCommands GUARDED_BY(mLock) = 0;
    bool mReaderStopped GUARDED_BY(mLock) = false;

    std::thread mReader;
};

}  // namespace oxa_sim
