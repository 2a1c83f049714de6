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

void RuleLane::event(const Cause& cause, uint32_t source, uint32_t state, int32_t pid) {
    const int32_t before = mScene->lastMode();
    std::string reason;
    {
        Loaded world(*this);
        mReceiver->takeEvent(source, state, pid, &reason);
    }
    afterStep(cause, before, reason);
}

void RuleLane::gpuState(const Cause& cause, uint32_t state) {
    const int32_t before = mScene->lastMode();
    std::string reason;
    {
        Loaded world(*this);
        mReceiver->updateState(android::GPU_UTILIZATION, state, &reason);
    }
    afterStep(cause, before, reason);
}

void RuleLane::foreground(const android::String16& package) {
    Loaded world(*this);
    mReceiver->checkForeground(package);
}

void RuleLane::foreground(const Cause& cause, const android::String16& package) {
    const int32_t before = mScene->lastMode();
    std::string reason;
    {
        Loaded world(*this);
        const android::String16 leaving = mReceiver->snapshot().foregroundPackage;
        const android::PackageOverrides& overrides = mReceiver->overrides();
        const bool overridden =
                leaving != package &&
                (overrides.find(android::String8(leaving).string()) != android::kNoOverride ||
                 overrides.find(android::String8(package).string()) != android::kNoOverride);
        // The receiver takes the verdict itself when overridden; taken again, the same
        // verdict gives its words and changes nothing.
        mReceiver->checkForeground(package);
        if (overridden) mReceiver->reevaluate(&reason);
    }
    afterStep(cause, before, reason);
}

void RuleLane::override(const Cause& cause, const std::string& package, int32_t verdict) {
    const int32_t before = mScene->lastMode();
    std::string reason;
    {
        Loaded world(*this);
        mReceiver->applyOverride(package, verdict, &reason);
    }
    afterStep(cause, before, reason);
}

void RuleLane::loggedRule(uint32_t rule) {
    if (asLogged()) mReceiver->setClassifier(rule);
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

void RuleLane::afterStep(const Cause& cause, int32_t before, const std::string& reason) {
    const std::string command = mNode->take();
    record(cause, command);
    // A verdict equal to the one shown (after a disable told the node non-game) is no change
    // to show; the receiver then writes nothing either.
    const int32_t after = mScene->lastMode();
    if (after != before && after != mShown) {
        show(cause, after, reason, !command.empty());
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
