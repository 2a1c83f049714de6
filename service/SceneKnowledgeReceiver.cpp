#include "LogLines.h"
#define LOG_TAG OXA_LOG_TAG
#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include "SceneKnowledgeReceiver.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <log/log.h>
#include <platform/qmoservice.h>
#include <utils/String8.h>
#include <utils/Trace.h>

#include "ClassifierRules.h"
#include "DumpOutput.h"
#include "EscapedText.h"
#include "EventNotify.h"
#include "ForegroundMemory.h"

namespace android {

Mutex sLastModeLock;
int32_t sLastMode = kModeNonGame;

namespace {

std::string stateName(int32_t state) {
    AppInfoNameBuffer spare;
    return appInfoStateName(uint32_t(state), &spare);
}

std::string describeForced(int32_t verdict) {
    if (verdict == kModeGame) return "forced: GAME";
    if (verdict == kModeNonGame) return "forced: NON-GAME";
    return "forced: " + std::to_string(verdict);
}

// The tests a rule makes on the slots. Each answers like a plain comparison; when a reason
// is wanted it also notes what it saw, so the words follow the evaluation itself.
class RuleTests {
public:
    RuleTests(const int32_t* states, int32_t audioTrackCount, std::string* reason)
        : mStates(states), mAudioTrackCount(audioTrackCount), mReason(reason) {}

    bool hwcGame() {
        const bool pass = mStates[HWC] == GAME_SCENE;
        if (mReason != nullptr) note(pass, "HWC " + stateName(mStates[HWC]));
        return pass;
    }
    bool audioAlive() {
        const int32_t slot = mStates[AUDIOTRACK];
        const bool pass = slot == CONSTRUCT;
        if (mReason == nullptr) return pass;
        if (pass) {
            note(pass, "audio tracks " + std::to_string(mAudioTrackCount) + " > 0");
        } else {
            note(pass, slot == DESTRUCT ? std::string("no audio tracks")
                                        : "audio tracks " + stateName(slot));
        }
        return pass;
    }
    bool gpuHigh() {
        const bool pass = mStates[GPU_UTILIZATION] == HIGH;
        if (mReason != nullptr) note(pass, "GPU " + stateName(mStates[GPU_UTILIZATION]));
        return pass;
    }
    bool noWakelockHeld() {
        const bool pass = mStates[WAKELOCK] != ACQUIRE;
        if (mReason != nullptr) note(pass, "WAKELOCK " + stateName(mStates[WAKELOCK]));
        return pass;
    }
    bool noEglContextCreated() {
        const bool pass = mStates[EGL] != CREATE_CONTEXT;
        if (mReason != nullptr) note(pass, "EGL " + stateName(mStates[EGL]));
        return pass;
    }

    static bool all(std::initializer_list<bool> passes) {
        for (bool pass : passes) {
            if (!pass) return false;
        }
        return true;
    }

    // "rule N: " and the tests that decided: all of them for a game, the failed ones else.
    void describe(uint32_t rule, bool game) {
        if (mReason == nullptr) return;
        const std::vector<std::string>& decisive = game ? mPassed : mFailed;
        std::string text = "rule " + std::to_string(int32_t(rule)) + ": ";
        if (decisive.empty()) {
            text += "no such rule, never a game";
        } else {
            for (size_t i = 0; i < decisive.size(); ++i) {
                if (i > 0) text += i + 1 == decisive.size() ? " and " : ", ";
                text += decisive[i];
            }
        }
        *mReason = text;
    }

private:
    void note(bool pass, std::string what) {
        (pass ? mPassed : mFailed).push_back(std::move(what));
    }

