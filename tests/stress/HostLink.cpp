/*
 * Sends timed binder calls to the service and sorts the host's log output into counts. Each call
 * builds its parcel and goes through timed, which records the slowest answer and checks the bound
 * whatever status came back. On the log side, bytes pass from the descriptor through readSome,
 * which cuts them into lines, to takeLine, which parses and classifies each one. waitForLine and
 * the thread of start read the same descriptor and share the unfinished line, so waiting has to be
 * over before the thread starts. The reader ends at end of file or on a read error.
 */
#include "HostLink.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <binder/Parcel.h>

#include "IOrvexaService.h"
#include "Reporters.h"

using namespace android;

namespace oxa_stress {

namespace {

// Sanitizer reports run to many lines; this much is kept to print.
constexpr size_t kSanitizerKept = 16 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

bool startsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool isSanitizerLine(const char* line) {
    return startsWith(line, "==") || strstr(line, "ThreadSanitizer") != nullptr ||
           strstr(line, "AddressSanitizer") != nullptr ||
           strstr(line, "runtime error:") != nullptr || startsWith(line, "SUMMARY: ");
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A log line, "MM-DD HH:MM:SS.mmm  PID  TID P TAG: text", taken apart by hand: the reader has
// to keep up with a host that logs tens of thousands of lines a second, on two cores shared
// with it and under a sanitizer.
struct ParsedLine {
    bool prefixed = false;
    int pid = -1;
    char prio = 0;
    // Points into the parsed line itself, so it lives only as long as that buffer.
    const char* text = "";  // after the tag's ": ", up to the line's end (NUL-terminated)
};

// A line's date and time, "MM-DD HH:MM:SS.mmm", as a pattern of digits and separators.
constexpr char kStamp[] = "dd-dd dd:dd:dd.ddd";
constexpr size_t kStampLength = sizeof(kStamp) - 1;

// How many of the line's first characters (at most the stamp's length) match the stamp.
size_t stampMatched(const char* line, size_t length) {
    size_t at = 0;
    while (at < length && at < kStampLength &&
           (kStamp[at] == 'd' ? isDigit(line[at]) : line[at] == kStamp[at])) {
        ++at;
    }
    return at;
}

// From "03-07 12:00:01.250  412  430 W Tag: late" this takes pid 412, priority W and the text
// "late". Any mismatch before the priority returns with prefixed still false. The line must end in
// a NUL, because the search for ": " ignores length.
ParsedLine parseLine(const char* line, size_t length) {
    ParsedLine p;
    if (stampMatched(line, length) < kStampLength) return p;
    size_t at = kStampLength;
    int ids[2] = {0, 0};
    for (int& id : ids) {
        if (at >= length || line[at] != ' ') return p;
        while (at < length && line[at] == ' ') ++at;
        if (at >= length || !isDigit(line[at])) return p;
        for (int digits = 0; at < length && isDigit(line[at]); ++at, ++digits) {
            // Nine digits at most keep the sum within an int; a tenth makes the line unprefixed.
            if (digits == 9) return p;
            id = id * 10 + (line[at] - '0');
        }
    }
    if (at + 2 >= length || line[at] != ' ' || line[at + 2] != ' ') return p;
    p.prio = line[at + 1];
    at += 2;
    while (at < length && line[at] == ' ') ++at;
    p.prefixed = true;
    p.pid = ids[0];
    const char* colon = strstr(line + at, ": ");
    if (colon != nullptr) p.text = colon + 2;
    return p;
}

// The start of a log line, cut before its priority letter and the space after it: what a
// terminal or a socket that took only part of a write leaves, ended by the writer's next line.
bool isCutPrefix(const char* line, size_t length) {
    if (length == 0) return false;
    size_t at = stampMatched(line, length);
    // A line shorter than the stamp must match it to its last character: "03-07 12:0" counts as
    // cut, "03-07 noon" does not.
    if (at < std::min(length, kStampLength)) return false;
    // Then only the ids, and perhaps the priority letter that ends them.
    while (at < length && (line[at] == ' ' || isDigit(line[at]))) ++at;
    if (at + 1 == length && line[at - 1] == ' ' && strchr("VDIWEF", line[at]) != nullptr)
        return true;
    return at == length;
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
    // A failed exchange reloads slowest, so the loop ends once this time is stored or another
    // thread has stored one at least as long.
    while (took.count() > slowest && !mSlowestMs.compare_exchange_weak(slowest, took.count())) {
    }
    // The time is cut to whole milliseconds, so with a bound of 1000 ms a call of 1000.9 ms still
    // passes.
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

// Leaves out untouched when the call fails. The reads must follow the order in which the service
// writes the reply, since a parcel carries no field names.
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

// Ping and dump are binder's own transactions, so their parcels carry no interface token.
status_t HostLink::ping() {
    Parcel data, reply;
    return timed("ping", IBinder::PING_TRANSACTION, data, &reply);
}

status_t HostLink::dump(int fd, const std::vector<String16>& args) {
    Parcel data, reply;
    // The parcel does not take ownership of fd; closing it stays with the caller.
    data.writeFileDescriptor(fd);
    data.writeInt32(int32_t(args.size()));
    for (const String16& a : args) data.writeString16(a);
    return timed("dump", IBinder::DUMP_TRANSACTION, data, &reply);
}

HostLog::HostLog(int fd, pid_t hostPid) : mFd(fd), mHostPid(hostPid) {}

HostLog::~HostLog() {
    // A paused reader waits on the condition and would never reach its end, so it is resumed
    // before the join. The join then lasts until the log's writers have closed their end or a read
    // fails.
    resume();
    if (mReader.joinable()) mReader.join();
    close(mFd);
}

// What is read here is counted as well, including anything after the match. Text consumed by an
// earlier call is not found again.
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
        // This turns each newline in buf into a NUL before the copy below, so text has to lie
        // within one line.
        readSome(buf.data(), size_t(n));
        recent.append(buf.data(), size_t(n));
        if (recent.find(text) != std::string::npos) return true;
        // Keeping as many bytes as text has is enough to join a split match: for "ready", a read
        // ending in "rea" is completed by one starting with "dy".
        if (recent.size() > text.size()) recent.erase(0, recent.size() - text.size());
    }
}

void HostLog::start() { mReader = std::thread(&HostLog::run, this); }

void HostLog::join() {
    resume();
    if (mReader.joinable()) mReader.join();
}

// Takes effect before the reader's next read; one already blocked in read still handles the chunk
// it gets.
void HostLog::pause() {
    std::lock_guard<std::mutex> lock(mLock);
    mPaused = true;
}

void HostLog::resume() {
    std::lock_guard<std::mutex> lock(mLock);
    mPaused = false;
    mResumed.notify_all();
}

// Zero or a negative pid turns the matching off. Lines already taken are not looked at again.
void HostLog::watchPid(pid_t pid) { mWatchedPid.store(pid); }

HostLog::Counts HostLog::counts() const {
    std::lock_guard<std::mutex> lock(mLock);
    Counts c = mCounts;
    // takeLine updates these two under mLock, so the copy agrees with the other counts.
    c.dropNotices = mDropNotices.load();
    c.droppedLines = mDroppedLines.load();
    return c;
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
    // The last line may have come without a newline; it is counted here, once no more input can
    // complete it.
    std::lock_guard<std::mutex> lock(mLock);
    if (!mPartial.empty()) takeLine(mPartial.c_str(), mPartial.size());
}

// Lines that lie whole in buf are parsed in place, without a copy. After "ab\ncd" and then "ef\n",
// takeLine has seen "ab" and "cdef", with "cd" held in mPartial in between.
void HostLog::readSome(char* buf, size_t size) {
    std::lock_guard<std::mutex> lock(mLock);
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] != '\n') continue;
        buf[i] = '\0';
        if (mPartial.empty()) {
            takeLine(buf + start, i - start);
        } else {
            mPartial.append(buf + start, i - start);
            takeLine(mPartial.c_str(), mPartial.size());
            mPartial.clear();
        }
        start = i + 1;
    }
    mPartial.append(buf + start, size - start);
}

