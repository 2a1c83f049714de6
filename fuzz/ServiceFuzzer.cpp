// The real OrvexaService::onTransact for every code, on a simulated device in a private root.
//
// Input: a few transactions, then whatever is left goes to the device files. Each transaction:
//   u8   code: one of codes(), or with the top bit set the next u32 as the code
//   u8   bit 0 one-way; bit 1 no interface token; bit 2 a wrong token; bit 3 a descriptor
//        object first (as a dump carries); bit 4 a sampling cycle afterwards
//   u16  n, then n bytes: the arguments as they follow the token
// Device files (when at least 2 bytes are left): u8 which (bit 0 the GPU utilization, bit 1
// the foreground package), then u16-prefixed contents for each, then one sampling cycle.
//
// Checked: a call with the service's token is taken; a call without it is refused with
// PERMISSION_DENIED and changes nothing; unknown codes give UNKNOWN_TRANSACTION; settings
// read back as sent; and the service never crashes, hangs or leaks for any of it.

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <sim/DevicePaths.h>

#include "support/FuzzEnv.h"
#include "support/FuzzInput.h"
#include "support/ServiceHarness.h"

using namespace android;
using namespace oxa_fuzz;

namespace {

constexpr int kMaxTransactions = 16;

// Every code of the interface, the service's own debug code, the platform's codes, and codes
// that nothing handles.
const std::vector<uint32_t>& codes() {
    static const std::vector<uint32_t> sCodes = [] {
        std::vector<uint32_t> all;
        for (const auto& call : IOrvexaService::kCallCodes) all.push_back(call.code);
        all.insert(all.end(), {OrvexaService::kSetDebugLevelTransaction,
                               IBinder::INTERFACE_TRANSACTION, IBinder::DUMP_TRANSACTION,
                               IBinder::PING_TRANSACTION, IBinder::SHELL_COMMAND_TRANSACTION, 0,
                               all.back() + 1, IBinder::LAST_CALL_TRANSACTION});
        return all;
    }();
    return sCodes;
}

enum Flags : uint8_t {
    kOneway = 1 << 0,
    kNoToken = 1 << 1,
    kWrongToken = 1 << 2,
    kDescriptorFirst = 1 << 3,
    kSampleAfter = 1 << 4,
};

bool isServiceCode(uint32_t code) {
    for (const auto& call : IOrvexaService::kCallCodes) {
        if (call.code == code) return true;
    }
    return code == OrvexaService::kSetDebugLevelTransaction;
}

bool isPlatformCode(uint32_t code) {
    return code == IBinder::INTERFACE_TRANSACTION || code == IBinder::DUMP_TRANSACTION ||
           code == IBinder::PING_TRANSACTION;
}

// The first int32 of the arguments, as the handler reads it: the parcel pads what was
// written with zeros, and a word that is not there at all reads as 0.
int32_t firstWord(const std::vector<uint8_t>& args) {
    int32_t v = 0;
    if (!args.empty()) memcpy(&v, args.data(), args.size() < 4 ? args.size() : 4);
    return v;
}

void runTransaction(ServiceHarness& harness, FuzzInput& in, int dumpFd) {
    const uint8_t selector = in.u8();
    const uint32_t code = (selector & 0x80) ? in.u32() : codes()[selector % codes().size()];
    const uint8_t flags = in.u8();
    const std::vector<uint8_t> args = in.bytes(in.u16());

    Parcel data;
    const bool token = !(flags & (kNoToken | kWrongToken));
    if (token) ServiceHarness::writeToken(&data);
    if (flags & kWrongToken) data.writeInterfaceToken(String16("com.quorvel.OrvexaServicf"));
    if (flags & kDescriptorFirst) data.writeDupFileDescriptor(dumpFd);
    if (!args.empty()) data.write(args.data(), args.size());

    OrvexaService& service = harness.service();
    const uint32_t thresholdBefore = service.utilThreshold();
    const int32_t debugBefore = service.debugLevel();
    Parcel reply;
    const bool oneway = flags & kOneway;
    const status_t err = harness.transact(code, data, oneway ? nullptr : &reply,
                                          oneway ? IBinder::FLAG_ONEWAY : 0);

    if (isServiceCode(code)) {
        FUZZ_CHECK(err == (token ? NO_ERROR : PERMISSION_DENIED), "code %u with%s token: status %d",
                   code, token ? "" : "out a", err);
        // The arguments start right after the token, unless a descriptor object came first.
        const bool plainArgs = token && !(flags & kDescriptorFirst);
        if (!token) {
            FUZZ_CHECK(service.utilThreshold() == thresholdBefore &&
                               service.debugLevel() == debugBefore,
                       "a refused call changed a setting");
        } else if (plainArgs && code == IOrvexaService::SET_GPU_UTILIZATION_THRESHOLD) {
            FUZZ_CHECK(service.utilThreshold() == uint32_t(firstWord(args)), "threshold");
        } else if (plainArgs && code == IOrvexaService::SET_SAMPLING_INTERVAL) {
            FUZZ_CHECK(service.samplingInterval() == uint32_t(firstWord(args)), "interval");
        } else if (plainArgs && code == OrvexaService::kSetDebugLevelTransaction) {
            FUZZ_CHECK(service.debugLevel() == firstWord(args), "debug level");
        }
        if (code == IOrvexaService::CHOOSE_WEXL_VERSION) {
            const float v = service.wexlVersion();
            FUZZ_CHECK(v == 1.0f || v == 1.2f || v == 2.0f, "policy version %f", double(v));
        }
    } else if (code == IBinder::SHELL_COMMAND_TRANSACTION) {
        // The shell command needs the caller's in, out and err; an input carries one at most.
        FUZZ_CHECK(err == BAD_VALUE, "a shell command without its descriptors: status %d", err);
    } else if (isPlatformCode(code)) {
        FUZZ_CHECK(err == NO_ERROR, "platform code %u: status %d", code, err);
        if (code == IBinder::INTERFACE_TRANSACTION && !oneway) {
            FUZZ_CHECK(reply.readString16() == IOrvexaService::descriptor, "descriptor");
        }
    } else {
        FUZZ_CHECK(err == UNKNOWN_TRANSACTION, "code %u: status %d", code, err);
    }
    harness.keepParked();
    if (flags & kSampleAfter) harness.sampleOnce();
}

void writeDeviceFiles(ServiceHarness& harness, FuzzInput& in) {
    const uint8_t which = in.u8();
    if (which & 1) writeDeviceFile(oxa_sim::kGpuUtilization, in.string16Prefixed());
    if (which & 2) writeDeviceFile(oxa_sim::kForegroundPackage, in.string16Prefixed());
    harness.sampleOnce();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    ServiceHarness& harness = ServiceHarness::instance();
    static const int sDumpFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    harness.resetSettings();
    FuzzInput in(bytes, size);
    const int count = 1 + in.u8() % kMaxTransactions;
    for (int i = 0; i < count && !in.empty(); ++i) runTransaction(harness, in, sDumpFd);
    if (in.remaining() >= 2) writeDeviceFiles(harness, in);
    harness.trimDeviceLogs();
    return 0;
}
