// The process-wide part of the scene, with its one owner.
//
// The service keeps four facts for the whole process, as it is designed to: the verdict last
// told to the node (sLastMode), the launch memory (sPackageHash, which owns its records), the
// pid of the last event that intake accepted (sForegroundPid) and the state of the last GPU
// sample (sLastGpuState). A SceneState holds one such scene outside the statics. Replay keeps
// one per rule it plays and swaps it in around each step; tests and benchmarks reset the
// process's scene to that of a freshly loaded library. A fact added to the process-wide scene
// is added here, and so reaches every one of them.
//
// None of this is thread-safe against the service running: only a process that runs no
// service (replay), or a test between its steps, swaps or resets the scene.
#pragma once

#include <stdint.h>

#include <utils/KeyedVector.h>
#include <utils/String16.h>

#include "ForegroundMemory.h"

namespace android {

class SceneState {
public:
    // The scene of a freshly loaded library: non-game told, nothing remembered, pid 0, the
    // GPU low.
    SceneState();
    // Frees the records that this scene holds.
    ~SceneState();
    SceneState(const SceneState&) = delete;
    SceneState& operator=(const SceneState&) = delete;

    // Exchanges this scene with the process's: once to load it, once more to take it back.
    void swapWithProcess();

    // Puts the process's scene back to that of a freshly loaded library, freeing the records
    // of the launch memory.
    static void resetProcess();

    int32_t lastMode() const { return mLastMode; }

private:
    int32_t mLastMode;
    KeyedVector<String16, ProcessStatus*> mPackages;
    int32_t mForegroundPid;
    int32_t mLastGpuState;
};

// Frees every record of `table` and empties it.
void forgetPackages(KeyedVector<String16, ProcessStatus*>* table);

}  // namespace android