// Callers hold mLock. The order of the tests matters: drop notices and the watched pid come first,
// so they are still noticed inside a sanitizer report.
void HostLog::takeLine(const char* line, size_t length) {
    const ParsedLine p = parseLine(line, length);
    if (p.prefixed && isDigit(p.text[0])) {
        unsigned long long dropped = 0;
        if (sscanf(p.text, "%llu lines dropped: stderr was full", &dropped) == 1) {
            mDroppedLines.fetch_add(dropped);
            mDropNotices.fetch_add(1);
        }
    }
    const pid_t watched = mWatchedPid.load();
    if (p.prefixed && watched > 0 && (p.prio == 'W' || p.prio == 'E' || p.prio == 'F') &&
        strstr(p.text, ("pid " + std::to_string(watched)).c_str()) != nullptr) {
        mWatchedLines.fetch_add(1);
    }

    ++mCounts.lines;
    // Once a report begins, nothing here clears the flag: each later line counts in lines but gets
    // no further class.
    if (mInSanitizerReport || (!p.prefixed && isSanitizerLine(line))) {
        mInSanitizerReport = true;
        // The size is tested before the append, so the last line kept may run past the limit.
        if (mCounts.sanitizer.size() < kSanitizerKept) {
            mCounts.sanitizer.append(line, length).append("\n");
        }
        return;
    }
    if (!p.prefixed && startsWith(line, "lib") && strstr(line, ": ") != nullptr) {
        ++mCounts.vendor;
        return;
    }
    // Neither this nor the forged count returns, so such a line also counts as foreign when its
    // pid is not the host's.
    if (p.prefixed && startsWith(p.text, "Refusing a two-way call")) ++mCounts.refusingTwoWay;
    if (p.prefixed && startsWith(p.text, kForgedText)) ++mCounts.forged;
    // Has to come before the foreign test, which would otherwise take a half-written prefix for a
    // stranger's output.
    if (!p.prefixed && isCutPrefix(line, length)) {
        ++mCounts.cut;
        return;
    }
    if (!p.prefixed || p.pid != mHostPid) {
        if (mCounts.foreign == 0) mCounts.firstForeign.assign(line, std::min<size_t>(length, 200));
        ++mCounts.foreign;
    }
}

}  // namespace oxa_stress
