// What every fuzz target of this tree shares: a private service directory and device root,
// a quiet log, and the checks that end a run with a crash report when an invariant breaks.
#pragma once

#include <string>
#include <vector>

namespace oxa_fuzz {

// Makes fresh temporary OXA_BINDER_DIR and OXA_DEVICE_ROOT (the root with sim/ and
// d/kel/hal/), sets both for this process, and removes both trees when the process exits.
// Call it once, before anything reads the variables.
void usePrivateDirs();
const std::string& deviceRoot();
const std::string& binderDir();
// A path under the device root.
std::string devicePath(const std::string& relative);
// Replaces the file at `relative` under the device root; aborts when it cannot.
void writeDeviceFile(const std::string& relative, const std::string& content);

// Sends every log line to nowhere (OXA_FUZZ_LOG=1 keeps them on stderr, for a reproduction).
// Only the first call does anything.
void quietLog();

// A descriptor of /dev/null that lives as long as the process, to hand to parcels.
int spareDescriptor();

// The descriptors this process has open, by number.
std::vector<int> openDescriptors();
// Aborts, naming `what` and every descriptor that differs, when the process has not exactly
// the descriptors of `expected` open.
void expectDescriptors(const std::vector<int>& expected, const char* what);
// True when `fd` is an open descriptor.
bool isOpen(int fd);

// Lists on stderr every thread of this process with the system call it is in, for a report
// of a hang.
void listThreads();

// Reports a broken invariant on stderr and aborts, which libFuzzer records as a crash.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace oxa_fuzz

#define FUZZ_CHECK(cond, ...)                                        \
    do {                                                             \
        if (!(cond)) ::oxa_fuzz::fail("check failed: " __VA_ARGS__); \
    } while (0)
