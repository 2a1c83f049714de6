// A binder service for the cross-process tests, and the main of a process that serves it.
#pragma once

#include <sys/types.h>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include <functional>
#include <string>
#include <vector>

namespace oxa_test {

constexpr const char* kEchoDescriptor = "oxa.test.IEcho";

// The calls of the echo service. Each checks the interface token first.
enum EchoCode : uint32_t {
    ECHO = android::IBinder::FIRST_CALL_TRANSACTION,  // int32, int64, float, String16: sent back
    WHO,          // replies the caller's pid and uid as the service saw them
    RECORD,       // one-way: int32 sender, int32 sequence; kept with the calling pid and uid
    RECORDS,      // replies int32 count, int32 overlapped (1 if two RECORDs ever ran at once),
                  // then per record: sender, sequence, pid, uid
    MEET,         // int32 n: returns once n MEET calls are inside at the same time (TIMED_OUT
                  // after 10 s)
    HOLD,         // one-way: keeps the service's one-way queue busy until RELEASE
    RELEASE,      // lets HOLD return (the n-th HOLD returns after the n-th RELEASE)
    FAIL,         // int32 status: returns that status
    BLOB,         // int32 length, that many bytes: sent back
    PIPE_FD,      // replies a descriptor of a pipe that holds "hello"
    PARK,         // never returns
    PARKED,       // replies the number of PARK calls inside
    SIZED,        // int32 n: a reply of exactly n bytes, byte i being uint8_t(i * 7)
    HELD,         // replies the number of HOLD calls begun
    SPACE_WAITS,  // replies the server's connections held back for one-way space now
                  // (int32) and how often held-back connections were watched again (int64)
    SHELL_ROOM,   // replies the server's shell commands running and waiting now (int32 each)
    DUMP_ROOM,    // replies the server's dumps running now and waiting now (int32 each)
    CONNECTIONS,  // replies the connections that count against the peers' shares now and
                  // those turned away and not yet closed (int32 each)
};
// Its dump writes "args=N [arg]...\n" to the caller's descriptor, in one write that waits for
// the reader; so does its shell command (SHELL_COMMAND_TRANSACTION) to the caller's out, where it
// has one.

struct Record {
    int32_t sender;
    int32_t sequence;
    int32_t pid;
    int32_t uid;
};

// Registers an echo service as `name`, starts the pool (at most `maxThreads` threads) and
// serves on the calling thread too. Returns only when the registration failed (with 3).
int serveEcho(const char* name, size_t maxThreads = 15);
// The same, for an echo service with a shell command of its own (without one, it answers a
// shell command as any object without one does).
int serveEchoWithShellCommand(const char* name);

// The service under `name` once it answers, or null when `server` exits first or 10 s pass.
android::sp<android::IBinder> waitForService(const char* name, const std::function<bool()>& alive);

// Writes the echo service's interface token.
void writeEchoToken(android::Parcel* p);

// A two-way call of `code` that carries the token alone, for the calls that only ask; false
// if it failed.
bool askEcho(const android::sp<android::IBinder>& binder, uint32_t code, android::Parcel* reply);

// Lets the next HOLD of the service behind `binder` return; false if the call failed.
bool releaseHold(const android::sp<android::IBinder>& binder);

// The records of the service behind `binder`; false if the call failed.
bool readRecords(const android::sp<android::IBinder>& binder, std::vector<Record>* records,
                 bool* overlapped);

// Waits (20 s at most) until the service behind `binder` has at least `count` records; false
// when it has not by then. *records holds what it had last.
bool waitForRecords(const android::sp<android::IBinder>& binder, size_t count,
                    std::vector<Record>* records, bool* overlapped);

}  // namespace oxa_test
