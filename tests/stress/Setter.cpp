/*
 * Keeps changing the service's settings and checks through probes that the driver node follows the
 * verdict. Each cycle of run() forces a flip to make node and verdict comparable, changes six
 * settings with a check after each, and then, unless a node fault is on, disables the service for
 * a while. The mNodeValid flag and the epoch stored with it say whether a comparison means
 * anything; switching the node off or disabling the service clears the flag until forceAndCheck()
 * sets it again. Forced verdicts are sent only under the shared verdictLock, so that no other
 * holder replaces one while its effect is awaited.
 */
#include "Setter.h"

#include <thread>

#include "IOrvexaService.h"
#include "OrvexaService.h"

using namespace android;

namespace oxa_stress {

// Inside the namespace, so that it hides the platform's milliseconds() of <utils/Timers.h>.
using std::chrono::milliseconds;

namespace {

constexpr int32_t kRules[] = {1, 2, 3, 4, 5, 6, 9};
constexpr int32_t kThresholds[] = {0, 17, 50, 101};
constexpr float kPolicies[] = {1.0f, 1.2f, 2.0f, 1.5f};
constexpr int32_t kCancel = -1;
constexpr uint32_t kFramePacingTarget = 0;
constexpr uint32_t kNodeTarget = 1;
// Must equal the number of cases in changeSettings(), which also divides by a literal 6 to choose
// values.
constexpr uint32_t kSettingsPerCycle = 6;

template <typename T, size_t N>
T pick(const T (&values)[N], uint32_t step) {
    // Wraps around the table: step 5 in the four thresholds gives index 1, which is 17.
    return values[step % N];
}

}  // namespace

void Setter::call(uint32_t code, int32_t value) {
    // The status is dropped, so mChanged counts calls sent, forced verdicts and their cancels
    // included, whether or not the service accepted them.
    mCtx.link.call(code, {value});
    ++mChanged;
}

void Setter::call(uint32_t code, int32_t a, int32_t b) {
    mCtx.link.call(code, {a, b});
    ++mChanged;
}

void Setter::run() {
    call(IOrvexaService::SET_SAMPLING_INTERVAL, 0);
    call(IOrvexaService::ENABLE_SERVICE, 1);
    mNodeValid = false;
    uint32_t step = 0;
    for (uint32_t cycle = 0; !mCtx.stop.load(); ++cycle) {
        forceAndCheck();
        for (uint32_t i = 0; i < kSettingsPerCycle && !mCtx.stop.load(); ++i) {
            changeSettings(step++);
            checkNodeAgrees("after a setting");
            pause(mCtx, milliseconds(10));
        }
        // While a fault keeps commands from the node, the node's switch and the service's are
        // left alone: the node must end on the verdict that fault's holder forced.
        if (mCtx.nodeFaultEpoch.load() % 2 != 0) continue;
        // Cycles 2, 5, 8 and so on. It comes before disabledWindow() because its closing
        // forceAndCheck() needs the service enabled.
        if (cycle % 3 == 2) switchOffNode();
        disabledWindow();
    }
    call(IOrvexaService::SET_SAMPLING_INTERVAL, 0);
    call(IOrvexaService::ENABLE_SERVICE, 1);
    mNodeValid = false;
    forceAndCheck();
}

bool Setter::forceVerdict(int32_t verdict, uint64_t epoch) {
    call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, verdict);
    const auto deadline = std::chrono::steady_clock::now() + mCtx.timing.patience;
    ProbeReply p;
    while (std::chrono::steady_clock::now() < deadline) {
        // A verdict that already stood before the call matches at once, so a caller that wants a
        // real change must ask for the other one.
        if (mCtx.link.probe(kProbeLook, &p) && p.lastMode == verdict) return true;
        if (mCtx.nodeFaultEpoch.load() != epoch) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    // A node fault that began or ended meanwhile excuses the timeout; the check fails only if the
    // epoch stayed the same.
    mCtx.checks.check("a forced verdict is taken", mCtx.nodeFaultEpoch.load() != epoch,
                      "verdict " + std::to_string(verdict) + " not taken in time");
    return false;
}

void Setter::forceAndCheck() {
    std::lock_guard<std::mutex> lock(mCtx.verdictLock);
    const uint64_t epoch = mCtx.nodeFaultEpoch.load();
    // Returns with mNodeValid untouched; checkNodeAgrees() clears it later, because the epoch no
    // longer matches.
    if (epoch % 2 != 0) return;
    ProbeReply now;
    if (!mCtx.link.probe(kProbeLook, &now)) return;
    const int32_t flipped = now.lastMode == kModeGame ? kModeNonGame : kModeGame;
    // Two flips make sure a change of verdict is written, and the second restores the verdict
    // found. With a verdict of 1 the calls force 0, then 1. The subtraction relies on the two
    // modes being 0 and 1.
    if (forceVerdict(flipped, epoch) && forceVerdict(1 - flipped, epoch)) {
        mNodeValid = true;
        mValidEpoch = epoch;
        checkNodeAgrees("after a forced flip");
    }
    // Reached after a failed flip as well, so no forced verdict outlives the lock.
    call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, kCancel);
}

