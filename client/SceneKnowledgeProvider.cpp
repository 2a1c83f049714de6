// The reporting side: a lazily made connection to the service, then one one-way
// transaction per event.
//
// Any thread of the reporting process may call in, several at once. One process-wide mutex
// serialises the connection step, so only one caller looks the service up at a time and the
// interface query goes out once per process. The log line and the event itself use a local
// copy of the binder, outside the mutex. Once connected, the process never looks the service
// up again: if the service dies, every later event fails and is logged. The lookup never waits
// on the service, not even while its queue of connections is full; and a connection that a
// live service turns away for its share is not its death, the binder connects again by itself
// (an event meanwhile fails and is logged). So after the first
// connection a caller takes no lock at all: sService is set once, before sConnected says so,
// and never changes after. The copy keeps the proxy alive for the call even while the library
// is unloaded, when sService lets its own reference go.

#define LOG_TAG "SceneKnowledgeProvider"

#include "SceneKnowledgeProvider.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <log/log.h>

#include "AppInfo.h"
#include "IOrvexaService.h"
#include "NotifyText.h"

using namespace android;

// The C names of the public header are the service's own values.
#define OXA_SAME_SOURCE(name) static_assert(int(SKP_SOURCE_##name) == int(android::name), #name)
#define OXA_SAME_STATE(name) static_assert(int(SKP_STATE_##name) == int(android::name), #name)
OXA_SAME_SOURCE(HWC);
OXA_SAME_SOURCE(AUDIOTRACK);
OXA_SAME_SOURCE(WAKELOCK);
OXA_SAME_SOURCE(GPU_UTILIZATION);
OXA_SAME_SOURCE(EGL);
static_assert(uint32_t(SKP_SOURCE_EGL) + 1 == android::kAppInfoSourceCount,
              "a source without a C name");
OXA_SAME_STATE(OTHER_SCENE);
OXA_SAME_STATE(GAME_SCENE);
OXA_SAME_STATE(DESTRUCT);
OXA_SAME_STATE(CONSTRUCT);
OXA_SAME_STATE(START);
OXA_SAME_STATE(STOP);
OXA_SAME_STATE(RELEASE);
OXA_SAME_STATE(ACQUIRE);
OXA_SAME_STATE(LOW);
OXA_SAME_STATE(HIGH);
OXA_SAME_STATE(CREATE_CONTEXT);
OXA_SAME_STATE(DESTROY_CONTEXT);
OXA_SAME_STATE(UNINITIALIZED);
static_assert(uint32_t(SKP_STATE_UNINITIALIZED) + 1 == android::kAppInfoStateCount,
              "a state without a C name");
#undef OXA_SAME_SOURCE
#undef OXA_SAME_STATE

namespace {

std::mutex sConnectLock;
sp<IServiceManager> sServiceManager;
sp<IBinder> sService;
std::atomic<bool> sConnected{false};

// The process id goes into every event. Asked once per process, not on every call: a forked
// child asks again, since it has an id of its own.
std::atomic<pid_t> sOwnPid{0};

void forgetOwnPid() { sOwnPid.store(0, std::memory_order_relaxed); }

pid_t ownPid() {
    pid_t pid = sOwnPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const int sRegistered = pthread_atfork(nullptr, nullptr, &forgetOwnPid);
        (void)sRegistered;
        pid = getpid();
        sOwnPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// The service, or null while it is not registered.
sp<IBinder> connectedService() {
    if (sConnected.load(std::memory_order_acquire)) return sService;
    std::lock_guard<std::mutex> lock(sConnectLock);
    if (!sConnected.load(std::memory_order_relaxed)) {
        sServiceManager = defaultServiceManager();
        sp<IBinder> service = sServiceManager->checkService(String16(kOrvexaServiceName));
        if (service != nullptr) {
            // Its outcome is never looked at, so it goes one-way: a reporter must not hang on
            // a service that is stopped or stuck, not even at its first event.
            Parcel data;
            service->transact(IBinder::INTERFACE_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY);
            sService = service;
            sConnected.store(true, std::memory_order_release);
        }
    }
    return sService;
}

}  // namespace

extern "C" void SceneKnowledgeProvider_notifyChange(int32_t source, int32_t state, int32_t value) {
    const sp<IBinder> service = connectedService();
    char text[kNotifyTextSize];
    formatNotifyText(text, source, state, value);
    __android_log_write(ANDROID_LOG_INFO, LOG_TAG, text);
    if (service == nullptr) return;  // not registered yet: nothing is queued for later

    // The transaction is built here, not through the proxy object; a one-way call has no reply.
    Parcel data;
    writeSendAppInfo(&data, uint32_t(source), uint32_t(state), int32_t(ownPid()));
    if (service->transact(IOrvexaService::SEND_APP_INFO, data, nullptr, IBinder::FLAG_ONEWAY) !=
        NO_ERROR) {
        ALOGE("Failed to do transact!");
    }
}
