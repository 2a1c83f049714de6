#include "ServiceHarness.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <platform/qmoservice.h>
#include <platform/tunexnative.h>
#include <sim/SimDevice.h>

#include "FuzzEnv.h"

using namespace android;

namespace oxa_fuzz {

namespace {

constexpr uint32_t kParkedInterval = UINT32_MAX;
constexpr uint32_t kDefaultThreshold = 17;
constexpr float kDefaultWexlVersion = 1.2f;
constexpr uint64_t kTrimEvery = 4096;

std::string readSmallFile(const std::string& path) {
    char text[256] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    return n > 0 ? std::string(text, size_t(n)) : "";
}

// The number of the system call the thread `tid` of this process is in, or -1.
long syscallOf(const std::string& tid) {
    const std::string text = readSmallFile("/proc/self/task/" + tid + "/syscall");
    return text.empty() ? -1 : strtol(text.c_str(), nullptr, 10);
}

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
    // The thread names itself after the service; it is parked once it sleeps.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        DIR* tasks = opendir("/proc/self/task");
        FUZZ_CHECK(tasks != nullptr, "opendir /proc/self/task");
        bool parked = false;
        while (struct dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            const std::string tid = entry->d_name;
            if (readSmallFile("/proc/self/task/" + tid + "/comm") != "OrvexaService\n") continue;
            const long call = syscallOf(tid);
            parked = call == SYS_clock_nanosleep || call == SYS_nanosleep;
        }
        closedir(tasks);
        if (parked) return;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    fail("the sampling thread did not go to sleep within 5 s");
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
    s.setSamplingInterval(kParkedInterval);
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
    for (const char* log : {"sim/kel_events.log", "sim/kel_commands.log", "sim/qmo_calls.log"}) {
        truncate(devicePath(log).c_str(), 0);
    }
}

}  // namespace oxa_fuzz
