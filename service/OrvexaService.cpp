#include "LogLines.h"
#define LOG_TAG OXA_LOG_TAG

#include "OrvexaService.h"

#include <unistd.h>

#include <cutils/properties.h>
#include <log/log.h>
#include <platform/DevicePath.h>
#include <platform/kel.h>

namespace android {

namespace {

constexpr uint32_t kDefaultUtilThreshold = 17;
constexpr uint32_t kDefaultSamplingIntervalMs = 1000;

enum NotifyTarget : uint32_t { NOTIFY_TUNEX = 0, NOTIFY_KEL = 1 };

}  // namespace

OrvexaService::OrvexaService()
    : Thread(true),
      mDebugLevel(0),
      mUtilThreshold(kDefaultUtilThreshold),
      mSamplingInterval(kDefaultSamplingIntervalMs),
      mKelHandle(kel_create()),
      mWexlVersion(kDefaultPolicyVersion) {
    // The handle is not checked: without one, every utilization query fails and is logged.
    char platform[PROPERTY_VALUE_MAX];
    property_get("ro.board.platform", platform, "");
    ALOGD(OXA_LINE_SERVICE_START, platform, double(mWexlVersion.load()));
    chooseWexlVersion(mWexlVersion.load());
    // After the start line, so replay applies the overrides read here to this service. A file
    // that cannot be read is logged and set aside there; the service goes on without it.
    (void)mReceiver.openOverrides(devicePath(PackageOverrides::kDevicePath));
}

OrvexaService::~OrvexaService() {
    // The sampling thread holds a strong reference while it runs, so it has ended by now.
    kel_destroy(mKelHandle);
}

void OrvexaService::onFirstRef() { startSampling(); }

void OrvexaService::initialize() { startSampling(); }

void OrvexaService::startSampling() {
    ALOGD(OXA_LINE_SAMPLER_TID, int(gettid()));
    // A second start while the thread runs is refused by Thread::run; nothing else changes.
    run("OrvexaService", PRIORITY_DEFAULT, 0);
}

status_t OrvexaService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags) {
    if (code == SHELL_COMMAND_TRANSACTION) return onShellCommandTransaction(data);
    if (code != kSetDebugLevelTransaction) {
        return BnOrvexaService::onTransact(code, data, reply, flags);
    }
    if (!data.checkInterface(this)) return PERMISSION_DENIED;
    setDebugLevel(data.readInt32());
    return NO_ERROR;
}

void OrvexaService::enableService(uint32_t enable) {
    if (enable != 0) {
        {
            // The switches go on before the gate opens: a sampling cycle woken by the gate that
            // changed the verdict while they were still clear would leave the node unaware of
            // it. Under the gate, an enable and a disable that race end in a consistent state,
            // and the line comes before anything the first cycle after it logs, so the log
            // tells the order in which the node saw them.
            EnableGate::Held gate(mEnableLock);
            mReceiver.enableNotifications();
            mEnableLock.setEnabledLocked(true);
            ALOGD(OXA_LINE_ENABLED);
        }
        return;
    }
    {
        // Waits for a running sampling cycle to end; the reset never overlaps one.
        EnableGate::Held gate(mEnableLock);
        mEnableLock.setEnabledLocked(false);
        mReceiver.disable();
    }
    ALOGD(OXA_LINE_DISABLED);
}

void OrvexaService::changeClassifier(uint32_t classifier) {
    mReceiver.changeClassifier(classifier);
}

void OrvexaService::setGpuUtilizationThreshold(uint32_t threshold) {
    ALOGD(OXA_LINE_THRESHOLD_CHANGED, int32_t(utilThreshold()), int32_t(threshold));
    mUtilThreshold = threshold;
}

void OrvexaService::setSamplingInterval(uint32_t intervalMs) {
    ALOGD(OXA_LINE_INTERVAL_CHANGED, int32_t(samplingInterval()), int32_t(intervalMs));
    mSamplingInterval = intervalMs;
    mSamplingPause.intervalChanged();
}

void OrvexaService::enableNotifying(uint32_t target, uint32_t value) {
    const bool on = value != 0;
    const char* word = on ? "enabled" : "disabled";
    switch (target) {
        case NOTIFY_TUNEX:
            mReceiver.setFramePacingNotifying(on);
            ALOGD(OXA_LINE_TUNEX_SWITCH, word, int32_t(value));
            break;
        case NOTIFY_KEL:
            mReceiver.setNodeNotifying(on);
            ALOGD(OXA_LINE_KEL_SWITCH, word, int32_t(value));
            break;
        default: break;  // no such switch
    }
}

void OrvexaService::notifyForegroundChanged(const String16& packageName) {
    mReceiver.checkForeground(packageName);
}

void OrvexaService::fakeClassificationResult(int32_t result) {
    mReceiver.setForcedVerdict(result);
    if (result == kModeGame || result == kModeNonGame) {
        ALOGD(OXA_LINE_FORCED, result == kModeGame ? "GAME" : "NON-GAME");
    } else if (result == kNoForcedVerdict) {
        ALOGD(OXA_LINE_FORCED_CANCELLED);
    }
}

void OrvexaService::useQmo(int32_t use) { mReceiver.setFramePacingInUse(use != 0); }

void OrvexaService::chooseWexlVersion(float version) {
    const Policy policy = policyFor(version);
    mWexlVersion = policy.version;
    mReceiver.applyPolicy(policy);
}

}  // namespace android
