#include "FakeService.h"

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <sstream>

#include "ChildFds.h"
#include "Process.h"
#include "TestEnv.h"

namespace oxa_e2e {

namespace {

using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;

constexpr char kReadyLine[] = "ready";

// Writes one line per transaction to stdout: "CODE FLAGS HEXDATA", in one write, so the test
// can read the record while the server runs.
class RecordingService : public android::BBinder {
public:
    const String16& getInterfaceDescriptor() const override {
        // Allocated once and never freed, so the returned reference stays valid for binder threads
        // even while the process exits.
        static const String16* const sDescriptor = new String16(kDescriptor);
        return *sDescriptor;
    }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        std::string line = std::to_string(code) + " " + std::to_string(flags) + " ";
        static const char kHex[] = "0123456789abcdef";
        for (size_t i = 0; i < data.dataSize(); ++i) {
            line += kHex[data.data()[i] >> 4];
            line += kHex[data.data()[i] & 0xf];
        }
        line += "\n";
        ssize_t ignored = write(STDOUT_FILENO, line.data(), line.size());
        (void)ignored;
        // The record is written before the base class acts, so a transaction that BBinder rejects
        // is still recorded. BBinder answers the interface query from getInterfaceDescriptor().
        return BBinder::onTransact(code, data, reply, flags);
    }
};

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

FakeService::FakeService(size_t descriptorLimit)
    : mProcess(oxa_test::Process::fork([descriptorLimit] { return serve(descriptorLimit); })) {
    mReady = oxa_test::waitFor(
                     [this] {
                         return mProcess.out().find(kReadyLine) != std::string::npos ||
                                !mProcess.running();
                     },
                     std::chrono::milliseconds(20000)) &&
             mProcess.out().find(kReadyLine) != std::string::npos;
}

int FakeService::serve(size_t descriptorLimit) {
    oxa_test::closeInheritedFds({});
    if (descriptorLimit > 0) {
        if (!oxa_test::setDescriptorLimit(descriptorLimit)) {
            (void)fprintf(stderr, "fake service: cannot limit the descriptors to %zu\n",
                          descriptorLimit);
            return 1;
        }
    }
    sp<RecordingService> service = new RecordingService();
    const status_t err =
            android::defaultServiceManager()->addService(String16(kServiceName), service);
    if (err != android::NO_ERROR) {
        (void)fprintf(stderr, "fake service: addService failed: %d\n", int(err));
        return 1;
    }
    android::ProcessState::self()->startThreadPool();
    dprintf(STDOUT_FILENO, "%s\n", kReadyLine);
    android::IPCThreadState::self()->joinThreadPool();
    return 0;
}

std::vector<RecordedTransaction> FakeService::transactions() const {
    std::vector<RecordedTransaction> result;
    std::istringstream in(mProcess.out());
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        RecordedTransaction t;
        std::string hex;
        // The ready line shares this output and is skipped here, since it doesn't start with a
        // number. A transaction without data leaves hex empty and is kept with no bytes.
        if (words >> t.code >> t.flags) {
            words >> hex;
            t.data = fromHex(hex);
            result.push_back(std::move(t));
        }
    }
    return result;
}

// Here count is the total since the service started, so callers waiting for new arrivals add the
// size they saw before.
bool FakeService::waitForTransactions(size_t count, std::chrono::milliseconds timeout) const {
    return oxa_test::waitFor([&] { return transactions().size() >= count; }, timeout);
}

std::vector<uint8_t> appInfoParcel(int32_t source, int32_t state, int32_t pid) {
    // Spelled out word by word, host byte order, rather than built with Parcel: this is the
    // layout the service reads, whatever our Parcel does.
    std::vector<uint8_t> bytes;
    auto int32 = [&bytes](int32_t value) {
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), raw, raw + sizeof(value));
    };
    int32(0x00400000);  // the strict-mode policy: none, with the "gather" bit
    const std::string descriptor = kDescriptor;
    // The length counts UTF-16 units without the NUL. The 25 characters here take 50 bytes, 52
    // with the NUL; with the two leading words that makes 60, already a multiple of 4, and the
    // three values bring the parcel to 72.
    int32(int32_t(descriptor.size()));
    for (char c : descriptor) {
        const char16_t unit = char16_t(c);
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&unit);
        bytes.insert(bytes.end(), raw, raw + sizeof(unit));
    }
    bytes.insert(bytes.end(), 2, 0);  // the NUL unit
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    int32(source);
    int32(state);
    int32(pid);
    return bytes;
}

std::vector<int32_t> wordsAfterToken(const std::vector<uint8_t>& data) {
    Parcel parcel;
    parcel.setData(data.data(), data.size());
    if (!parcel.enforceInterface(String16(kDescriptor))) return {};
    std::vector<int32_t> words;
    int32_t word;
    while (parcel.readInt32(&word) == android::NO_ERROR) words.push_back(word);
    return words;
}

}  // namespace oxa_e2e
