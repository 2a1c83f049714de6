// Feeds arbitrary parcels to the IOrvexaService stub: every code, any token, any arguments.
// The first four bytes choose the code; the rest is the parcel. The operations only count
// their calls, so the fuzzer exercises the token check and the argument reads alone.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <binder/Parcel.h>
#include <log/log_sink.h>

#include "IOrvexaService.h"

using namespace android;

namespace {

class CountingService : public BnOrvexaService {
public:
    void enableService(uint32_t) override { ++mCalls; }
    void sendAppInfo(uint32_t, uint32_t, int32_t) override { ++mCalls; }
    void changeClassifier(uint32_t) override { ++mCalls; }
    void setGpuUtilizationThreshold(uint32_t) override { ++mCalls; }
    void setSamplingInterval(uint32_t) override { ++mCalls; }
    void enableNotifying(uint32_t, uint32_t) override { ++mCalls; }
    void notifyForegroundChanged(const String16& name) override { mCalls += name.size() > 0; }
    void fakeClassificationResult(int32_t) override { ++mCalls; }
    void useQmo(int32_t) override { ++mCalls; }
    void chooseWexlVersion(float) override { ++mCalls; }
    status_t dump(int, const Vector<String16>&) override { return NO_ERROR; }

    size_t mCalls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static sp<CountingService> service = [] {
        oxa_log_set_sink([](void*, int, const char*, const char*) {}, nullptr);
        return sp<CountingService>(new CountingService());
    }();
    if (size < 4) return 0;
    uint32_t code;
    memcpy(&code, bytes, 4);
    // Keep to the stub's codes, the one past them and the platform's own ones, where the
    // parsing lives.
    static const std::vector<uint32_t> sCodes = [] {
        std::vector<uint32_t> all;
        for (const auto& call : IOrvexaService::kCallCodes) all.push_back(call.code);
        all.insert(all.end(), {0, all.back() + 1, IBinder::INTERFACE_TRANSACTION,
                               IBinder::DUMP_TRANSACTION, IBinder::PING_TRANSACTION});
        return all;
    }();
    code = sCodes[code % sCodes.size()];
    Parcel data;
    data.setData(bytes + 4, size - 4);
    Parcel reply;
    service->transact(code, data, &reply, 0);
    return 0;
}
