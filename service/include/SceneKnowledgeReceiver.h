// Scene knowledge: the latest state of every event source, the classifier rule that turns
// them into a verdict (game or non-game), and the notification of every change of verdict
// to the GPU driver's event node and to frame pacing. It also follows the foreground
// application and remembers the audio tracks of one that left (see ForegroundMemory.h).
//
// Threads: binder threads (reported events, settings, dump) and the sampling thread.
// Locks:
//   mLock          guards the foreground package, the audio-track count, the rule and the
//                  state slots, and with them the launch memory. Never held across file or
//                  driver I/O, and never together with sLastModeLock.
//   sLastModeLock  makes the compare and store of the last verdict and the notification that
//                  follows one step, so commands reach the node in the order sLastMode took
//                  its values.
// The per-package overrides (PackageOverrides.h) have their own leaf lock, taken under mLock
// only to look up the foreground package; their file is written with neither lock held.
// The switches are single atomic words, set through their setters and read without a lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include <utils/Mutex.h>
#include <utils/String16.h>
#include <utils/Vector.h>

#include "AppInfo.h"
#include "OxaThreadAnnotations.h"
#include "PackageOverrides.h"

namespace android {

// The verdict that updateState took last in this process: 0 (non-game) at start, never reset.
extern Mutex sLastModeLock;
extern int32_t sLastMode GUARDED_BY(sLastModeLock);

// The classifier rules that the policy versions put in force. Both test for live audio tracks
// and a high GPU load; the one that goes with frame pacing is also the receiver's own rule
// until the service applies its first policy.
constexpr uint32_t kClassifierPolicyDefault = 4;
constexpr uint32_t kClassifierPolicyFramePacing = 5;

// The forced verdict that means none: the classifier decides.
constexpr int32_t kNoForcedVerdict = -1;

// What took the verdict: the forced verdict first, then the foreground package's override,
// then the rule in force.
enum class VerdictSource { Rule, Override, Forced };

// What a policy version puts in force. The versions are compared exactly, in single
// precision; any other value, NaN included, is taken as 1.0.
struct Policy {
    float version;     // the version in force: 1.0, 1.2 or 2.0
    bool framePacing;  // frame pacing in use
    uint32_t classifier;
};
Policy policyFor(float version);
// The version that a freshly constructed service applies.
constexpr float kDefaultPolicyVersion = 1.2f;

class SceneKnowledgeReceiver {
public:
    SceneKnowledgeReceiver();

    // Records a report and notifies a change of verdict. Returns -22 for a source above 4;
    // otherwise the verdict when it did not change, else the outcome of the notification
    // (the node write's byte count or -1, or the verdict when the node is switched off).
    int32_t updateState(uint32_t source, uint32_t state) EXCLUDES(mLock, sLastModeLock);
    // The same, and says in `reason` why the verdict is what it is: the forced verdict
    // ("forced: NON-GAME") or what the rule in force tested ("rule 4: audio tracks 2 > 0 and
    // GPU HIGH"). The words come from the evaluation that decides, so they cannot drift from it.
    int32_t updateState(uint32_t source, uint32_t state, std::string* reason)
            EXCLUDES(mLock, sLastModeLock);
    // An event that intake accepted: its pid becomes the process's foreground pid, which the
    // launch memory records with a package, and then the report is taken as updateState takes
    // it. The service and replay both take their events here.
    int32_t takeEvent(uint32_t source, uint32_t state, int32_t pid, std::string* reason = nullptr)
            EXCLUDES(mLock, sLastModeLock);

    // The verdict of the rule in force on the current slots: 1 game, 0 non-game; with a
    // `reason`, also what the rule tested, as updateState gives it.
    int32_t classify() EXCLUDES(mLock);
    int32_t classify(std::string* reason) EXCLUDES(mLock);

    // Stores a new rule (unchecked: a rule outside 1..7 classifies everything as non-game)
    // and logs the old and new rule.
    void changeClassifier(uint32_t classifier) EXCLUDES(mLock);

