#include "LogLines.h"
#define LOG_TAG OXA_LOG_TAG

#include "ForegroundMemory.h"

#include <log/log.h>
#include <utils/String8.h>

#include "SceneKnowledgeReceiver.h"
#include "SceneState.h"

namespace android {

KeyedVector<String16, ProcessStatus*> sPackageHash;
std::atomic<int32_t> sForegroundPid(0);

namespace {

// Frees the records when the library is unloaded; defined after the table, so it runs first.
struct PackageHashOwner {
    ~PackageHashOwner() { forgetPackages(&sPackageHash); }
} sPackageHashOwner;

}  // namespace

void rememberPackage(const String16& package, int32_t pid, int32_t audioTrackCount) {
    ProcessStatus* record = new ProcessStatus{pid, audioTrackCount};
    const ssize_t index = sPackageHash.indexOfKey(package);
    if (index >= 0) {
        delete sPackageHash.valueAt(size_t(index));
        sPackageHash.replaceValueAt(size_t(index), record);
    } else {
        sPackageHash.add(package, record);
    }
}

size_t rememberedPackageCount() { return sPackageHash.size(); }

bool forgetPackage(const String16& package) {
    const ssize_t index = sPackageHash.indexOfKey(package);
    if (index < 0) return false;
    delete sPackageHash.valueAt(size_t(index));
    sPackageHash.removeItemsAt(size_t(index));
    return true;
}

// The whole check runs under mLock, its log lines included, so the lines of two changes
// never interleave and the launch memory is only ever seen whole; the count's trace marker
// follows once mLock is let go.
// A change to or from a package with an override decides the verdict at once, as a change of
// the override does; other changes wait for the next report, as they always did.
void SceneKnowledgeReceiver::checkForeground(const String16& packageName) {
    bool changed;
    bool overridden = false;
    int32_t audioTracks;
    {
        AutoMutex lock(mLock);
        mForegroundTextKnown = false;
        changed = checkForegroundLocked(packageName, &overridden);
        audioTracks = mAudioTrackCount;
    }
    if (changed) traceAudioTrackCount(audioTracks);
    if (overridden) reevaluate();
}

void SceneKnowledgeReceiver::checkForeground(const char* packageName) {
    bool changed;
    bool overridden = false;
    int32_t audioTracks;
    {
        AutoMutex lock(mLock);
        if (mForegroundTextKnown && mForegroundText == packageName) return;
        changed = checkForegroundLocked(String16(packageName), &overridden);
        mForegroundText = packageName;
        mForegroundTextKnown = true;
        audioTracks = mAudioTrackCount;
    }
    if (changed) traceAudioTrackCount(audioTracks);
    if (overridden) reevaluate();
}

bool SceneKnowledgeReceiver::checkForegroundLocked(const String16& packageName, bool* overridden) {
    if (packageName == mForegroundPackage) return false;

    ALOGD(OXA_LINE_FOREGROUND_CHANGED, String8(mForegroundPackage).string(),
          String8(packageName).string());

    const ssize_t incoming = sPackageHash.indexOfKey(packageName);
    if (mAudioTrackCount > 0) {
        // The leaving application still has audio tracks that were never destructed.
        ALOGD(OXA_LINE_AUDIO_IRREGULAR);
        // The test is on the incoming package: a return to a remembered package keeps the
        // leaving one's record as it was.
        if (sPackageHash.size() <= kPackageHashBound && incoming < 0) {
            if (mForegroundPackage.size() <= kMaxRememberedNameLength) {
                rememberPackage(mForegroundPackage, sForegroundPid.load(std::memory_order_relaxed),
                                mAudioTrackCount);
            } else {
                ALOGE("not remembering a package name of %zu units, longer than %zu",
                      mForegroundPackage.size(), kMaxRememberedNameLength);
            }
        }
        setAudioTrackCountLocked(0);
    }

    // The one lookup serves both steps: the leaving package is added only when the incoming
    // one has no entry, so a found index is never moved by that add.
    if (incoming >= 0) {
        ALOGD(OXA_LINE_APP_RESUMED);
        setAudioTrackCountLocked(sPackageHash.valueAt(size_t(incoming))->audioTrackCount);
    } else {
        setAudioTrackCountLocked(0);
    }
    mForegroundPackage = packageName;
    const int32_t leaving = mForegroundOverride;
    refreshForegroundOverrideLocked();
    *overridden = leaving != kNoOverride || mForegroundOverride != kNoOverride;
    return true;
}

}  // namespace android
