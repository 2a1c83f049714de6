// oxa-stress-host: the host process of the stress run. It serves the real OrvexaService, as
// orvexa-host does, through a subclass that writes down every sendAppInfo call before the
// service handles it, and that answers the driver's probe (see StressProtocol.h).
//
// The record goes to a file in the directory given on the command line, through a buffer of
// fixed size, so recording costs the host neither memory nor a write per event, and the
// host's own memory can be measured flat over the run.
//
// Threads: binder pool threads call sendAppInfo and the probe; the record's lock guards the
// buffer, the file and the counts. The probe takes sLastModeLock around its look at the
// node, so no notification is half done while it reads the verdict and the node's log.

#define LOG_TAG "oxa-stress-host"

#include <malloc.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <oxa_host/Paths.h>
#include <sim/DevicePaths.h>
#include <sim/SimDevice.h>
#include <utils/Mutex.h>

#include "OrvexaService.h"
#include "StressProtocol.h"

using namespace android;
using oxa_stress::ProbeReply;
using oxa_stress::Record;

namespace {

constexpr size_t kRecordBuffer = 64 * 1024 / sizeof(Record);
constexpr int kFlushTimeoutMs = 2000;

// Follows sim/kel_events.log from where it was last read: the commands it has recorded, how
// many were "oxa 1", and the last one.
class NodeLog {
public:
    explicit NodeLog(std::string path) : mPath(std::move(path)) {}

    void update(ProbeReply* reply) {
        const int fd = open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[8192];
            ssize_t n;
            while ((n = pread(fd, buf, sizeof(buf), mOffset)) > 0) {
                mOffset += n;
                for (ssize_t i = 0; i < n; ++i) takeChar(buf[i]);
            }
            close(fd);
        }
        reply->nodeCommands = mCommands;
        reply->nodeGameCommands = mGameCommands;
        reply->lastCommand = mLast;
    }

private:
    void takeChar(char c) {
        if (c != '\n') {
            mLine += c;
            return;
        }
        // "<seconds>.<micros> <command>"
        const size_t space = mLine.find(' ');
        const std::string command = space == std::string::npos ? mLine : mLine.substr(space + 1);
        ++mCommands;
        if (command == "oxa 1") {
            ++mGameCommands;
            mLast = 1;
        } else if (command == "oxa 0") {
            mLast = 0;
        } else {
            mLast = oxa_stress::kOtherCommand;
        }
        mLine.clear();
    }

    const std::string mPath;
    off_t mOffset = 0;
    std::string mLine;
    int32_t mCommands = 0;
    int32_t mGameCommands = 0;
    int32_t mLast = oxa_stress::kNoCommand;
};

class StressService : public OrvexaService {
public:
    explicit StressService(std::string recordDir)
        : mRecordDir(std::move(recordDir)),
          mNodeLog(oxa_host::deviceRoot() + "/" + oxa_sim::kKelEventsLog),
          mBuffer(kRecordBuffer) {
        AutoMutex lock(mRecordLock);
        openRoundLocked();
    }

    bool recording() {
        AutoMutex lock(mRecordLock);
        return mFd >= 0;
    }

    void sendAppInfo(uint32_t source, uint32_t state, int32_t pid) override {
        {
            AutoMutex lock(mRecordLock);
            mBuffer[mBuffered++] = {pid, source, state};
            ++mRecorded;
            if (mBuffered == mBuffer.size()) flushLocked();
        }
        OrvexaService::sendAppInfo(source, state, pid);
    }

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code == DUMP_TRANSACTION && (flags & FLAG_ONEWAY)) {
            ++mOnewayDumpsRunning;
            const status_t err = OrvexaService::onTransact(code, data, reply, flags);
            --mOnewayDumpsRunning;
            return err;
        }
        if (code != oxa_stress::kProbeTransaction) {
            return OrvexaService::onTransact(code, data, reply, flags);
        }
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        if (reply == nullptr) return BAD_VALUE;
        const int32_t op = data.readInt32();
#ifdef __GLIBC__
        if (op == oxa_stress::kProbeTrim) malloc_trim(0);
#endif
        ProbeReply answer;
        {
            AutoMutex lock(mRecordLock);
            flushLocked();
            if (op == oxa_stress::kProbeRotate) {
                close(mFd);
                ++mRound;
                openRoundLocked();
            }
            answer.recorded = mRecorded;
            answer.round = mRound;
        }
        lookAtNode(&answer);
        answer.onewayDumpsRunning = mOnewayDumpsRunning.load();
        reply->writeInt64(answer.recorded);
        for (int32_t v : {answer.round, answer.lastMode, answer.kelSwitch, answer.nodeCommands,
                          answer.nodeGameCommands, answer.lastCommand, answer.flushStatus,
                          answer.onewayDumpsRunning}) {
            reply->writeInt32(v);
        }
        return NO_ERROR;
    }

private:
    // Under sLastModeLock no verdict is being taken or notified, so the verdict, the switch
    // and the node's log are seen from one moment.
    void lookAtNode(ProbeReply* answer) {
        AutoMutex lock(sLastModeLock);
        answer->lastMode = sLastMode;
        answer->kelSwitch = receiver().nodeNotifying() ? 1 : 0;
        answer->flushStatus = kel_sim_flush(kelHandle(), kFlushTimeoutMs);
        mNodeLog.update(answer);
    }

    void openRoundLocked() REQUIRES(mRecordLock) {
        char path[512];
        (void)snprintf(path, sizeof(path), oxa_stress::kRecordFilePattern, mRecordDir.c_str(),
                       mRound);
        mFd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (mFd < 0) ALOGE("cannot open the record %s: %s", path, strerror(errno));
    }

    void flushLocked() REQUIRES(mRecordLock) {
        const size_t bytes = mBuffered * sizeof(Record);
        const char* at = reinterpret_cast<const char*>(mBuffer.data());
        size_t done = 0;
        while (mFd >= 0 && done < bytes) {
            const ssize_t n = write(mFd, at + done, bytes - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ALOGE("writing the record: %s", strerror(errno));
                break;
            }
            done += size_t(n);
        }
        mBuffered = 0;
    }

    std::atomic<int32_t> mOnewayDumpsRunning{0};
    const std::string mRecordDir;
    NodeLog mNodeLog;  // used under sLastModeLock
    Mutex mRecordLock;
    std::vector<Record> mBuffer GUARDED_BY(mRecordLock);
    size_t mBuffered GUARDED_BY(mRecordLock) = 0;
    int64_t mRecorded GUARDED_BY(mRecordLock) = 0;
    int32_t mRound GUARDED_BY(mRecordLock) = 0;
    int mFd GUARDED_BY(mRecordLock) = -1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        (void)fprintf(stderr, "usage: oxa-stress-host RECORD_DIR\n");
        return 2;
    }
    sp<IServiceManager> sm = defaultServiceManager();
    const String16 name(kOrvexaServiceName);
    if (sm == nullptr || sm->checkService(name) != nullptr) {
        ALOGE("no service manager, or %s is served already", kOrvexaServiceName);
        return 1;
    }
    sp<StressService> service = new StressService(argv[1]);
    if (!service->recording()) _exit(1);
    const status_t err = sm->addService(name, service);
    if (err != NO_ERROR) {
        ALOGE("cannot register %s: status %d", kOrvexaServiceName, int(err));
        _exit(1);
    }
    ALOGI("%s registered, pid %d", kOrvexaServiceName, int(getpid()));
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    _exit(0);
}
