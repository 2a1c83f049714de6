/*
 * Serves a scripted binder object to tests in other processes and gives those tests the client
 * calls to reach it. A request goes through onTransact, which passes codes outside the echo range
 * to BBinder, checks the interface token and then answers inline or through a private helper.
 * Calls that wait or count share one mutex, one condition and counters that only grow, so a test
 * can line up threads from outside. The server side must register its object before it joins the
 * thread pool; the client side first waits for the name, then sends token-prefixed parcels and
 * unpacks replies in the order the service wrote them.
 */
#include "EchoService.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/String8.h>

#include "BinderServer.h"
#include "TestEnv.h"

using namespace android;

namespace oxa_test {

namespace {

class EchoService : public BBinder {
public:
    const String16& getInterfaceDescriptor() const override {
        // Allocated once and never freed, so the returned reference stays valid for threads still
        // serving calls while the process exits.
        static const String16* const sDescriptor = new String16(kEchoDescriptor);
        return *sDescriptor;
    }

    // Builds the whole text before a single write; two arguments a and b give "args=2 [a] [b]" and
    // a newline.
    status_t dump(int fd, const Vector<String16>& args) override {
        std::string text = "args=" + std::to_string(args.size());
        for (const String16& a : args) text += " [" + std::string(String8(a).string()) + "]";
        text += "\n";
        return write(fd, text.data(), text.size()) == ssize_t(text.size()) ? NO_ERROR : -errno;
    }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        // The range test relies on ECHO being the first code and CONNECTIONS the last. A code
        // added after CONNECTIONS would go to BBinder and never reach the switch.
        if (code < ECHO || code > CONNECTIONS) return BBinder::onTransact(code, data, reply, flags);
        // Besides comparing the token with getInterfaceDescriptor, this moves the read position
        // past it, so the reads below start at the call's own arguments.
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        IPCThreadState* ipc = IPCThreadState::self();
        switch (code) {
            case ECHO:
                reply->writeInt32(data.readInt32());
                reply->writeInt64(data.readInt64());
                reply->writeFloat(data.readFloat());
                reply->writeString16(data.readString16());
                return NO_ERROR;
            case WHO:
                reply->writeInt32(ipc->getCallingPid());
                reply->writeInt32(int32_t(ipc->getCallingUid()));
                return NO_ERROR;
            case RECORD: {
                const int32_t sender = data.readInt32();
                const int32_t sequence = data.readInt32();
                return record(sender, sequence, ipc);
            }
            case RECORDS: return records(reply);
            case MEET: return meet(data.readInt32());
            case HOLD: return hold();
            case RELEASE: {
                Mutex::Autolock lock(mLock);
                ++mReleases;
                // Broadcast, because HOLD, MEET and PARK calls all wait on the same condition;
                // waking a single thread could pick one whose own test still fails and leave the
                // right HOLD asleep.
                mChanged.broadcast();
                return NO_ERROR;
            }
            case FAIL: return data.readInt32();
            case BLOB: {
                const int32_t len = data.readInt32();
                // The sign is tested before the cast, since a negative length would become a huge
                // size_t. readInplace gives null when the parcel holds fewer bytes than asked for.
                const void* bytes = len >= 0 ? data.readInplace(size_t(len)) : nullptr;
                if (bytes == nullptr) return BAD_VALUE;
                reply->writeInt32(len);
                return reply->write(bytes, size_t(len));
            }
            case PIPE_FD: return pipeFd(reply);
            case PARK: {
                Mutex::Autolock lock(mLock);
                ++mParked;
                // Waiting gives up mLock, so other calls go on. Every wake-up leads straight back
                // to waiting, so each PARK takes one binder thread for the life of the process.
                for (;;) mChanged.wait(mLock);
            }
            case PARKED: {
                Mutex::Autolock lock(mLock);
                reply->writeInt32(mParked);
                return NO_ERROR;
            }
            case SIZED: return sized(data.readInt32(), reply);
            case HELD: {
                Mutex::Autolock lock(mLock);
                return reply->writeInt32(mHolds);
            }
            case SPACE_WAITS: {
                const BinderServer::SpaceWaits waits = BinderServer::instance().spaceWaits();
                reply->writeInt32(int32_t(waits.heldBack));
                return reply->writeInt64(int64_t(waits.resumes));
            }
            case SHELL_ROOM: {
                const BoundedExecutor::Share room = BinderServer::instance().shellCommandRoom();
                reply->writeInt32(int32_t(room.running));
                return reply->writeInt32(int32_t(room.waiting));
            }
            case DUMP_ROOM: {
                const BoundedExecutor::Share room = BinderServer::instance().dumpRoom();
                reply->writeInt32(int32_t(room.running));
                return reply->writeInt32(int32_t(room.waiting));
            }
            case CONNECTIONS: {
                const BinderServer::Connections held = BinderServer::instance().connections();
                reply->writeInt32(int32_t(held.held));
                return reply->writeInt32(int32_t(held.turnedAway));
            }
        }
        return UNKNOWN_TRANSACTION;
    }

private:
    // Detects RECORD calls that run at the same time. fetch_add returns the value before the
    // increment, so 0 means nobody else was inside; a second caller gets 1 and sets mOverlapped,
    // which is never cleared.
    status_t record(int32_t sender, int32_t sequence, IPCThreadState* ipc) {
        if (mInside.fetch_add(1) != 0) mOverlapped = true;
        {
            // Taken only after mInside has been raised. With the counter inside the lock, calls
            // would be serialised first and an overlap could never show.
            Mutex::Autolock lock(mLock);
            mRecords.push_back(
                    Record{sender, sequence, ipc->getCallingPid(), int32_t(ipc->getCallingUid())});
        }
        mInside.fetch_sub(1);
        return NO_ERROR;
    }

