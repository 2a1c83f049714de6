// The service side of a bench run: the counting host, the reporters and the pinger.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <log/log_sink.h>
#include <sim/DevicePaths.h>
#include <utils/String16.h>

#include "Wire.h"  // the transport's record header
#include "ForegroundMemory.h"
#include "LogLines.h"
#include "OrvexaService.h"
#include "Roles.h"
#include "SceneKnowledgeProvider.h"

using namespace android;

namespace oxa_bench {

namespace {

// The real service; every event that reaches sendAppInfo is counted after the service has
// handled it, so a count means the event took the service's whole path. The entry of each HWC
// event is stamped too, which splits the event-to-node time into the transport's part and the
// service's and node's part.
class CountingService : public OrvexaService {
public:
    explicit CountingService(Shared* shared) : mShared(shared) {}

    void sendAppInfo(uint32_t source, uint32_t state, int32_t pid) override {
        if (source == HWC) addArrival(mShared);
        OrvexaService::sendAppInfo(source, state, pid);
        mShared->handled.fetch_add(1, std::memory_order_relaxed);
    }

private:
    Shared* mShared;
};

// Makes `package` the simulated device's foreground package, in one rename.
void setForegroundPackage(const std::string& path, const std::string& package) {
    const std::string temporary = path + ".new";
    FILE* file = fopen(temporary.c_str(), "we");
    if (file == nullptr) return;
    (void)fprintf(file, "%s\n", package.c_str());
    if (fclose(file) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        (void)fprintf(stderr, "oxa-bench: cannot set the foreground package in %s: %s\n",
                      path.c_str(), strerror(errno));
    }
}

// Fills the launch memory through the service's own intake: each new foreground package gets an
// audio track, then leaves for the next one, until the memory takes no more. Every other name
// has 255 units, the longest a package name can be (it also names the package's directories);
// should the service not remember some names, more are offered until it is full.
void fillLaunchMemory(OrvexaService* service) {
    constexpr size_t kLongNameSize = 255;
    constexpr size_t kMaxOffers = 4 * kPackageHashBound;
    const char* root = getenv("OXA_DEVICE_ROOT");
    const std::string foreground =
            std::string(root ? root : ".") + "/" + oxa_sim::kForegroundPackage;
    for (size_t i = 0; rememberedPackageCount() <= kPackageHashBound && i < kMaxOffers; ++i) {
        char prefix[48];
        (void)snprintf(prefix, sizeof(prefix), "com.bench.launched%05zu", i);
        std::string name = prefix;
        if (i % 2 == 1) name.resize(kLongNameSize, 'x');
        setForegroundPackage(foreground, name);
        service->sendAppInfo(AUDIOTRACK, CONSTRUCT, int32_t(getpid()));
    }
}

sp<IBinder> findService() {
    return defaultServiceManager()->checkService(String16(kOrvexaServiceName));
}

}  // namespace

size_t notifyMessageSize() {
    Parcel data;
    data.writeInterfaceToken(IOrvexaService::descriptor);
    data.writeInt32(WAKELOCK);
    data.writeInt32(ACQUIRE);
    data.writeInt32(int32_t(getpid()));
    return sizeof(wire::Header) + data.dataSize();
}

int onewaySendBuffer() { return wire::kOnewaySocketBuffer; }

namespace {

std::string formattedLine(int priority, const char* tag, const char* text) {
    char line[512];
    const int n = oxa_log_format_line(line, sizeof(line) - 1, priority, tag, text);
    std::string whole(line, n > 0 ? size_t(n) : 0);
    return whole + "\n";
}

}  // namespace

std::string reporterCallLine() {
    char text[64];
    (void)snprintf(text, sizeof(text), "SKP: notifyChange(%d, %d, %d)", WAKELOCK, ACQUIRE, 500);
    return formattedLine(ANDROID_LOG_INFO, "SceneKnowledgeProvider", text);
}

std::string reporterFailureLine() {
    return formattedLine(ANDROID_LOG_ERROR, "SceneKnowledgeProvider", "Failed to do transact!");
}

std::string hostEventLine(int32_t pid) {
    char text[64];
    (void)snprintf(text, sizeof(text), OXA_LINE_EVENT_NUMBERED, WAKELOCK, ACQUIRE, pid);
    return formattedLine(ANDROID_LOG_DEBUG, OXA_LOG_TAG, text);
}

int benchHostMain(Shared* shared, Control* control, uint32_t classifier) {
    sp<CountingService> service = new CountingService(shared);
    if (classifier != 0) service->changeClassifier(classifier);
    const status_t err = defaultServiceManager()->addService(String16(kOrvexaServiceName), service);
    if (err != NO_ERROR) {
        (void)fprintf(stderr, "bench host: cannot register the service: status %d\n", int(err));
        return 1;
    }
    OrvexaService* raw = service.get();
    control->serve([shared, raw](char command) {
        if (command == kCommandFill) {
            fillLaunchMemory(raw);
            shared->launchMemoryEntries = rememberedPackageCount();
        }
        uint64_t cpu, switches;
        ownUsage(&cpu, &switches);
        shared->cpuNs = cpu;
        shared->contextSwitches = switches;
    });
    ProcessState::self()->startThreadPool();
    shared->hostReady = 1;
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

int floodReporterMain(Shared* shared, size_t slot) {
    SceneKnowledgeProvider_notifyChange(WAKELOCK, ACQUIRE, 0);  // connects
    uint64_t sent = 1;
    shared->sent[slot] = sent;
    shared->peersReady.fetch_add(1);
    waitUntil(shared, &Shared::go);
    while (shared->stop.load(std::memory_order_relaxed) == 0) {
        SceneKnowledgeProvider_notifyChange(WAKELOCK, ACQUIRE, int32_t(sent));
        ++sent;
        if ((sent & 0xff) == 0) shared->sent[slot].store(sent, std::memory_order_relaxed);
    }
    shared->sent[slot] = sent;
    return 0;
}

int burstReporterMain(Shared* shared, BurstPlan plan) {
    SceneKnowledgeProvider_notifyChange(WAKELOCK, ACQUIRE, 0);  // connects
    shared->sent[0] = 1;
    waitForDrain(shared, 1, 2000);
    timedBursts(shared, plan, 1, [](int i) {
        SceneKnowledgeProvider_notifyChange(WAKELOCK, ACQUIRE, i);
        return true;
    });
    return 0;
}

int pacedReporterMain(Shared* shared, PacedPlan plan) {
    SceneKnowledgeProvider_notifyChange(WAKELOCK, ACQUIRE, 0);  // connects
    shared->sent[0] = 1;
    waitForDrain(shared, 1, 2000);
    pacedCalls(shared, plan, [shared, plan](uint32_t i) {
        if (plan.alternateScene) {
            addSample(shared, realtimeUs());
            SceneKnowledgeProvider_notifyChange(HWC, i % 2 == 0 ? GAME_SCENE : OTHER_SCENE, 0);
        } else {
            SceneKnowledgeProvider_notifyChange(WAKELOCK, ACQUIRE, 0);
        }
        shared->sent[0].fetch_add(1, std::memory_order_relaxed);
        return true;
    });
    return 0;
}

int pingerMain(Shared* shared, int count) {
    sp<IBinder> service = findService();
    if (service == nullptr) {
        (void)fprintf(stderr, "pinger: no service\n");
        return 1;
    }
    constexpr int kWarmUp = 200;
    for (int i = 0; i < kWarmUp; ++i) service->pingBinder();
    for (int i = 0; i < count; ++i) {
        const uint64_t start = monotonicNs();
        const status_t err = service->pingBinder();
        addSample(shared, int64_t(monotonicNs() - start));
        if (err != NO_ERROR) {
            (void)fprintf(stderr, "pinger: PING failed with status %d\n", int(err));
            return 1;
        }
    }
    return 0;
}

}  // namespace oxa_bench
