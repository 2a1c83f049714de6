#define LOG_TAG "OxaService"

#include "SceneKnowledgeReceiver.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <log/log.h>
#include <platform/qmoservice.h>

#include "DumpOutput.h"
#include "EventNotify.h"

namespace android {

Mutex sLastModeLock;
int32_t sLastMode = kModeNonGame;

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
    if (source >= kAppInfoSourceCount) return -EINVAL;
    {
        AutoMutex lock(mLock);
        recordLocked(source, state);
    }
    int32_t verdict = forcedVerdict();
    // Another report may land between recording and classifying; the verdict then covers both.
    if (verdict == kNoForcedVerdict) verdict = classify();
    return takeVerdict(verdict);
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

int32_t SceneKnowledgeReceiver::classify() {
    AutoMutex lock(mLock);
    return classifyLocked();
}

int32_t SceneKnowledgeReceiver::classifyLocked() const {
    const bool audioAlive = mStates[AUDIOTRACK] == CONSTRUCT;
    const bool gpuHigh = mStates[GPU_UTILIZATION] == HIGH;
    const bool hwcGame = mStates[HWC] == GAME_SCENE;
    bool game;
    switch (mClassifier) {
        case 1: game = hwcGame; break;
        case 2: game = hwcGame && audioAlive; break;
        case 3: game = audioAlive; break;
        case 4:
        case 5: game = audioAlive && gpuHigh; break;
        case 6: game = audioAlive && gpuHigh && mStates[EGL] != CREATE_CONTEXT; break;
        default: game = false; break;  // no rule selected
    }
    return game ? kModeGame : kModeNonGame;
}

int32_t SceneKnowledgeReceiver::takeVerdict(int32_t verdict) {
    AutoMutex lock(sLastModeLock);
    if (verdict == sLastMode) return verdict;
    // Stored before the notification and kept even if it fails: a failed command is not
    // retried; the next change of verdict writes again.
    sLastMode = verdict;
    return notifyLocked(verdict);
}

int32_t SceneKnowledgeReceiver::notifyLocked(int32_t verdict) {
    if (verdict != kModeGame && verdict != kModeNonGame) return verdict;  // only a forced one
    const bool game = verdict == kModeGame;
    int32_t result = verdict;
    if (nodeNotifying()) {
        result = writeEventNotify(game ? "oxa 1" : "oxa 0");
    }
    // Frame pacing follows the node, whether or not the write succeeded.
    if (framePacingNotifying() && framePacingInUse()) {
        if (game) {
            qmoServiceResume();
        } else {
            qmoServicePause();
        }
    }
    return result;
}

void SceneKnowledgeReceiver::changeClassifier(uint32_t classifier) {
    uint32_t old;
    {
        AutoMutex lock(mLock);
        old = mClassifier;
        mClassifier = classifier;
    }
    ALOGD("classifier changed, from %d to %d", int32_t(old), int32_t(classifier));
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

void SceneKnowledgeReceiver::silenceAndNotifyNonGame() {
    AutoMutex lock(sLastModeLock);
    setFramePacingNotifying(false);
    setNodeNotifying(false);
    writeEventNotify("oxa 0");
}

SceneKnowledgeReceiver::Snapshot SceneKnowledgeReceiver::snapshot() const {
    AutoMutex lock(mLock);
    Snapshot s;
    s.foregroundPackage = mForegroundPackage;
    s.audioTrackCount = mAudioTrackCount;
    s.classifier = mClassifier;
    for (uint32_t i = 0; i < kAppInfoSourceCount; ++i) s.states[i] = mStates[i];
    return s;
}

int32_t SceneKnowledgeReceiver::lastMode() {
    AutoMutex lock(sLastModeLock);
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
    snprintf(line, 255, "classifier=%d\n", int32_t(mClassifier));
    text += line;
    for (uint32_t source = 0; source < kAppInfoSourceCount; ++source) {
        AppInfoNameBuffer sourceSpare, stateSpare;
        snprintf(line, 255, "  [%s]=%s\n", appInfoSourceName(source, &sourceSpare),
                 appInfoStateName(uint32_t(mStates[source]), &stateSpare));
        text += line;
    }
    snprintf(line, 255, "mode: %s\n", classifyLocked() == kModeGame ? "Game" : "Non-game");
    text += line;
    return text;
}

}  // namespace android
