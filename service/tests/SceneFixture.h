// A receiver on a simulated device of its own: the driver's node made by the simulated
// driver, frame pacing recorded in the device root, log lines captured, and the
// process-wide scene (SceneState) back at its start values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <platform/kel.h>
#include <sim/DevicePaths.h>
#include <sim/SimDevice.h>

#include "ForegroundMemory.h"
#include "LogLines.h"
#include "SceneKnowledgeReceiver.h"
#include "SceneState.h"
#include "TestEnv.h"

namespace oxa_test {

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        android::SceneState::resetProcess();
        mKel = kel_create();
        ASSERT_NE(nullptr, mKel);
    }
    void TearDown() override {
        if (mKel) kel_destroy(mKel);
        android::SceneState::resetProcess();
    }

    // Commands the node received so far, in order.
    std::vector<std::string> nodeCommands() {
        EXPECT_EQ(0, kel_sim_flush(mKel, 5000));
        return mEnv.readLogTexts(oxa_sim::kKelEventsLog);
    }
    std::vector<std::string> pacingCalls() const {
        return mEnv.readLogTexts(oxa_sim::kQmoCallsLog);
    }
    std::string nodePath() const { return mEnv.device(oxa_sim::kEventNode); }
    // The node as a plain file that holds `content`, in place of the simulated driver's node.
    void writeNode(const std::string& content) const {
        mEnv.writeFile(oxa_sim::kEventNode, content);
    }
    // What the node holds, where it is a plain file.
    std::string nodeText() const { return mEnv.readFile(oxa_sim::kEventNode); }
    std::vector<std::string> serviceLog() const { return mLog.texts(OXA_LOG_TAG); }

    TestEnv mEnv;
    LogCapture mLog;
    void* mKel = nullptr;
};

}  // namespace oxa_test