    // Stores a new rule without logging, for a policy change.
    void setClassifier(uint32_t classifier) EXCLUDES(mLock);

    // Tells the receiver the foreground package; only a change has an effect.
    void checkForeground(const String16& packageName) EXCLUDES(mLock);
    // The same for the name as the performance service gives it (UTF-8). Every event asks, so
    // the text is compared as it comes and converted only when it differs from the last one.
    void checkForeground(const char* packageName) EXCLUDES(mLock);

    // Forgets the scene: count 0, every slot UNINITIALIZED.
    void resetScene() EXCLUDES(mLock);

    // Clears both notification switches and writes "oxa 0", as one step against every
    // notification, so no "oxa 1" sent under the old switches can follow it.
    void silenceAndNotifyNonGame() EXCLUDES(sLastModeLock, mLock);

    // The receiver's part of the service's disable: the scene forgotten, then the switches
    // cleared and the node told non-game. The last verdict stays as it was.
    void disable() EXCLUDES(sLastModeLock, mLock);
    // The receiver's part of the service's enable: both switches on.
    void enableNotifications() {
        setFramePacingNotifying(true);
        setNodeNotifying(true);
        if (mNotificationsEnabled) mNotificationsEnabled();
    }
    // For tests: runs on the enabling thread whenever enableNotifications has turned the
    // switches on, to look at what holds at that moment. Set only while nothing enables.
    void setNotificationsEnabledObserver(std::function<void()> observer) {
        mNotificationsEnabled = std::move(observer);
    }
    // For tests: runs on a silencing thread that finds a notification under way, just before
    // it waits for that step to end, so a test knows the moment at which a silence that did
    // not wait would already be through. Set only while nothing silences.
    void setSilenceWaitObserver(std::function<void()> observer) {
        mSilenceWaits = std::move(observer);
    }
    // Puts a policy's rule and frame pacing in force, without logging.
    void applyPolicy(const Policy& policy) EXCLUDES(mLock);

    // Writes the scene statistics to fd in one write, bounded in time like every dump
    // output (see DumpOutput.h).
    void dump(int fd, const Vector<String16>& args) const EXCLUDES(mLock);

    // The text of the scene statistics: the rule, every slot and the classified mode.
    std::string statistics() const EXCLUDES(mLock);

    // A consistent copy of the guarded fields, for the dump and for tests.
    struct Snapshot {
        String16 foregroundPackage;
        int32_t audioTrackCount;
        uint32_t classifier;
        int32_t states[kAppInfoSourceCount];
        size_t rememberedPackages;  // the size of the launch memory
    };
    Snapshot snapshot() const EXCLUDES(mLock);

    static int32_t lastMode() EXCLUDES(sLastModeLock);
    // The same, and whether that verdict was a forced one when it was taken.
    int32_t lastMode(bool* forced) const EXCLUDES(sLastModeLock);
    // The same, and what took it.
    int32_t lastMode(VerdictSource* source) const EXCLUDES(sLastModeLock);

    // The per-package overrides. Whenever the foreground package has one, it is the verdict
    // (save a forced one). A change of it, or of the foreground to or from a package with one,
    // takes effect at once: the verdict is taken again and a change notified.
    // Sets (kModeGame, kModeNonGame) or clears (kNoOverride) the override of `package`, logs
    // the change and takes the verdict again; see PackageOverrides::set for the errors.
    status_t setOverride(const std::string& package, int32_t verdict, std::string* error,
                         std::string* reason = nullptr) EXCLUDES(mLock, sLastModeLock);
    // The same without a log line, for replay, which applies the lines the service logged.
    status_t applyOverride(const std::string& package, int32_t verdict,
                           std::string* reason = nullptr) EXCLUDES(mLock, sLastModeLock);
    // Keeps the overrides in the file at `path` and reads them (see PackageOverrides::open).
    status_t openOverrides(const std::string& path) EXCLUDES(mLock);
    const PackageOverrides& overrides() const { return mOverrides; }
    // The verdict taken again as a report would take it, without a report: forced, override,
    // rule. Returns as updateState does.
    int32_t reevaluate(std::string* reason = nullptr) EXCLUDES(mLock, sLastModeLock);