    // Written whole and then cut to the size, so the data is exactly n bytes, not padded.
    static status_t sized(int32_t n, Parcel* reply) {
        if (n < 0) return BAD_VALUE;
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
        // Parcel::write pads to a multiple of four: for n = 5 it takes up 8 bytes, and setDataSize
        // then brings the reply back to 5.
        const status_t err = reply->write(bytes.data(), bytes.size());
        return err != NO_ERROR ? err : reply->setDataSize(bytes.size());
    }

    status_t records(Parcel* reply) {
        Mutex::Autolock lock(mLock);
        reply->writeInt32(int32_t(mRecords.size()));
        reply->writeInt32(mOverlapped ? 1 : 0);
        for (const Record& r : mRecords) {
            reply->writeInt32(r.sender);
            reply->writeInt32(r.sequence);
            reply->writeInt32(r.pid);
            reply->writeInt32(r.uid);
        }
        return NO_ERROR;
    }

    status_t meet(int32_t n) {
        Mutex::Autolock lock(mLock);
        // Not lowered on return, so a caller that wakes late still finds the count at n or above
        // even if the others have already left.
        ++mMeeting;
        mChanged.broadcast();
        const nsecs_t deadline = systemTime() + ms2ns(10000);
        while (mMeeting < n) {
            // Worked out afresh after each wake-up, so broadcasts meant for other waiters can't
            // stretch the ten-second limit.
            const nsecs_t left = deadline - systemTime();
            if (left <= 0) return TIMED_OUT;
            mChanged.waitRelative(mLock, left);
        }
        return NO_ERROR;
    }

    // The n-th HOLD returns after the n-th RELEASE, whichever of the two ran first.
    status_t hold() {
        Mutex::Autolock lock(mLock);
        // Acts as a zero-based ticket: the first HOLD gets 0 and passes once mReleases is 1, the
        // second gets 1 and needs 2.
        const int32_t mine = mHolds++;
        while (mReleases <= mine) mChanged.wait(mLock);
        return NO_ERROR;
    }

    static status_t pipeFd(Parcel* reply) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
        const ssize_t n = write(fds[1], "hello", 5);
        // Closing the write end before replying lets the receiver read the five bytes and then
        // reach end of file instead of blocking.
        close(fds[1]);
        // The parcel gets its own duplicate, so the local read end can be closed on both outcomes.
        const status_t err = n == 5 ? reply->writeDupFileDescriptor(fds[0]) : UNKNOWN_ERROR;
        close(fds[0]);
        return err;
    }

