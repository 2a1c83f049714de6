// One OrvexaService in this process on a simulated device of its own. The sampling thread
// runs; TearDown disables the service so the thread rests at the gate when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <utils/StrongPointer.h>

#include "OrvexaService.h"
#include "SceneFixture.h"

namespace oxa_test {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSceneStatics();
        android::sLastGpuState = android::LOW;
    }
    void TearDown() override {
        if (service == nullptr) return;
        service->enableService(0);
        // The driver records the disable's command on its own thread; let it finish before
        // the device root goes.
        kel_sim_flush(service->kelHandle(), 5000);
    }

    // Starts the service; its first sampling cycle runs at once.
    void start() { service = new android::OrvexaService(); }

    // Parks the sampling thread at the gate (by disabling), then switches the node and
    // frame pacing back on, so a test can drive the service from its own thread alone.
    void parkSampling() {
        // After the thread's first line, so nothing it logs on its way to the gate is left.
        EXPECT_TRUE(waitFor([&] { return log.contains("OXA thread starting..."); }));
        service->enableService(0);
        service->enableNotifying(0, 1);
        service->enableNotifying(1, 1);
        log.clear();
    }

    std::vector<std::string> nodeCommands() const {
        EXPECT_EQ(0, kel_sim_flush(service->kelHandle(), 5000));
        return env.readLogTexts("sim/kel_events.log");
    }
    std::vector<std::string> serviceLog() const { return log.texts("OxaService"); }

    TestEnv env;
    LogCapture log;
    android::sp<android::OrvexaService> service;
};

}  // namespace oxa_test