    const int32_t* mStates;
    const int32_t mAudioTrackCount;
    std::string* const mReason;
    std::vector<std::string> mPassed;
    std::vector<std::string> mFailed;
};

}  // namespace

SceneKnowledgeReceiver::SceneKnowledgeReceiver()
    : mAudioTrackCount(0),
      mClassifier(kClassifierPolicyFramePacing),
      mNotifyTunex(true),
      mNotifyKel(true),
      mFakeResult(kNoForcedVerdict),
      mUseQmo(true) {
    AutoMutex lock(mLock);
    for (int32_t& state : mStates) state = UNINITIALIZED;
}

int32_t SceneKnowledgeReceiver::updateState(uint32_t source, uint32_t state) {
    return updateState(source, state, nullptr);
}

int32_t SceneKnowledgeReceiver::updateState(uint32_t source, uint32_t state, std::string* reason) {
    if (source >= kAppInfoSourceCount) return -EINVAL;
    int32_t audioTracks;
    {
        AutoMutex lock(mLock);
        recordLocked(source, state);
        audioTracks = mAudioTrackCount;
    }
    if (source == AUDIOTRACK) traceAudioTrackCount(audioTracks);
    return reevaluate(reason);
}

int32_t SceneKnowledgeReceiver::reevaluate(std::string* reason) {
    int32_t verdict = forcedVerdict();
    VerdictSource from = VerdictSource::Forced;
    if (verdict == kNoForcedVerdict) {
        // Another report may land between recording and deciding; the verdict then covers
        // both.
        AutoMutex lock(mLock);
        verdict = decideLocked(&from, reason);
    } else if (reason != nullptr) {
        *reason = describeForced(verdict);
    }
    return takeVerdict(verdict, from);
}

int32_t SceneKnowledgeReceiver::decideLocked(VerdictSource* source, std::string* reason) const {
    if (mForegroundOverride != kNoOverride) {
        *source = VerdictSource::Override;
        if (reason != nullptr) {
            *reason = "override: " + std::string(String8(mForegroundPackage).string()) + " is " +
                      (mForegroundOverride == kModeGame ? "game" : "non-game");
        }
        return mForegroundOverride;
    }
    *source = VerdictSource::Rule;
    return classifyLocked(reason);
}

void SceneKnowledgeReceiver::refreshForegroundOverrideLocked() {
    mForegroundOverride = mOverrides.find(String8(mForegroundPackage).string());
}

status_t SceneKnowledgeReceiver::setOverride(const std::string& package, int32_t verdict,
                                             std::string* error, std::string* reason) {
    return changeOverride(package, verdict, error, reason, true);
}

status_t SceneKnowledgeReceiver::applyOverride(const std::string& package, int32_t verdict,
                                               std::string* reason) {
    std::string error;
    return changeOverride(package, verdict, &error, reason, false);
}

status_t SceneKnowledgeReceiver::changeOverride(const std::string& package, int32_t verdict,
                                                std::string* error, std::string* reason, bool log) {
    bool changed = false;
    // The line comes before the command that the change may send, as replay reads them.
    const status_t result = mOverrides.set(package, verdict, error, &changed, log);
    if (result != NO_ERROR) {
        if (log) ALOGE("override of %s refused: %s", escapedText(package).c_str(), error->c_str());
        return result;
    }
    if (!changed) return NO_ERROR;
    {
        AutoMutex lock(mLock);
        refreshForegroundOverrideLocked();
    }
    reevaluate(reason);
    return NO_ERROR;
}

status_t SceneKnowledgeReceiver::openOverrides(const std::string& path) {
    const status_t result = mOverrides.open(path);
    AutoMutex lock(mLock);
    refreshForegroundOverrideLocked();
    return result;
}

int32_t SceneKnowledgeReceiver::takeEvent(uint32_t source, uint32_t state, int32_t pid,
                                          std::string* reason) {
    sForegroundPid.store(pid, std::memory_order_relaxed);
    return updateState(source, state, reason);
}

void SceneKnowledgeReceiver::recordLocked(uint32_t source, uint32_t state) {
    switch (source) {
        case AUDIOTRACK:
            // The slot is derived from the count, never copied from the report.
            if (state == uint32_t(CONSTRUCT)) {
                // Saturates: a reporter that never destructs must not wrap the count negative.
                if (mAudioTrackCount < INT32_MAX) setAudioTrackCountLocked(mAudioTrackCount + 1);
            } else if (state == uint32_t(DESTRUCT)) {
                setAudioTrackCountLocked(mAudioTrackCount > 0 ? mAudioTrackCount - 1 : 0);
            } else {
                setAudioTrackCountLocked(mAudioTrackCount);
            }
            break;
        default:
            // HWC, WAKELOCK, GPU_UTILIZATION and EGL keep the last reported state as it came,
            // also one outside the known states. For EGL that means CREATE_CONTEXT stays in
            // the slot until the next EGL report (DESTROY_CONTEXT, typically) replaces it.
            mStates[source] = int32_t(state);
            break;
    }
}

void SceneKnowledgeReceiver::setAudioTrackCountLocked(int32_t count) {
    mAudioTrackCount = count;
    mStates[AUDIOTRACK] = count != 0 ? CONSTRUCT : DESTRUCT;
}

void SceneKnowledgeReceiver::traceAudioTrackCount(int32_t count) const {
    ATRACE_INT("oxa audio tracks", count);
}

int32_t SceneKnowledgeReceiver::classify() {
    AutoMutex lock(mLock);
    return classifyLocked();
}

int32_t SceneKnowledgeReceiver::classify(std::string* reason) {
    AutoMutex lock(mLock);
    return classifyLocked(reason);
}

int32_t SceneKnowledgeReceiver::classifyLocked(std::string* reason) const {
    RuleTests test(mStates, mAudioTrackCount, reason);
    // Every test of the rule runs, not only up to the first that fails, so a reason names
    // each one that kept the verdict from being a game.
    bool game = false;
    switch (mClassifier) {
        case 1: game = test.hwcGame(); break;
        case 2: game = test.all({test.hwcGame(), test.audioAlive()}); break;
        case 3: game = test.audioAlive(); break;
        case 4:
        case 5: game = test.all({test.audioAlive(), test.gpuHigh()}); break;
        case 6:
            game = test.all({test.audioAlive(), test.gpuHigh(), test.noEglContextCreated()});
            break;
        case kClassifierCombined: {
            // Every test runs, so the reason names each one that held or failed.
            const bool scene = test.hwcGame();
            const bool audio = test.audioAlive();
            const bool noContext = test.noEglContextCreated();
            const bool gpu = test.gpuHigh();
            const bool noWakelock = test.noWakelockHeld();
            game = (scene && (audio || noContext)) || (audio && gpu && noWakelock);
            break;
        }
        default: break;  // no rule selected: never a game
    }
    test.describe(mClassifier, game);
    return game ? kModeGame : kModeNonGame;
}

int32_t SceneKnowledgeReceiver::takeVerdict(int32_t verdict, VerdictSource source) {
    AutoMutex lock(sLastModeLock);
    if (verdict == sLastMode) return verdict;
    mLastModeSource = source;
    // Stored before the notification and kept even if it fails: a failed command is not
    // retried, save one the process lacked descriptors for (see EventNotify.h); the next
    // change of verdict writes again.
    sLastMode = verdict;
    ATRACE_INT("oxa verdict", verdict);
    return notifyLocked(verdict);
}

int32_t SceneKnowledgeReceiver::notifyLocked(int32_t verdict) {
    // A verdict stored without a command of its own outdates one kept from an older verdict
    // for lack of descriptors: sent later, that would tell the node a verdict no longer held.
    if (verdict != kModeGame && verdict != kModeNonGame) {  // only a forced one
        dropKeptEventNotify();
        return verdict;
    }
    const bool game = verdict == kModeGame;
    int32_t result = verdict;
    if (nodeNotifying()) {
        result = writeEventNotify(game ? "oxa 1" : "oxa 0");
    } else {
        dropKeptEventNotify();
    }
    // Frame pacing follows the node, whether or not the write succeeded.
    if (framePacingNotifying() && framePacingInUse()) {
        if (game) {
            ATRACE_NAME("frame pacing resume");
            qmoServiceResume();
        } else {
            ATRACE_NAME("frame pacing pause");
            qmoServicePause();
        }
    }
    return result;
}

void SceneKnowledgeReceiver::setNodeNotifying(bool on) {
    mNotifyKel.store(on, std::memory_order_relaxed);
    // Switched off, the node is not to be told even what it missed for lack of descriptors.
    if (!on) dropKeptEventNotify();
}

void SceneKnowledgeReceiver::changeClassifier(uint32_t classifier) {
    uint32_t old;
    {
        AutoMutex lock(mLock);
        old = mClassifier;
        mClassifier = classifier;
    }
    ALOGD(OXA_LINE_CLASSIFIER_CHANGED, int32_t(old), int32_t(classifier));
}

void SceneKnowledgeReceiver::setClassifier(uint32_t classifier) {
    AutoMutex lock(mLock);
    mClassifier = classifier;
}

void SceneKnowledgeReceiver::resetScene() {
    AutoMutex lock(mLock);
    mAudioTrackCount = 0;
    for (int32_t& state : mStates) state = UNINITIALIZED;
}

void SceneKnowledgeReceiver::lockForSilence() {
    if (sLastModeLock.tryLock() == 0) return;
    if (mSilenceWaits) mSilenceWaits();
    sLastModeLock.lock();
}

void SceneKnowledgeReceiver::silenceAndNotifyNonGame() {
    lockForSilence();
    setFramePacingNotifying(false);
    setNodeNotifying(false);
    writeEventNotify("oxa 0");
    sLastModeLock.unlock();
}

void SceneKnowledgeReceiver::disable() {
    resetScene();
    silenceAndNotifyNonGame();
}

Policy policyFor(float version) {
    if (version == 1.2f) return {1.2f, false, kClassifierPolicyDefault};
    if (version == 2.0f) return {2.0f, true, kClassifierPolicyFramePacing};
    return {1.0f, false, kClassifierPolicyDefault};
}

void SceneKnowledgeReceiver::applyPolicy(const Policy& policy) {
    setFramePacingInUse(policy.framePacing);
    setClassifier(policy.classifier);
}

SceneKnowledgeReceiver::Snapshot SceneKnowledgeReceiver::snapshot() const {
    AutoMutex lock(mLock);
    Snapshot s;
    s.foregroundPackage = mForegroundPackage;
    s.audioTrackCount = mAudioTrackCount;
    s.classifier = mClassifier;
    for (uint32_t i = 0; i < kAppInfoSourceCount; ++i) s.states[i] = mStates[i];
    s.rememberedPackages = rememberedPackageCount();
    return s;
}

int32_t SceneKnowledgeReceiver::lastMode() {
    AutoMutex lock(sLastModeLock);
    return sLastMode;
}

int32_t SceneKnowledgeReceiver::lastMode(bool* forced) const {
    AutoMutex lock(sLastModeLock);
    *forced = mLastModeSource == VerdictSource::Forced;
    return sLastMode;
}

int32_t SceneKnowledgeReceiver::lastMode(VerdictSource* source) const {
    AutoMutex lock(sLastModeLock);
    *source = mLastModeSource;
    return sLastMode;
}

void SceneKnowledgeReceiver::dump(int fd, const Vector<String16>& /*args*/) const {
    DumpOutput(fd).write(statistics());
}

std::string SceneKnowledgeReceiver::statistics() const {
    // Each line fits a 256-byte buffer, cut at 255 bytes with its NUL, as the platform's
    // dump helpers do; the values the service holds never come near it.
    char line[256];
    std::string text = "stats:\n";
    AutoMutex lock(mLock);
    (void)snprintf(line, 255, "classifier=%d\n", int32_t(mClassifier));
    text += line;
    for (uint32_t source = 0; source < kAppInfoSourceCount; ++source) {
        AppInfoNameBuffer sourceSpare, stateSpare;
        (void)snprintf(line, 255, "  [%s]=%s\n", appInfoSourceName(source, &sourceSpare),
                       appInfoStateName(uint32_t(mStates[source]), &stateSpare));
        text += line;
    }
    (void)snprintf(line, 255, "mode: %s\n", classifyLocked() == kModeGame ? "Game" : "Non-game");
    text += line;
    return text;
}

}  // namespace android
