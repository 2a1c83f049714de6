// The dump's arguments, as dumpsys sends them, to the real service, in and out of debug mode.
//
// Input:
//   u8   bit 0 debug mode; bit 1 through DUMP_TRANSACTION (else a direct dump call); bit 2 the
//        arguments as raw UTF-16 units (else UTF-8); bit 3 the argument count as a raw u32
//   u8   events that set the scene first (at most 7), each u32 source and u32 state
//   u32  the count (with bit 3)
//   ...  the arguments, separated by NUL bytes (UTF-8) or NUL units (UTF-16)
//
// Checked, on what reaches the descriptor: outside debug mode and without "--version" first
// the dump is empty; "--version" first ends it with the policy version line; debug mode starts
// it with the statistics; no line is longer than the 255 bytes the formatting allows.

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/Vector.h>

#include "support/FuzzEnv.h"
#include "support/FuzzInput.h"
#include "support/ServiceHarness.h"

using namespace android;
using namespace oxa_fuzz;

namespace {

constexpr size_t kMaxLine = 255;

enum Flags : uint8_t {
    kDebug = 1 << 0,
    kThroughTransaction = 1 << 1,
    kUtf16 = 1 << 2,
    kRawCount = 1 << 3,
};

Vector<String16> splitArguments(const std::vector<uint8_t>& rest, bool utf16) {
    Vector<String16> args;
    if (utf16) {
        std::u16string units((rest.size() / 2), u'\0');
        if (!units.empty()) memcpy(&units[0], rest.data(), units.size() * 2);
        size_t start = 0;
        for (size_t end; (end = units.find(u'\0', start)) != std::u16string::npos; start = end + 1)
            args.add(String16(units.data() + start, end - start));
        if (start < units.size()) args.add(String16(units.data() + start, units.size() - start));
    } else {
        const std::string text(rest.begin(), rest.end());
        size_t start = 0;
        for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            args.add(String16(text.substr(start, end - start).c_str()));
        if (start < text.size()) args.add(String16(text.substr(start).c_str()));
    }
    return args;
}

std::string readBack(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof(buffer), offset);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        offset += n;
    }
    return text;
}

void checkDump(const std::string& text, const Vector<String16>& args, bool debug, float version) {
    const bool versionAsked = args.size() > 0 && args[0] == String16("--version");
    if (!debug && !versionAsked) {
        FUZZ_CHECK(text.empty(), "a dump outside debug mode without --version wrote %zu bytes",
                   text.size());
        return;
    }
    if (debug) FUZZ_CHECK(text.rfind("stats:\n", 0) == 0, "debug dump without the statistics");
    if (versionAsked) {
        char line[64];
        (void)snprintf(line, sizeof(line), "WEXL version: %.2f\n", double(version));
        const std::string expected = line;
        FUZZ_CHECK(text.size() >= expected.size() && text.compare(text.size() - expected.size(),
                                                                  expected.size(), expected) == 0,
                   "the version line is missing");
    }
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        FUZZ_CHECK(end - start <= kMaxLine, "a dump line of %zu bytes", end - start);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    ServiceHarness& harness = ServiceHarness::instance();
    static const int sOut = memfd_create("fuzz-dump", MFD_CLOEXEC);
    FUZZ_CHECK(sOut >= 0, "memfd_create: %s", strerror(errno));
    harness.resetSettings();
    FUZZ_CHECK(ftruncate(sOut, 0) == 0 && lseek(sOut, 0, SEEK_SET) == 0, "resetting the output");

    FuzzInput in(bytes, size);
    const uint8_t flags = in.u8();
    OrvexaService& service = harness.service();
    const bool debug = flags & kDebug;
    if (debug) {
        Parcel data;
        ServiceHarness::writeToken(&data);
        data.writeInt32(OrvexaService::kDebugLevelVerbose);
        harness.transact(OrvexaService::kSetDebugLevelTransaction, data, nullptr, 0);
    }
    const size_t events = in.u8() % 8;
    for (size_t i = 0; i < events; ++i) {
        const uint32_t source = in.u32();
        service.sendAppInfo(source, in.u32(), 0);
    }
    const uint32_t rawCount = (flags & kRawCount) ? in.u32() : 0;
    const Vector<String16> args = splitArguments(in.rest(), flags & kUtf16);

    Vector<String16> taken = args;
    if (flags & kThroughTransaction) {
        Parcel data, reply;
        data.writeDupFileDescriptor(sOut);
        data.writeInt32((flags & kRawCount) ? int32_t(rawCount) : int32_t(args.size()));
        for (const String16& arg : args) data.writeString16(arg);
        FUZZ_CHECK(harness.transact(IBinder::DUMP_TRANSACTION, data, &reply, 0) == NO_ERROR,
                   "the dump request failed");
        // The handler reads no more arguments than the count says.
        if (flags & kRawCount) {
            Vector<String16> counted;
            for (size_t i = 0; i < args.size() && int64_t(i) < int64_t(int32_t(rawCount)); ++i)
                counted.add(args[i]);
            taken = counted;
        }
    } else {
        FUZZ_CHECK(service.dump(sOut, args) == NO_ERROR, "dump failed");
    }
    checkDump(readBack(sOut), taken, debug, service.wexlVersion());
    return 0;
}
