// OrvexaService: the one service object of the host process.
//
// It is the binder object that serves IOrvexaService, the sampling thread (its Thread base)
// and the owner of the scene state (mReceiver). Threads that come in: the host thread that
// takes the first strong reference (starting the sampling thread), binder threads with
// transactions and dump requests (several at once), and the sampling thread itself.
//
// Locks, always in this order: the enable gate mEnableLock, then the receiver's mLock or
// sLastModeLock (never both). The sampling loop holds the gate for each whole cycle; binder
// threads take it only to enable or disable. The single-word settings are atomics read
// without a lock.
#pragma once

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <string>

#include <utils/Thread.h>
#include <utils/Vector.h>

#include "EnableGate.h"
#include "IOrvexaService.h"
#include "LastGpuSample.h"
#include "SamplingPause.h"
#include "SceneKnowledgeReceiver.h"

namespace android {

// The raw state of the last successful GPU sample (LOW at load); the sampling thread's own.
extern std::atomic<int32_t> sLastGpuState;

// The pause after a sampling cycle, for any interval in milliseconds.
struct timespec samplingPause(uint32_t intervalMs);

class OrvexaService : public BnOrvexaService, public Thread {
public:
    using SceneKnowledgeReceiver = android::SceneKnowledgeReceiver;

    // Debug mode: verbose traces and the scene statistics in the dump.
    static constexpr int32_t kDebugLevelVerbose = 418350;
    // Sets mDebugLevel; handled here, ahead of the stub.
    static constexpr uint32_t kSetDebugLevelTransaction = 271828;

    OrvexaService();
    ~OrvexaService() override;

    // IOrvexaService
    void enableService(uint32_t enable) override;
    void sendAppInfo(uint32_t source, uint32_t state, int32_t pid) override;
    void changeClassifier(uint32_t classifier) override;
    void setGpuUtilizationThreshold(uint32_t threshold) override;
    void setSamplingInterval(uint32_t intervalMs) override;
    void enableNotifying(uint32_t target, uint32_t value) override;
    void notifyForegroundChanged(const String16& packageName) override;
    void fakeClassificationResult(int32_t result) override;
    void useQmo(int32_t use) override;
    void chooseWexlVersion(float version) override;

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
    status_t dump(int fd, const Vector<String16>& args) override;

#ifdef OXA_SERVICE_INTERNALS
    // For the library's own code and the programs built with its objects (tests, fuzzers,
    // benchmarks): liboxa.so exports none of these, so a host program does not see them.

    // Starts the sampling thread if it does not run yet. Only on an object already held by
    // a strong pointer.
    void initialize();

    // One GPU sample: 0 when it was taken and reported, -1 when the query failed.
    int32_t checkGpuUtilization();

    const SceneKnowledgeReceiver& receiver() const { return mReceiver; }

    // The shell command (`cmd OrvexaService ARGS...`, SHELL_COMMAND_TRANSACTION): status, help
    // and named setters. Text goes to `out`; a wrong command or value is told on `err` and
    // gives BAD_VALUE. The setters are the operations of the numbered codes, and log as they do.
    status_t shellCommand(int in, int out, int err, const Vector<String16>& args);

    // What `status` shows: each part read under the lock that guards it, briefly, never the
    // enable gate, so it waits neither for a sampling cycle nor holds up a reporter.
    std::string statusText() const;

    // How long the sampling thread's pause under way has left, or -1 when it is not pausing.
    nsecs_t samplingPauseLeftNs() { return mSamplingPause.leftNs(); }

    // The debug level, as transaction kSetDebugLevelTransaction sets it.
    void setDebugLevel(int32_t level) { mDebugLevel.store(level, std::memory_order_relaxed); }
    SceneKnowledgeReceiver& receiver() { return mReceiver; }
    // Whether the enable gate is held now, by an enable, a disable or a sampling cycle.
    bool enableGateTaken() { return mEnableLock.isTaken(); }
#endif

    // Read-only views for the host, the dump and tests.
    int32_t debugLevel() const { return mDebugLevel.load(std::memory_order_relaxed); }
    uint32_t utilThreshold() const { return mUtilThreshold.load(std::memory_order_relaxed); }
    uint32_t samplingInterval() const { return mSamplingInterval.load(std::memory_order_relaxed); }
    float wexlVersion() const { return mWexlVersion.load(std::memory_order_relaxed); }
    bool isEnabled() { return mEnableLock.isEnabled(); }
    void* kelHandle() const { return mKelHandle; }
    // Sampling cycles run to their end since construction, and whether the sampling thread
    // waits at the gate now: what a test waits for to know that cycles ran, or cannot run.
    uint64_t samplingCycles() const { return mSamplingCycles.load(std::memory_order_relaxed); }
    bool samplingWaitsAtGate() { return mEnableLock.hasWaiter(); }

protected:
    void onFirstRef() override;

private:
    bool threadLoop() override;
    void startSampling();
    void runSamplingCycle() REQUIRES(mEnableLock);
    bool debugMode() const { return debugLevel() == kDebugLevelVerbose; }
    // SHELL_COMMAND_TRANSACTION: the caller's three descriptors and the arguments.
    status_t onShellCommandTransaction(const Parcel& data);

    SceneKnowledgeReceiver mReceiver;
    std::atomic<int32_t> mDebugLevel;
    EnableGate mEnableLock;
    std::atomic<uint32_t> mUtilThreshold;
    std::atomic<uint32_t> mSamplingInterval;
    void* mKelHandle;
    std::atomic<float> mWexlVersion;
    std::atomic<uint64_t> mSamplingCycles{0};
    SamplingPause mSamplingPause;
    LastGpuSample mLastGpuSample;
};

}  // namespace android
