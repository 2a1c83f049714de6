#include "Replay.h"

#include "AppInfo.h"

namespace oxa_replay {

namespace {

constexpr char kServiceTag[] = "OxaService";
// The stub's untagged trace of a foreground notice; the foreground lines follow it.
constexpr char kStubTrace[] = "OxaServ: app_name=";
constexpr size_t kNotUnderstoodShown = 10;
// Lines held back behind an undecided audio track, at most; then it is taken.
constexpr size_t kMaxHeld = 256;

bool partOfForegroundCheck(LineKind kind) {
    return kind == LineKind::Foreground || kind == LineKind::AudioIrregular ||
           kind == LineKind::AppResumed;
}

}  // namespace

Replay::Replay(const std::vector<uint32_t>& rules, std::optional<uint32_t> threshold,
               NodeCapture* node, int year)
    : mThreshold(threshold), mYears(year), mLastRawGpu(android::LOW) {
    for (uint32_t rule : rules) mLanes.push_back(std::make_unique<RuleLane>(rule, node));
}

void Replay::notUnderstood() {
    ++mCounts.notUnderstood;
    if (mCounts.firstNotUnderstood.size() < kNotUnderstoodShown) {
        mCounts.firstNotUnderstood.push_back(mCounts.read);
    }
}

void Replay::feed(const std::string& raw) {
    ++mCounts.read;
    std::string text = raw;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text.rfind("--------- ", 0) == 0) {  // logcat's buffer headers
        ++mCounts.ignored;
        return;
    }
    Line line;
    line.number = mCounts.read;
    const int month = monthOf(text);
    if (!parseThreadtime(text, mYears.yearFor(month > 0 ? month : 1), &line.log)) {
        notUnderstood();
        return;
    }
    const bool serviceTag = line.log.tag == kServiceTag;
    if (serviceTag) line.service = parseServiceText(line.log.text);
    if (!isServiceLine(line.log, line.service)) {
        ++mCounts.ignored;
        return;
    }
    if (line.log.tag.empty()) {  // the stub's trace: nothing to take
        ++mCounts.service;
        return;
    }
    if (line.service.kind == LineKind::Unknown) {
        notUnderstood();
        return;
    }
    ++mCounts.service;
    // Lines of several threads may come a millisecond out of order; time never goes back.
    if (mFirstMs < 0) {
        mFirstMs = line.log.timeMs;
        mCounts.startedMidway = line.service.kind != LineKind::ServiceStart;
    }
    if (line.log.timeMs < mLastMs) line.log.timeMs = mLastMs;
    mLastMs = line.log.timeMs;
    route(line);
}

// The service is the process whose lines carry its tag; a construction in another process
// is a new service, whose lines are followed from then on.
bool Replay::isServiceLine(const LogcatLine& log, const ServiceLine& service) {
    const bool serviceTag = log.tag == kServiceTag;
    const bool stub = log.tag.empty() && log.text.rfind(kStubTrace, 0) == 0;
    if (!serviceTag && !stub) return false;
    // The construction itself is taken as an input: it settles what the old service left
    // held and starts every lane afresh.
    const bool construction = serviceTag && service.kind == LineKind::ServiceStart;
    if ((construction && log.pid != mServicePid) ||
        (mServicePid == 0 && serviceTag && service.kind != LineKind::Unknown)) {
        mServicePid = log.pid;
        ++mCounts.services;
    }
    return log.pid == mServicePid;
}

void Replay::route(const Line& line) {
    if (line.service.kind != LineKind::NodeWriteFailed) {
        if (line.log.tid == mFailedTid) settleFailure(line);
        if (line.log.tid == mWriterTid) mWriterTid = 0;
    }
    if (mPending) {
        routePending(line);
    } else {
        take(line);
    }
}

void Replay::routePending(const Line& line) {
    Pending& p = *mPending;
    const LineKind kind = line.service.kind;
    const bool audio = p.trace.service.source == android::AUDIOTRACK;
    if (line.log.tid == p.trace.log.tid) {
        if (partOfForegroundCheck(kind) || kind == LineKind::CallerError) {
            take(line);
            return;
        }
        if (kind == LineKind::Caller && audio && !p.callerSeen) {
            p.callerSeen = true;
            p.caller = line.service.name;
            p.callerMs = line.log.timeMs;
            return;
        }
        if (kind == LineKind::Skip && p.callerSeen) {
            settle(false);
            return;
        }
        settle(true);
        take(line);
        return;
    }
    // Another thread. Right after the trace the intake is still checking the foreground and
    // reading the caller's name: what other threads logged then came first.
    if (!p.callerSeen && line.log.timeMs - p.trace.log.timeMs <= kIntakeWindowMs &&
        kind != LineKind::Event && kind != LineKind::ServiceStart) {
        take(line);
        return;
    }
    if (audio && kind != LineKind::Event && kind != LineKind::ServiceStart &&
        line.log.timeMs - (p.callerSeen ? p.callerMs : p.trace.log.timeMs) <= kSkipWindowMs &&
        p.held.size() < kMaxHeld) {
        p.held.push_back(line);
        return;
    }
    settle(true);
    take(line);
}