    // The switches. A change takes effect from the next updateState.
    // Frame pacing: whether a change of verdict resumes or pauses it (with frame pacing in use).
    void setFramePacingNotifying(bool on) { mNotifyTunex.store(on, std::memory_order_relaxed); }
    bool framePacingNotifying() const { return mNotifyTunex.load(std::memory_order_relaxed); }
    // The driver node: whether a change of verdict writes its command there. Switching it off
    // also drops a command kept for the node for lack of descriptors.
    void setNodeNotifying(bool on);
    bool nodeNotifying() const { return mNotifyKel.load(std::memory_order_relaxed); }
    // The forced verdict, taken unchanged in place of the classifier's; kNoForcedVerdict for none.
    void setForcedVerdict(int32_t verdict) {
        mFakeResult.store(verdict, std::memory_order_relaxed);
    }
    int32_t forcedVerdict() const { return mFakeResult.load(std::memory_order_relaxed); }
    // Frame pacing in use: needed, with the frame-pacing switch, for resume and pause, and by
    // the sampling thread for its optimize call.
    void setFramePacingInUse(bool inUse) { mUseQmo.store(inUse, std::memory_order_relaxed); }
    bool framePacingInUse() const { return mUseQmo.load(std::memory_order_relaxed); }

private:
    void recordLocked(uint32_t source, uint32_t state) REQUIRES(mLock);
    void setAudioTrackCountLocked(int32_t count) REQUIRES(mLock);
    // Whether the foreground changed; `overridden` whether the package that left or the one
    // that came has an override, which then decides the verdict at once.
    bool checkForegroundLocked(const String16& packageName, bool* overridden) REQUIRES(mLock);
    // A trace marker is I/O, which mLock is never held across: the count is taken under the
    // lock and its marker written after.
    void traceAudioTrackCount(int32_t count) const EXCLUDES(mLock);
    int32_t classifyLocked(std::string* reason = nullptr) const REQUIRES(mLock);
    // The verdict by the override of the foreground package, else by the rule.
    int32_t decideLocked(VerdictSource* source, std::string* reason) const REQUIRES(mLock);
    // The override of the current foreground package, looked up again.
    void refreshForegroundOverrideLocked() REQUIRES(mLock);
    int32_t takeVerdict(int32_t verdict, VerdictSource source) EXCLUDES(sLastModeLock);
    status_t changeOverride(const std::string& package, int32_t verdict, std::string* error,
                            std::string* reason, bool log) EXCLUDES(mLock, sLastModeLock);
    int32_t notifyLocked(int32_t verdict) REQUIRES(sLastModeLock);
    // Takes sLastModeLock for a silence, telling the observer first when it has to wait.
    void lockForSilence() ACQUIRE(sLastModeLock);

    String16 mForegroundPackage GUARDED_BY(mLock);
    // The UTF-8 text that mForegroundPackage was made from, when it was set from a text.
    std::string mForegroundText GUARDED_BY(mLock);
    bool mForegroundTextKnown GUARDED_BY(mLock) = false;
    // The override of mForegroundPackage, kept with it so that a classification looks up
    // nothing: taken again on a change of the foreground or of an override.
    int32_t mForegroundOverride GUARDED_BY(mLock) = kNoOverride;
    int32_t mAudioTrackCount GUARDED_BY(mLock);
    uint32_t mClassifier GUARDED_BY(mLock);
    int32_t mStates[kAppInfoSourceCount] GUARDED_BY(mLock);
    mutable Mutex mLock;

    std::atomic<bool> mNotifyTunex;
    std::atomic<bool> mNotifyKel;
    std::atomic<int32_t> mFakeResult;
    std::atomic<bool> mUseQmo;
    // What sLastMode took its value from.
    VerdictSource mLastModeSource GUARDED_BY(sLastModeLock) = VerdictSource::Rule;
    PackageOverrides mOverrides;
    std::function<void()> mNotificationsEnabled;
    std::function<void()> mSilenceWaits;
};

}  // namespace android
