// One lane of a replay: a real SceneKnowledgeReceiver under one classifier rule (or under
// the rules as the log changed them), fed the inputs the log recorded, with what it decided.
//
// The receiver keeps part of its scene in process-wide statics (the last verdict and the
// launch memory). Every lane keeps its own copy of them and loads it around each step, so
// several lanes share one process and each one sees exactly what a lone service would.
// One thread only.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <utils/KeyedVector.h>
#include <utils/String16.h>

#include "SceneKnowledgeReceiver.h"
#include "SceneState.h"

namespace oxa_replay {

class NodeCapture;

// What made a step: where it stands in the log and what it was, in words.
struct Cause {
    int64_t timeMs = 0;
    size_t line = 0;
    int32_t tid = 0;
    std::string what;
};

// A change of the verdict the lane shows: the verdict the receiver took, or the non-game
// that a disable tells the node.
struct VerdictChange {
    Cause cause;
    int32_t verdict = 0;
    std::string reason;
    bool written = true;  // false when the node was switched off and told nothing
};

struct NodeCommand {
    Cause cause;
    std::string command;
    // False when the service logged that this write failed: the node never got it.
    bool received = true;
};

class RuleLane {
public:
    // A lane that follows the rule changes of the log, or one held at `rule`.
    static constexpr uint32_t kRuleAsLogged = UINT32_MAX;

    RuleLane(uint32_t rule, NodeCapture* node);
    ~RuleLane();
    RuleLane(const RuleLane&) = delete;
    RuleLane& operator=(const RuleLane&) = delete;

    bool asLogged() const { return mRule == kRuleAsLogged; }
    // "as logged" or "rule 4".
    std::string name() const;

    // A service was constructed: a fresh scene, the policy's rule 4 (or this lane's own), and
    // a non-game verdict that was never told to the node. With a `cause` (a service that
    // started again) a game shown until then ends there.
    void restart(const Cause* cause = nullptr);

    // The inputs, each taken by the receiver as the service takes it.
    void event(const Cause& cause, uint32_t source, uint32_t state, int32_t pid);
    // A new foreground and a rule change take no step of their own: the verdict they change is
    // taken at the next step, which then cites them (see afterStep). A foreground change to or
    // from a package with an override is a step: the service takes the verdict there and then.
    void foreground(const Cause& cause, const android::String16& package);
    // An override line of the log, applied as the service applied it (1, 0, or -1 to clear).
    void override(const Cause& cause, const std::string& package, int32_t verdict);
    void gpuState(const Cause& cause, uint32_t state);
    void loggedRule(const Cause& cause, uint32_t rule);
    void notifySwitch(int32_t target, bool on);
    void forced(int32_t verdict);
    void enabled();
    void disabled(const Cause& cause);

    // Read-only views for the reports.
    const std::vector<VerdictChange>& changes() const { return mChanges; }
    const std::vector<NodeCommand>& commands() const { return mCommands; }
    // The service logged that the write of command `index` failed.
    void notReceived(size_t index) { mCommands.at(index).received = false; }
    int32_t shown() const { return mShown; }
    android::SceneKnowledgeReceiver::Snapshot snapshot() const { return mReceiver->snapshot(); }

    // Called at each change and each command as it happens (the live view).
    std::function<void(const RuleLane&, const VerdictChange&)> onChange;
    std::function<void(const RuleLane&, const NodeCommand&)> onCommand;

private:
    class Loaded;

    void afterStep(const Cause& cause, int32_t before,
                   const android::SceneKnowledgeReceiver::Snapshot& sceneBefore,
                   const std::string& reason);
    void show(const Cause& cause, int32_t verdict, const std::string& reason, bool written);
    void record(const Cause& cause, const std::string& command);

    const uint32_t mRule;
    NodeCapture* const mNode;
    std::unique_ptr<android::SceneKnowledgeReceiver> mReceiver;
    // This lane's own process-wide scene, loaded only around a step.
    std::unique_ptr<android::SceneState> mScene;

    int32_t mShown = 0;
    // The last change that took no step (a foreground that changed the audio tracks, a rule),
    // until the next step has taken it.
    std::unique_ptr<Cause> mUnstepped;
    std::vector<VerdictChange> mChanges;
    std::vector<NodeCommand> mCommands;
};

}  // namespace oxa_replay