    Mutex mLock;
    Condition mChanged;
    std::vector<Record> mRecords GUARDED_BY(mLock);
    int32_t mMeeting GUARDED_BY(mLock) = 0;
    int32_t mParked GUARDED_BY(mLock) = 0;
    int32_t mHolds GUARDED_BY(mLock) = 0;
    int32_t mReleases GUARDED_BY(mLock) = 0;
    std::atomic<int> mInside{0};
    // Atomic because record() sets it without holding mLock, while records() reads it under the
    // lock.
    std::atomic<bool> mOverlapped{false};
};

// The echo service with a shell command: in, out and err, then the arguments; it writes to out
// what its dump would.
class EchoWithShellCommand : public EchoService {
protected:
    // Catches the shell command before the base class, whose range test would hand it to BBinder.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != SHELL_COMMAND_TRANSACTION)
            return EchoService::onTransact(code, data, reply, flags);
        // The results for in and err are dropped, but both reads are needed to move on to the next
        // item. The parcel keeps ownership of the descriptors, so none is closed here.
        data.readFileDescriptor();
        const int out = data.readFileDescriptor();
        data.readFileDescriptor();
        Vector<String16> args;
        const int32_t argc = data.readInt32();
        // Also stops when the data runs out, so an argc larger than what was sent adds no made-up
        // arguments.
        for (int32_t i = 0; i < argc && data.dataAvail() > 0; ++i) args.add(data.readString16());
        return out < 0 ? BAD_VALUE : dump(out, args);
    }
};

int serve(const char* name, size_t maxThreads, const sp<EchoService>& service) {
    if (defaultServiceManager()->addService(String16(name), service) != NO_ERROR) return 3;
    ProcessState::self()->setThreadPoolMaxThreadCount(maxThreads);
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

}  // namespace

int serveEcho(const char* name, size_t maxThreads) {
    return serve(name, maxThreads, new EchoService());
}

int serveEchoWithShellCommand(const char* name) {
    return serve(name, ProcessState::kDefaultMaxThreads, new EchoWithShellCommand());
}

sp<IBinder> waitForService(const char* name, const std::function<bool()>& alive) {
    sp<IBinder> binder;
    waitFor(
            [&] {
                // checkService looks once and doesn't block, which leaves the time limit and the
                // alive() test in charge of the waiting.
                binder = defaultServiceManager()->checkService(String16(name));
                return binder != nullptr || !alive();
            },
            std::chrono::milliseconds(10000));
    // Null covers both a server that exited and a timeout, so the result of waitFor isn't needed.
    return binder;
}

void writeEchoToken(Parcel* p) { p->writeInterfaceToken(String16(kEchoDescriptor)); }

bool askEcho(const sp<IBinder>& binder, uint32_t code, Parcel* reply) {
    Parcel data;
    writeEchoToken(&data);
    return binder->transact(code, data, reply) == NO_ERROR;
}

bool releaseHold(const sp<IBinder>& binder) {
    Parcel reply;
    return askEcho(binder, RELEASE, &reply);
}

// Mirrors records() field by field; a change to the order or number of fields there must be made
// here too. When the transaction fails, *records and *overlapped keep their earlier values.
bool readRecords(const sp<IBinder>& binder, std::vector<Record>* records, bool* overlapped) {
    Parcel data, reply;
    writeEchoToken(&data);
    if (binder->transact(RECORDS, data, &reply) != NO_ERROR) return false;
    const int32_t count = reply.readInt32();
    *overlapped = reply.readInt32() != 0;
    // Polling calls this repeatedly with the same vector, and without the clear the records would
    // pile up and reach the wanted count too early.
    records->clear();
    for (int32_t i = 0; i < count; ++i) {
        Record r;
        r.sender = reply.readInt32();
        r.sequence = reply.readInt32();
        r.pid = reply.readInt32();
        r.uid = reply.readInt32();
        records->push_back(r);
    }
    // Bytes left over mean the two sides disagree on the layout, which counts as failure even
    // though *records has been filled.
    return reply.dataAvail() == 0;
}

bool waitForRecords(const sp<IBinder>& binder, size_t count, std::vector<Record>* records,
                    bool* overlapped) {
    return waitFor(
            [&] { return readRecords(binder, records, overlapped) && records->size() >= count; },
            std::chrono::milliseconds(20000));
}

}  // namespace oxa_test