void Replay::settle(bool accepted) {
    std::unique_ptr<Pending> pending = std::move(mPending);
    const ServiceLine& event = pending->trace.service;
    if (accepted) {
        applyEvent(*pending);
    } else {
        mark(InputMark::Skipped, pending->callerMs,
             pending->caller + ": " + eventText(event.source, event.state));
    }
    for (const Line& held : pending->held) route(held);
}

void Replay::idle() {
    if (mPending) settle(true);
}

void Replay::finish() {
    if (mPending) settle(true);
    if (mFailedTid != 0 && mFailCandidate) markNotReceived(mFailIndex);
    mFailedTid = 0;
}

Cause Replay::causeOf(const Line& line, const std::string& what) const {
    Cause cause;
    cause.timeMs = line.log.timeMs;
    cause.line = line.number;
    cause.tid = line.log.tid;
    cause.what = what;
    return cause;
}

void Replay::applyEvent(const Pending& pending) {
    const ServiceLine& event = pending.trace.service;
    std::string what = eventText(event.source, event.state);
    if (pending.callerSeen) {
        what += " from " + pending.caller;
    }
    what += " (pid " + std::to_string(event.pid) + ")";
    Cause cause = causeOf(pending.trace, what);
    if (pending.callerSeen) cause.timeMs = pending.callerMs;
    mReports.push_back(cause);
    stepOn(cause.tid, [&] {
        for (auto& lane : mLanes) lane->event(cause, event.source, event.state, event.pid);
    });
    markScene(cause.timeMs);
}

void Replay::take(const Line& line) {
    const ServiceLine& s = line.service;
    const int64_t t = line.log.timeMs;
    switch (s.kind) {
        case LineKind::Event:
            if (mPending) settle(true);
            if (mStartLogged && !mSampledSinceStart) ++mCounts.eventsBeforeFirstSample;
            if (s.named) {
                ++mCounts.namedEvents;
            } else if (s.numbered) {
                ++mCounts.numberedEvents;
            }
            mPending = std::make_unique<Pending>();
            mPending->trace = line;
            return;
        case LineKind::Foreground: foregroundChange(line); return;
        case LineKind::GpuSample: gpuSample(line); return;
        case LineKind::GpuQueryFailed: ++mCounts.gpuFailures; return;
        case LineKind::Classifier: {
            for (auto& lane : mLanes) {
                if (lane->asLogged() && lane->snapshot().classifier != s.from) {
                    ++mCounts.unloggedRuleChanges;
                }
                lane->loggedRule(s.to);
            }
            mark(InputMark::Setting, t, "rule " + std::to_string(int32_t(s.to)));
            return;
        }
        case LineKind::Threshold:
            mark(InputMark::Setting, t, "threshold " + std::to_string(int32_t(s.to)));
            return;
        case LineKind::NotifySwitch:
            for (auto& lane : mLanes) lane->notifySwitch(s.value, s.on);
            if (s.value == 1) mark(InputMark::Setting, t, s.on ? "node on" : "node off");
            return;
        case LineKind::Forced:
            for (auto& lane : mLanes) lane->forced(s.value);
            mark(InputMark::Setting, t,
                 s.value == -1 ? "forced: cancelled"
                               : (s.value == 1 ? "forced: GAME" : "forced: NON-GAME"));
            return;
        case LineKind::Enabled:
            for (auto& lane : mLanes) lane->enabled();
            mark(InputMark::Setting, t, "enabled");
            return;
        case LineKind::Disabled:
            stepOn(line.log.tid, [&] {
                for (auto& lane : mLanes) lane->disabled(causeOf(line, "service disabled"));
            });
            mark(InputMark::Setting, t, "disabled");
            markScene(t);
            return;
        case LineKind::ServiceStart: restartAll(line); return;
        case LineKind::NodeWriteFailed: writeFailed(line.log.tid); return;
        case LineKind::AppResumed:
            // The receivers resumed the package too, unless it left before the log began.
            if (!mLanes.empty() &&
                mLanes.front()->snapshot().states[android::AUDIOTRACK] != android::CONSTRUCT) {
                ++mCounts.unknownResumes;
            }
            return;
        default: return;  // lines that change nothing the replay follows
    }
}

