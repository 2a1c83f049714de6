// The process-wide scene as one unit: a saved scene goes in and comes back whole, and a reset
// leaves the scene of a freshly loaded library.

#include <gtest/gtest.h>

#include "OrvexaService.h"
#include "SceneKnowledgeReceiver.h"
#include "SceneState.h"

using namespace android;

namespace {

// Equality compares the package table by its size alone, not by the names or pids in it.
struct Scene {
    int32_t lastMode;
    size_t packages;
    int32_t foregroundPid;
    int32_t lastGpuState;
    bool operator==(const Scene& other) const {
        return lastMode == other.lastMode && packages == other.packages &&
               foregroundPid == other.foregroundPid && lastGpuState == other.lastGpuState;
    }
};

// The mode and the table size are read under one hold of sLastModeLock; the other two are loaded
// on their own.
Scene processScene() {
    AutoMutex lock(sLastModeLock);
    return {sLastMode, sPackageHash.size(), sForegroundPid.load(), sLastGpuState.load()};
}

void makeProcessSceneBusy() {
    {
        AutoMutex lock(sLastModeLock);
        sLastMode = kModeGame;
    }
    rememberPackage(String16("com.example.game"), 42, 2);
    rememberPackage(String16("com.example.music"), 43, 1);
    sForegroundPid = 42;
    sLastGpuState = HIGH;
}

// The two scenes differ in every field, so a swap or reset that misses one fails the comparison.
const Scene kFresh = {kModeNonGame, 0, 0, LOW};
const Scene kBusy = {kModeGame, 2, 42, HIGH};

}  // namespace

TEST(SceneStateTest, SwapLoadsAFreshSceneAndTakesTheProcessSceneBack) {
    SceneState::resetProcess();
    makeProcessSceneBusy();
    ASSERT_TRUE(processScene() == kBusy);
    {
        SceneState saved;
        saved.swapWithProcess();
        EXPECT_TRUE(processScene() == kFresh);
        EXPECT_EQ(kModeGame, saved.lastMode());
        // The second swap undoes the first: the busy scene returns to the process and saved holds
        // the fresh one again.
        saved.swapWithProcess();
        EXPECT_TRUE(processScene() == kBusy);
        EXPECT_EQ(kModeNonGame, saved.lastMode());
    }
    // The process scene is busy again here, so this reset has all four values to put back.
    SceneState::resetProcess();
    EXPECT_TRUE(processScene() == kFresh);
}