// A probe sees the verdict and the node from one moment, under the service's own lock.
void Setter::checkNodeAgrees(const char* when) {
    // Epochs are compared for equality, not just for being even: after a fault that took the epoch
    // from 2 through 3 to 4, commands may have been lost, so a flip from epoch 2 proves nothing.
    if (!mNodeValid || mCtx.nodeFaultEpoch.load() != mValidEpoch) {
        mNodeValid = false;
        return;
    }
    ProbeReply p;
    if (!mCtx.link.probe(kProbeLook, &p)) return;
    // A fault may have begun during the probe, so its reading is discarded.
    if (mCtx.nodeFaultEpoch.load() != mValidEpoch) return;
    mCtx.checks.check("the node's last command equals the last verdict",
                      p.lastCommand == p.lastMode && p.kelSwitch == 1 && p.flushStatus == 0,
                      std::string(when) + ": node " + std::to_string(p.lastCommand) + ", verdict " +
                              std::to_string(p.lastMode) + ", switch " +
                              std::to_string(p.kelSwitch) + ", flush " +
                              std::to_string(p.flushStatus));
}

void Setter::changeSettings(uint32_t step) {
    switch (step % kSettingsPerCycle) {
        case 0: call(IOrvexaService::CHANGE_CLASSIFIER, pick(kRules, step / 6)); break;
        case 1:
            call(IOrvexaService::SET_GPU_UTILIZATION_THRESHOLD, pick(kThresholds, step / 6));
            break;
        // Of the steps that get here (2, 8, 14, 20, 26, 32) only 2 and 32 send 1, that is one in
        // five.
        case 2: call(IOrvexaService::SET_SAMPLING_INTERVAL, step % 5 == 2 ? 1 : 0); break;
        case 3:
            call(IOrvexaService::ENABLE_NOTIFYING, int32_t(kFramePacingTarget),
                 int32_t(step / 6 % 2));
            // Changes half as often as the switch above, so 24 steps go through all four pairs of
            // the two.
            call(IOrvexaService::USE_QMO, int32_t(step / 12 % 2));
            break;
        case 4:
            mCtx.link.callFloat(IOrvexaService::CHOOSE_WEXL_VERSION, pick(kPolicies, step / 6));
            // callFloat() bypasses call(), so the change is counted by hand.
            ++mChanged;
            break;
        case 5:
            call(OrvexaService::kSetDebugLevelTransaction,
                 step / 6 % 3 == 0 ? 0 : OrvexaService::kDebugLevelVerbose);
            break;
    }
}

// With the node switch off, verdicts are taken and not written; switched on again, the node
// agrees with the verdict only after the next written change.
void Setter::switchOffNode() {
    call(IOrvexaService::ENABLE_NOTIFYING, int32_t(kNodeTarget), 0);
    mNodeValid = false;
    {
        // The inner scope frees the lock before forceAndCheck() takes it again; std::mutex is not
        // recursive and the thread would block on itself.
        std::lock_guard<std::mutex> lock(mCtx.verdictLock);
        call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, kModeGame);
        pause(mCtx, milliseconds(5));
        call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, kCancel);
    }
    call(IOrvexaService::ENABLE_NOTIFYING, int32_t(kNodeTarget), 1);
    forceAndCheck();
}

void Setter::disabledWindow() {
    std::lock_guard<std::mutex> lock(mCtx.verdictLock);
    const uint64_t epoch = mCtx.nodeFaultEpoch.load();
    call(IOrvexaService::ENABLE_SERVICE, 0);
    mNodeValid = false;
    ProbeReply before;
    const bool seenBefore = mCtx.link.probe(kProbeLook, &before);
    // The node is judged only if no fault was on or began between the lock and the probe, since a
    // fault hides the command.
    if (seenBefore && epoch % 2 == 0 && mCtx.nodeFaultEpoch.load() == epoch) {
        mCtx.checks.check("a disable's \"oxa 0\" reaches the node",
                          before.lastCommand == kModeNonGame && before.kelSwitch == 0,
                          "node " + std::to_string(before.lastCommand) + ", switch " +
                                  std::to_string(before.kelSwitch));
    }
    // Verdicts flip while disabled: the reporters' events are still taken.
    const uint64_t now = mCtx.nodeFaultEpoch.load();
    forceVerdict(kModeGame, now);
    call(IOrvexaService::CHANGE_CLASSIFIER, 3);
    forceVerdict(kModeNonGame, now);
    forceVerdict(kModeGame, now);
    ProbeReply after;
    if (seenBefore && mCtx.link.probe(kProbeLook, &after)) {
        mCtx.checks.check("no \"oxa 1\" follows a disable's \"oxa 0\" while the switches are clear",
                          after.nodeGameCommands == before.nodeGameCommands,
                          std::to_string(after.nodeGameCommands - before.nodeGameCommands) +
                                  " \"oxa 1\" written while disabled");
    }
    // The cancel goes out before the enable, so the service does not come back with a forced
    // verdict in place.
    call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, kCancel);
    call(IOrvexaService::ENABLE_SERVICE, 1);
}

}  // namespace oxa_stress
