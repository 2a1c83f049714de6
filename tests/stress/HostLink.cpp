#include "HostLink.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <binder/Parcel.h>

#include "IOrvexaService.h"
#include "Reporters.h"

using namespace android;

namespace oxa_stress {

namespace {

// Sanitizer reports run to many lines; this much is kept to print.
constexpr size_t kSanitizerKept = 16 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

bool isSanitizerLine(const std::string& line) {
    return line.rfind("==", 0) == 0 || line.find("ThreadSanitizer") != std::string::npos ||
           line.find("AddressSanitizer") != std::string::npos ||
           line.find("runtime error:") != std::string::npos || line.rfind("SUMMARY: ", 0) == 0;
}

}  // namespace

HostLink::HostLink(const sp<IBinder>& service, Checks* checks, std::chrono::milliseconds bound)
    : mService(service), mChecks(checks), mBound(bound) {}

status_t HostLink::timed(const char* what, uint32_t code, const Parcel& data, Parcel* reply) {
    const auto start = std::chrono::steady_clock::now();
    const status_t err = mService->transact(code, data, reply, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    int64_t slowest = mSlowestMs.load();
    while (took.count() > slowest && !mSlowestMs.compare_exchange_weak(slowest, took.count())) {
    }
    mChecks->check("two-way calls answered within " + std::to_string(mBound.count()) + " ms",
                   took <= mBound,
                   std::string(what) + " " + std::to_string(code) + " took " +
                           std::to_string(took.count()) + " ms");
    return err;
}

status_t HostLink::call(uint32_t code, std::initializer_list<int32_t> args) {
    Parcel data, reply;
    data.writeInterfaceToken(IOrvexaService::descriptor);
    for (int32_t v : args) data.writeInt32(v);
    return timed("call", code, data, &reply);
}

status_t HostLink::callFloat(uint32_t code, float value) {
    Parcel data, reply;
    data.writeInterfaceToken(IOrvexaService::descriptor);
    data.writeFloat(value);
    return timed("call", code, data, &reply);
}

status_t HostLink::callName(uint32_t code, const String16& name) {
    Parcel data, reply;
    data.writeInterfaceToken(IOrvexaService::descriptor);
    data.writeString16(name);
    return timed("call", code, data, &reply);
}

bool HostLink::probe(int32_t op, ProbeReply* out) {
    Parcel data, reply;
    data.writeInterfaceToken(IOrvexaService::descriptor);
    data.writeInt32(op);
    if (timed("probe", kProbeTransaction, data, &reply) != NO_ERROR) return false;
    out->recorded = reply.readInt64();
    out->round = reply.readInt32();
    out->lastMode = reply.readInt32();
    out->kelSwitch = reply.readInt32();
    out->nodeCommands = reply.readInt32();
    out->nodeGameCommands = reply.readInt32();
    out->lastCommand = reply.readInt32();
    out->flushStatus = reply.readInt32();
    out->onewayDumpsRunning = reply.readInt32();
    return true;
}

status_t HostLink::ping() {
    Parcel data, reply;
    return timed("ping", IBinder::PING_TRANSACTION, data, &reply);
}

status_t HostLink::dump(int fd, const std::vector<String16>& args) {
    Parcel data, reply;
    data.writeFileDescriptor(fd);
    data.writeInt32(int32_t(args.size()));
    for (const String16& a : args) data.writeString16(a);
    return timed("dump", IBinder::DUMP_TRANSACTION, data, &reply);
}

HostLog::HostLog(int fd, pid_t hostPid) : mFd(fd), mHostPid(hostPid) {}

HostLog::~HostLog() {
    resume();
    if (mReader.joinable()) mReader.join();
    close(mFd);
}

bool HostLog::waitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<char> buf(kReadChunk);
    std::string recent;  // the end of what came before, for a text cut between two reads
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p = {mFd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        const ssize_t n = read(mFd, buf.data(), buf.size());
        if (n <= 0) return false;
        readSome(buf.data(), size_t(n));
        recent.append(buf.data(), size_t(n));
        if (recent.find(text) != std::string::npos) return true;
        if (recent.size() > text.size()) recent.erase(0, recent.size() - text.size());
    }
}

void HostLog::start() { mReader = std::thread(&HostLog::run, this); }

void HostLog::join() {
    resume();
    if (mReader.joinable()) mReader.join();
}

void HostLog::pause() {
    std::lock_guard<std::mutex> lock(mLock);
    mPaused = true;
}

void HostLog::resume() {
    std::lock_guard<std::mutex> lock(mLock);
    mPaused = false;
    mResumed.notify_all();
}

void HostLog::watchPid(pid_t pid) { mWatchedPid.store(pid); }

HostLog::Counts HostLog::counts() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCounts;
}

void HostLog::run() {
    std::vector<char> buf(kReadChunk);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mLock);
            mResumed.wait(lock, [this] { return !mPaused; });
        }
        const ssize_t n = read(mFd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        readSome(buf.data(), size_t(n));
    }
    if (!mPartial.empty()) takeLine(mPartial);
}

void HostLog::readSome(char* buf, size_t size) {
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] != '\n') continue;
        if (mPartial.empty()) {
            takeLine(std::string(buf + start, i - start));
        } else {
            mPartial.append(buf + start, i - start);
            takeLine(mPartial);
            mPartial.clear();
        }
        start = i + 1;
    }
    mPartial.append(buf + start, size - start);
}

void HostLog::takeLine(const std::string& line) {
    // "MM-DD HH:MM:SS.mmm  PID  TID P TAG: text"
    int pid = -1, tid = -1, textAt = -1;
    char prio = 0;
    const bool prefixed = sscanf(line.c_str(), "%*2d-%*2d %*2d:%*2d:%*2d.%*3d %d %d %c %n", &pid,
                                 &tid, &prio, &textAt) == 3 &&
                          textAt > 0;
    const size_t colon = prefixed ? line.find(": ", size_t(textAt)) : std::string::npos;
    const std::string text = colon == std::string::npos ? "" : line.substr(colon + 2);

    const pid_t watched = mWatchedPid.load();
    if (prefixed && watched > 0 && (prio == 'W' || prio == 'E' || prio == 'F') &&
        text.find("pid " + std::to_string(watched)) != std::string::npos) {
        mWatchedLines.fetch_add(1);
    }

    std::lock_guard<std::mutex> lock(mLock);
    ++mCounts.lines;
    if (mInSanitizerReport || (!prefixed && isSanitizerLine(line))) {
        mInSanitizerReport = true;
        if (mCounts.sanitizer.size() < kSanitizerKept) mCounts.sanitizer += line + "\n";
        return;
    }
    if (!prefixed && line.rfind("lib", 0) == 0 && line.find(": ") != std::string::npos) {
        ++mCounts.vendor;
        return;
    }
    if (prefixed && text.rfind("Refusing a two-way call", 0) == 0) ++mCounts.refusingTwoWay;
    if (prefixed && text.rfind(kForgedText, 0) == 0) ++mCounts.forged;
    if (!prefixed || pid != mHostPid) {
        if (mCounts.foreign == 0) mCounts.firstForeign = line.substr(0, 200);
        ++mCounts.foreign;
    }
}

}  // namespace oxa_stress
