// One OrvexaService in this process on a simulated device of its own. The sampling thread
// runs; TearDown disables the service so the thread rests at the gate when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <sim/DevicePaths.h>
#include <utils/StrongPointer.h>

#include "OrvexaService.h"
#include "SceneFixture.h"

namespace oxa_test {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { android::SceneState::resetProcess(); }
    void TearDown() override {
        if (mService == nullptr) return;
        mService->enableService(0);
        // The driver records the disable's command on its own thread; let it finish before
        // the device root goes.
        kel_sim_flush(mService->kelHandle(), 5000);
    }

    // Starts the service; its first sampling cycle runs at once.
    void start() { mService = new android::OrvexaService(); }

    // Parks the sampling thread at the gate (by disabling), then switches the node and
    // frame pacing back on, so a test can drive the service from its own thread alone.
    void parkSampling() {
        // After the thread's first line, so nothing it logs on its way to the gate is left.
        EXPECT_TRUE(waitFor([&] { return mLog.contains("OXA thread starting..."); }));
        mService->enableService(0);
        mService->enableNotifying(0, 1);
        mService->enableNotifying(1, 1);
        mLog.clear();
    }

    // The debug level, through its transaction as a caller sets it.
    void setDebugLevel(int32_t level) {
        android::Parcel data;
        data.writeInterfaceToken(android::IOrvexaService::descriptor);
        data.writeInt32(level);
        ASSERT_EQ(android::NO_ERROR,
                  mService->transact(android::OrvexaService::kSetDebugLevelTransaction, data,
                                     nullptr));
    }

    std::vector<std::string> nodeCommands() const {
        EXPECT_EQ(0, kel_sim_flush(mService->kelHandle(), 5000));
        return mEnv.readLogTexts(oxa_sim::kKelEventsLog);
    }
    std::vector<std::string> serviceLog() const { return mLog.texts(OXA_LOG_TAG); }

    TestEnv mEnv;
    LogCapture mLog;
    android::sp<android::OrvexaService> mService;
};

}  // namespace oxa_test
