// The stub's dispatch, in this process: every code of the interface's one list reaches the
// operation of its name with its token, is refused without one, and every code outside the
// list goes to the platform's default handler. A code appended to the interface reaches its
// operation, not the default: a range check left at the old last code would send it there
// without a word.

#include <string>
#include <vector>

#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include "IOrvexaService.h"

using namespace android;

namespace {

// Records the name of each operation the stub calls, as the interface's code list names it.
class RecordingService : public BnOrvexaService {
public:
    void enableService(uint32_t) override { mCalled.push_back("ENABLE_SERVICE"); }
    void sendAppInfo(uint32_t, uint32_t, int32_t) override { mCalled.push_back("SEND_APP_INFO"); }
    void changeClassifier(uint32_t) override { mCalled.push_back("CHANGE_CLASSIFIER"); }
    void setGpuUtilizationThreshold(uint32_t) override {
        mCalled.push_back("SET_GPU_UTILIZATION_THRESHOLD");
    }
    void setSamplingInterval(uint32_t) override { mCalled.push_back("SET_SAMPLING_INTERVAL"); }
    void enableNotifying(uint32_t, uint32_t) override { mCalled.push_back("ENABLE_NOTIFYING"); }
    void notifyForegroundChanged(const String16&) override {
        mCalled.push_back("NOTIFY_FOREGROUND_CHANGED");
    }
    void fakeClassificationResult(int32_t) override {
        mCalled.push_back("FAKE_CLASSIFICATION_RESULT");
    }
    void useQmo(int32_t) override { mCalled.push_back("USE_QMO"); }
    void chooseWexlVersion(float) override { mCalled.push_back("CHOOSE_WEXL_VERSION"); }

    std::vector<std::string> mCalled;
};

status_t send(const sp<RecordingService>& service, uint32_t code, const char* descriptor) {
    Parcel data;
    if (descriptor != nullptr) data.writeInterfaceToken(String16(descriptor));
    data.writeInt32(1);
    data.writeInt32(2);
    data.writeInt32(3);
    Parcel reply;
    return service->transact(code, data, &reply, IBinder::FLAG_ONEWAY);
}

}  // namespace

TEST(StubDispatchTest, EveryListedCodeReachesItsOwnOperation) {
    uint32_t last = 0;
    for (const auto& call : IOrvexaService::kCallCodes) {
        sp<RecordingService> service = new RecordingService();
        EXPECT_EQ(NO_ERROR, send(service, call.code, "com.quorvel.OrvexaService")) << call.name;
        EXPECT_EQ(std::vector<std::string>{call.name}, service->mCalled) << call.name;
        for (const char* wrong : {"com.quorvel.Other", static_cast<const char*>(nullptr)}) {
            EXPECT_EQ(PERMISSION_DENIED, send(service, call.code, wrong)) << call.name;
        }
        EXPECT_EQ(1u, service->mCalled.size()) << call.name << ": called with a wrong token";
        last = call.code > last ? call.code : last;
    }
    // The list is the whole interface: the codes next to it belong to the default handler.
    sp<RecordingService> service = new RecordingService();
    for (uint32_t code : {0u, last + 1, last + 2}) {
        EXPECT_EQ(UNKNOWN_TRANSACTION, send(service, code, "com.quorvel.OrvexaService")) << code;
    }
    EXPECT_TRUE(service->mCalled.empty());
}
