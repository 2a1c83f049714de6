/*
 * Trades the process-wide scene for a held one, field by field, so a reset is one swap with a new
 * scene.
 */
#include "SceneState.h"

#include <utility>

#include "OrvexaService.h"
#include "SceneKnowledgeReceiver.h"

namespace android {

void forgetPackages(KeyedVector<String16, ProcessStatus*>* table) {
    // clear() drops only the pointers, so the records are deleted first.
    for (size_t i = 0; i < table->size(); ++i) delete table->valueAt(i);
    table->clear();
}

SceneState::SceneState() : mLastMode(kModeNonGame), mForegroundPid(0), mLastGpuState(LOW) {}

SceneState::~SceneState() { forgetPackages(&mPackages); }

void SceneState::swapWithProcess() {
    {
        AutoMutex lock(sLastModeLock);
        std::swap(sLastMode, mLastMode);
    }
    // Ownership of the records moves with the table.
    std::swap(sPackageHash, mPackages);
    // With 7 in the static and 0 here, exchange() leaves 0 there and returns 7.
    mForegroundPid = sForegroundPid.exchange(mForegroundPid);
    mLastGpuState = sLastGpuState.exchange(mLastGpuState);
}

void SceneState::resetProcess() {
    SceneState fresh;
    fresh.swapWithProcess();
    // `fresh` now holds the old scene and frees its records as it goes.
}

}  // namespace android
