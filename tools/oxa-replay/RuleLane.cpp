#include "RuleLane.h"

#include <utils/String8.h>

#include <utility>

#include "AppInfo.h"
#include "NodeCapture.h"

namespace oxa_replay {

using android::AutoMutex;
using android::SceneKnowledgeReceiver;

// Puts a lane's scene into the process's statics for one step and takes it back afterwards,
// so between steps the statics hold nothing of any lane.
class RuleLane::Loaded {
public:
    explicit Loaded(RuleLane& lane) : mLane(lane) { mLane.mScene->swapWithProcess(); }
    ~Loaded() { mLane.mScene->swapWithProcess(); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

private:
    RuleLane& mLane;
};

RuleLane::RuleLane(uint32_t rule, NodeCapture* node) : mRule(rule), mNode(node) { restart(); }

RuleLane::~RuleLane() = default;

std::string RuleLane::name() const {
    return asLogged() ? "as logged" : "rule " + std::to_string(int32_t(mRule));
}

void RuleLane::restart(const Cause* cause) {
    mReceiver = std::make_unique<SceneKnowledgeReceiver>();
    android::Policy policy = android::policyFor(android::kDefaultPolicyVersion);
    if (!asLogged()) policy.classifier = mRule;
    // Frame pacing is not replayed: the log does not show when a policy switched it on.
    policy.framePacing = false;
    mReceiver->applyPolicy(policy);
    mScene = std::make_unique<android::SceneState>();
    if (cause != nullptr && mShown != android::kModeNonGame) {
        show(*cause, android::kModeNonGame, "service started anew", false);
    }
    mShown = android::kModeNonGame;
}

namespace {

bool sameSlots(const SceneKnowledgeReceiver::Snapshot& a,
               const SceneKnowledgeReceiver::Snapshot& b) {
    if (a.audioTrackCount != b.audioTrackCount) return false;
    for (size_t i = 0; i < android::kAppInfoSourceCount; ++i) {
        if (a.states[i] != b.states[i]) return false;
    }
    return true;
}

}  // namespace

void RuleLane::event(const Cause& cause, uint32_t source, uint32_t state, int32_t pid) {
    const int32_t before = mScene->lastMode();
    const SceneKnowledgeReceiver::Snapshot sceneBefore = mReceiver->snapshot();
    std::string reason;
    {
        Loaded world(*this);
        mReceiver->takeEvent(source, state, pid, &reason);
    }
    afterStep(cause, before, sceneBefore, reason);
}

void RuleLane::gpuState(const Cause& cause, uint32_t state) {
    const int32_t before = mScene->lastMode();
    const SceneKnowledgeReceiver::Snapshot sceneBefore = mReceiver->snapshot();
    std::string reason;
    {
        Loaded world(*this);
        mReceiver->updateState(android::GPU_UTILIZATION, state, &reason);
    }
    afterStep(cause, before, sceneBefore, reason);
}

void RuleLane::foreground(const Cause& cause, const android::String16& package) {
    const int32_t before = mScene->lastMode();
    const SceneKnowledgeReceiver::Snapshot sceneBefore = mReceiver->snapshot();
    std::string reason;
    bool overridden;
    {
        Loaded world(*this);
        const android::PackageOverrides& overrides = mReceiver->overrides();
        const android::String16& leaving = sceneBefore.foregroundPackage;
        overridden = leaving != package &&
                     (overrides.find(android::String8(leaving).string()) != android::kNoOverride ||
                      overrides.find(android::String8(package).string()) != android::kNoOverride);
        // The receiver takes the verdict itself when overridden; taken again, the same verdict
        // gives its words and changes nothing.
        mReceiver->checkForeground(package);
        if (overridden) mReceiver->reevaluate(&reason);
    }
    if (overridden) {
        afterStep(cause, before, sceneBefore, reason);
        return;
    }
    const int32_t tracksBefore = sceneBefore.audioTrackCount;
    const int32_t tracks = mReceiver->snapshot().audioTrackCount;
    if (tracks == tracksBefore) return;
    Cause unstepped = cause;
    unstepped.what += ": audio tracks " + std::to_string(tracksBefore) + " -> " +
                      std::to_string(tracks) +
                      (tracks == 0 ? " (cleared for the new app)" : " (the launch memory's)");
    mUnstepped = std::make_unique<Cause>(unstepped);
}

void RuleLane::override(const Cause& cause, const std::string& package, int32_t verdict) {
    const int32_t before = mScene->lastMode();
    const SceneKnowledgeReceiver::Snapshot sceneBefore = mReceiver->snapshot();
    std::string reason;
    {
        Loaded world(*this);
        mReceiver->applyOverride(package, verdict, &reason);
    }
    afterStep(cause, before, sceneBefore, reason);
}

void RuleLane::loggedRule(const Cause& cause, uint32_t rule) {
    if (!asLogged() || mReceiver->snapshot().classifier == rule) return;
    mReceiver->setClassifier(rule);
    mUnstepped = std::make_unique<Cause>(cause);
}

void RuleLane::notifySwitch(int32_t target, bool on) {
    if (target == 0) {
        mReceiver->setFramePacingNotifying(on);
    } else {
        mReceiver->setNodeNotifying(on);
    }
}

void RuleLane::forced(int32_t verdict) { mReceiver->setForcedVerdict(verdict); }

void RuleLane::enabled() { mReceiver->enableNotifications(); }

void RuleLane::disabled(const Cause& cause) {
    {
        Loaded world(*this);
        mReceiver->disable();
    }
    record(cause, mNode->take());
    if (mShown != android::kModeNonGame)
        show(cause, android::kModeNonGame, "service disabled", true);
}

// A step that changed no slot (a GPU sample that stays HIGH, a report of the state already
// held) but changed the verdict took a change made without a step: that change is the cause,
// cited with the line that took it, so the cause agrees with the reason.
void RuleLane::afterStep(const Cause& cause, int32_t before,
                         const SceneKnowledgeReceiver::Snapshot& sceneBefore,
                         const std::string& reason) {
    Cause shownCause = cause;
    if (mUnstepped && sameSlots(sceneBefore, mReceiver->snapshot())) {
        // The time stays the step's: the node was told then.
        shownCause.line = mUnstepped->line;
        shownCause.what = mUnstepped->what + ", taken at line " + std::to_string(cause.line) +
                          ": " + cause.what;
    }
    mUnstepped.reset();
    const std::string command = mNode->take();
    record(shownCause, command);
    // A verdict equal to the one shown (after a disable told the node non-game) is no change
    // to show; the receiver then writes nothing either.
    const int32_t after = mScene->lastMode();
    if (after != before && after != mShown) {
        show(shownCause, after, reason, !command.empty());
    }
}

void RuleLane::show(const Cause& cause, int32_t verdict, const std::string& reason, bool written) {
    mShown = verdict;
    mChanges.push_back(VerdictChange{cause, verdict, reason, written});
    if (onChange) onChange(*this, mChanges.back());
}

void RuleLane::record(const Cause& cause, const std::string& command) {
    if (command.empty()) return;
    mCommands.push_back(NodeCommand{cause, command});
    if (onCommand) onCommand(*this, mCommands.back());
}

}  // namespace oxa_replay
