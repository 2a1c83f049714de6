// The text of the shell command's `status`: one "name: value" line per fact.
//
// Each part is read under the lock that already guards it, and only for the copy: the scene
// under the receiver's mLock, the last verdict under sLastModeLock, the last node command under
// the node's own lock, the GPU sample under its leaf lock. The enable gate is never taken (a
// sampling cycle holds it for its whole length); its flag is read from its atomic view. So a
// status never holds up a reporter or the sampling thread for more than a copy.

#include <stdio.h>
#include <time.h>

#include <string>

#include <utils/String8.h>

#include "EscapedText.h"
#include "EventNotify.h"
#include "OrvexaService.h"

namespace android {

namespace {

std::string verdictName(int32_t verdict) {
    if (verdict == kModeGame) return "game";
    if (verdict == kModeNonGame) return "non-game";
    return std::to_string(verdict);
}

std::string onOff(bool on) { return on ? "on" : "off"; }

std::string line(const char* name, const std::string& value) {
    return std::string(name) + ": " + value + "\n";
}

// The local time as the log prints it (MM-DD HH:MM:SS.mmm), so the two can be set side by side.
std::string logTime(const struct timespec& when) {
    struct tm local;
    localtime_r(&when.tv_sec, &local);
    char stamp[32];
    const size_t length = strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local);
    (void)snprintf(stamp + length, sizeof(stamp) - length, ".%03ld", when.tv_nsec / 1000000L);
    return stamp;
}

std::string describeSample(const GpuSample& sample) {
    std::string text = "none yet";
    if (sample.taken) {
        text = std::to_string(sample.utilization) + " at threshold " +
               std::to_string(sample.threshold) + ": " +
               (sample.reported == HIGH ? "HIGH" : "LOW") + (sample.held ? " (held)" : "");
    }
    if (sample.queryError != 0) {
        text += "; the last query failed, err=" + std::to_string(sample.queryError);
    }
    return text;
}

std::string describeNodeCommand() {
    NodeCommandRecord record;
    if (!lastEventNotify(&record)) return "none yet";
    return record.command + " at " + logTime(record.when) + (record.result < 0 ? " (failed)" : "");
}

std::string describeDebugLevel(int32_t level) {
    return std::to_string(level) +
           (level == OrvexaService::kDebugLevelVerbose ? " (debug mode)" : " (normal)");
}

}  // namespace

std::string OrvexaService::statusText() const {
    VerdictSource source = VerdictSource::Rule;
    const int32_t verdict = mReceiver.lastMode(&source);
    const SceneKnowledgeReceiver::Snapshot scene = mReceiver.snapshot();
    const int32_t forcedVerdict = mReceiver.forcedVerdict();
    char version[16];
    (void)snprintf(version, sizeof(version), "%.2f", double(wexlVersion()));

    std::string text;
    const char* by = source == VerdictSource::Forced     ? " (forced)"
                     : source == VerdictSource::Override ? " (by override)"
                                                         : " (by the rule)";
    text += line("verdict", verdictName(verdict) + by);
    text += line("forced verdict",
                 forcedVerdict == kNoForcedVerdict ? "none" : verdictName(forcedVerdict));
    text += line("rule", std::to_string(scene.classifier));
    text += line("policy version", version);
    text += line("threshold", std::to_string(utilThreshold()));
    text += line("interval", std::to_string(samplingInterval()) + " ms");
    text += line("node notifying", onOff(mReceiver.nodeNotifying()));
    text += line("frame pacing notifying", onOff(mReceiver.framePacingNotifying()));
    text += line("frame pacing in use", onOff(mReceiver.framePacingInUse()));
    text += line("enabled", mEnableLock.enabledNow() ? "yes" : "no");
    text += line("debug level", describeDebugLevel(debugLevel()));
    text += line("foreground", escapedText(String8(scene.foregroundPackage).string()));
    const std::string foreground = String8(scene.foregroundPackage).string();
    const int32_t foregroundOverride = mReceiver.overrides().find(foreground);
    text += line("foreground override",
                 foregroundOverride == kNoOverride ? "none" : verdictName(foregroundOverride));
    const size_t overrides = mReceiver.overrides().list().size();
    text += line("overrides",
                 std::to_string(overrides) + (overrides == 1 ? " package" : " packages"));
    text += line("audio tracks", std::to_string(scene.audioTrackCount));
    text += line("last GPU sample", describeSample(mLastGpuSample.get()));
    text += line("launch memory",
                 std::to_string(scene.rememberedPackages) +
                         (scene.rememberedPackages == 1 ? " package" : " packages"));
    text += line("last node command", describeNodeCommand());
    return text;
}

}  // namespace android
