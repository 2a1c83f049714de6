#include "ServiceHarness.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <platform/qmoservice.h>
#include <platform/tunexnative.h>
#include <sim/DevicePaths.h>
#include <sim/SimDevice.h>

#include "FuzzEnv.h"

using namespace android;

namespace oxa_fuzz {

namespace {

constexpr uint32_t kParkedInterval = UINT32_MAX;
// A pause with this much left counts as parked. An input can set any interval, and a shorter
// one shortens the pause under way for good (a longer one cannot lengthen it again), so one of
// a few hours is where the thread stays until it wakes during some later input; one that ends
// sooner than this is waited out, and the thread then parks in the longest pause.
constexpr nsecs_t kParkedAtLeastNs = 5LL * 1000000000LL;
constexpr uint32_t kDefaultThreshold = 17;
constexpr float kDefaultWexlVersion = 1.2f;
constexpr uint64_t kTrimEvery = 4096;

}  // namespace

ServiceHarness& ServiceHarness::instance() {
    static ServiceHarness* const sHarness = new ServiceHarness();
    return *sHarness;
}

ServiceHarness::ServiceHarness() {
    usePrivateDirs();
    quietLog();
    OrvexaService* service = new OrvexaService();
    // Before the first reference, which starts the thread: its first sleep is then the long one.
    service->setSamplingInterval(kParkedInterval);
    mService = service;
    waitForParkedThread();
}

void ServiceHarness::waitForParkedThread() {
    // Parked: in a pause with some seconds left, or at the closed gate, which only an enable
    // opens. Waits out a pause that ends sooner.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (mService->samplingPauseLeftNs() > kParkedAtLeastNs) return;
        if (mService->samplingWaitsAtGate()) return;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    fail("the sampling thread did not go to sleep within 10 s");
}

void ServiceHarness::keepParked() {
    if (mService->samplingInterval() != kParkedInterval) {
        mService->setSamplingInterval(kParkedInterval);
    }
    waitForParkedThread();
}

void ServiceHarness::writeToken(Parcel* data) {
    data->writeInterfaceToken(IOrvexaService::descriptor);
}

void ServiceHarness::resetSettings() {
    OrvexaService& s = *mService;
    if (!s.isEnabled()) s.enableService(1);
    s.enableNotifying(0, 1);
    s.enableNotifying(1, 1);
    s.chooseWexlVersion(kDefaultWexlVersion);
    s.fakeClassificationResult(-1);
    s.setGpuUtilizationThreshold(kDefaultThreshold);
    keepParked();
    // A disable forgets the scene (and tells the node); only needed when there is one.
    const OrvexaService::SceneKnowledgeReceiver::Snapshot scene = s.receiver().snapshot();
    bool fresh = scene.audioTrackCount == 0;
    for (int32_t state : scene.states) fresh = fresh && state == UNINITIALIZED;
    if (!fresh) {
        s.enableService(0);
        s.enableService(1);
    }
    if (s.debugLevel() != 0) {
        Parcel data;
        writeToken(&data);
        data.writeInt32(0);
        transact(OrvexaService::kSetDebugLevelTransaction, data, nullptr, IBinder::FLAG_ONEWAY);
    }
}

void ServiceHarness::sampleOnce() {
    OrvexaService& s = *mService;
    if (!s.isEnabled()) return;
    s.notifyForegroundChanged(String16(TunexNative_getPackName()));
    s.checkGpuUtilization();
    if (s.receiver().framePacingInUse()) qmoServiceOptimize();
}

status_t ServiceHarness::transact(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    return mService->transact(code, data, reply, flags);
}

void ServiceHarness::trimDeviceLogs() {
    if (++mRuns % kTrimEvery != 0) return;
    kel_sim_flush(mService->kelHandle(), 5000);
    for (const char* log :
         {oxa_sim::kKelEventsLog, oxa_sim::kKelCommandsLog, oxa_sim::kQmoCallsLog}) {
        truncate(devicePath(log).c_str(), 0);
    }
}

}  // namespace oxa_fuzz