// Runs one step and notes whether it wrote to the node under the rules as logged, the only
// lane whose commands the service's own failures speak of.
void Replay::stepOn(int32_t tid, const std::function<void()>& step) {
    RuleLane* logged = nullptr;
    for (auto& lane : mLanes) {
        if (lane->asLogged()) logged = lane.get();
    }
    const size_t before = logged != nullptr ? logged->commands().size() : 0;
    step();
    if (logged == nullptr || logged->commands().size() == before) return;
    if (mFailedTid == tid) {  // a disable's write, whose failure came before its line
        markNotReceived(before);
        mFailedTid = 0;
        mFailCandidate = false;
        return;
    }
    mWriterTid = tid;
    mWriteIndex = before;
}

void Replay::writeFailed(int32_t tid) {
    mFailedTid = tid;
    mFailCandidate = mWriterTid == tid;
    mFailIndex = mWriteIndex;
    mWriterTid = 0;
}

void Replay::markNotReceived(size_t index) {
    ++mCounts.failedWrites;
    for (auto& lane : mLanes) {
        if (lane->asLogged()) lane->notReceived(index);
    }
}

// The next line of the thread that logged a failed write: a disable's line leaves the
// failure to the disable's own write; anything else (or the end) pins it on the step before.
void Replay::settleFailure(const Line& line) {
    if (line.service.kind == LineKind::Disabled) return;
    if (mFailCandidate) markNotReceived(mFailIndex);
    mFailedTid = 0;
    mFailCandidate = false;
}

void Replay::restartAll(const Line& line) {
    const Cause cause = causeOf(line, "service started");
    for (auto& lane : mLanes) lane->restart(&cause);
    mLastRawGpu = android::LOW;
    mForeground.clear();
    mStartLogged = true;
    mSampledSinceStart = false;
}

void Replay::foregroundChange(const Line& line) {
    // "OLD to NEW": the old name is the one the replay holds, which finds the right " to "
    // even when a name holds those words itself.
    const std::string& rest = line.service.name;
    std::string package;
    if (rest.compare(0, mForeground.size() + 4, mForeground + " to ") == 0) {
        package = rest.substr(mForeground.size() + 4);
    } else {
        package = rest.substr(rest.find(" to ") + 4);
    }
    mForeground = package;
    const android::String16 name(package.c_str());
    for (auto& lane : mLanes) lane->foreground(name);
    mark(InputMark::Foreground, line.log.timeMs, package);
    markScene(line.log.timeMs);
}

void Replay::gpuSample(const Line& line) {
    const ServiceLine& s = line.service;
    ++mCounts.gpuSamples;
    mSampledSinceStart = true;
    uint32_t state = s.state;
    std::string what = "GPU " + std::to_string(s.from) + ", threshold " + std::to_string(s.to);
    if (mThreshold) {
        // The sampling thread's rule: a rise counts at once, a drop only at the second
        // sample in a row at or below the threshold.
        const bool above = s.from > *mThreshold;
        state = (above || mLastRawGpu != uint32_t(android::LOW)) ? android::HIGH : android::LOW;
        mLastRawGpu = above ? android::HIGH : android::LOW;
        what = "GPU " + std::to_string(s.from) + ", threshold " + std::to_string(*mThreshold);
    }
    const bool high = state == uint32_t(android::HIGH);
    what += high ? ": HIGH" : ": LOW";
    const Cause cause = causeOf(line, what);
    stepOn(cause.tid, [&] {
        for (auto& lane : mLanes) lane->gpuState(cause, state);
    });
    mark(InputMark::Gpu, line.log.timeMs, "", s.from, high);
    mMarks.back().limit = mThreshold ? *mThreshold : s.to;
}

void Replay::mark(InputMark::Kind kind, int64_t timeMs, const std::string& text, int64_t value,
                  bool high) {
    mMarks.push_back(InputMark{kind, timeMs, text, value, high});
}

// The slots the rules test, as the first lane holds them (they do not depend on the rule).
void Replay::markScene(int64_t timeMs) {
    if (mLanes.empty()) return;
    const android::SceneKnowledgeReceiver::Snapshot scene = mLanes.front()->snapshot();
    if (scene.audioTrackCount != mLastAudio) {
        mLastAudio = scene.audioTrackCount;
        mark(InputMark::Audio, timeMs, "", mLastAudio);
    }
    if (scene.states[android::HWC] != mLastHwc) {
        mLastHwc = scene.states[android::HWC];
        mark(InputMark::Hwc, timeMs, "", mLastHwc);
    }
    if (scene.states[android::EGL] != mLastEgl) {
        mLastEgl = scene.states[android::EGL];
        mark(InputMark::Egl, timeMs, "", mLastEgl);
    }
}

}  // namespace oxa_replay
