#include "Replay.h"

#include "AppInfo.h"
#include "LogLines.h"
#include "Report.h"

namespace oxa_replay {

namespace {

constexpr size_t kNotUnderstoodShown = 10;

bool partOfForegroundCheck(LineKind kind) {
    return kind == LineKind::Foreground || kind == LineKind::AudioIrregular ||
           kind == LineKind::AppResumed;
}

}  // namespace

Replay::Replay(const std::vector<uint32_t>& rules, std::optional<uint32_t> threshold,
               NodeCapture* node, int year)
    : mThreshold(threshold), mYears(year), mLastRawGpu(android::LOW) {
    for (uint32_t rule : rules) mLanes.push_back(std::make_unique<RuleLane>(rule, node));
    if (loggedLane() != nullptr) {
        mPolicyRule = std::make_unique<RuleLane>(
                android::policyFor(android::kDefaultPolicyVersion).classifier, node);
    }
}

RuleLane* Replay::loggedLane() const {
    for (const auto& lane : mLanes) {
        if (lane->asLogged()) return lane.get();
    }
    return nullptr;
}

void Replay::eachLane(const std::function<void(RuleLane&)>& f) {
    for (auto& lane : mLanes) f(*lane);
    if (mPolicyRule) f(*mPolicyRule);
}

void Replay::notUnderstood(size_t number) {
    ++mCounts.notUnderstood;
    if (mCounts.firstNotUnderstood.size() < kNotUnderstoodShown) {
        mCounts.firstNotUnderstood.push_back(number);
    }
}

void Replay::warn(size_t line, const std::string& text) {
    mWarnings.push_back(Warning{line, text});
    if (onWarning) onWarning(mWarnings.back());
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
        takeHeldLine();  // no part of its message: the lines stay in their order
        notUnderstood(line.number);
        return;
    }
    const bool serviceTag = line.log.tag == OXA_LOG_TAG;
    if (serviceTag) line.service = parseServiceText(line.log.text);
    if (continues(line)) {
        mHeldLine->log.text += "\n" + line.log.text;
        mHeldLine->service = parseServiceText(mHeldLine->log.text);
        ++mCounts.joinedLines;
        return;
    }
    takeHeldLine();
    // A line of the service's tag waits for the next line: it may continue the message.
    if (serviceTag) {
        mHeldLine = std::make_unique<Line>(std::move(line));
    } else {
        process(line);
    }
}

// A part of the held line's message that had a line end: the same thread at the same time,
// a text that is no line of the service by itself, and one that makes the held line read as
// one of the service's (or the held line reads as none by itself, and more may follow).
bool Replay::continues(const Line& line) {
    if (!mHeldLine || line.service.kind != LineKind::Unknown) return false;
    const LogcatLine& held = mHeldLine->log;
    if (held.pid != line.log.pid || held.tid != line.log.tid || held.timeMs != line.log.timeMs ||
        held.priority != line.log.priority || held.tag != line.log.tag) {
        return false;
    }
    return mHeldLine->service.kind == LineKind::Unknown ||
           parseServiceText(held.text + "\n" + line.log.text).kind != LineKind::Unknown;
}

void Replay::takeHeldLine() {
    if (!mHeldLine) return;
    std::unique_ptr<Line> held = std::move(mHeldLine);
    process(*held);
}

void Replay::process(Line& line) {
    if (!isServiceLine(line.log, line.service)) {
        ++mCounts.ignored;
        return;
    }
    if (line.log.tag.empty()) {  // the stub's trace: nothing to take
        ++mCounts.service;
        return;
    }
    if (line.service.kind == LineKind::Unknown) {
        notUnderstood(line.number);
        return;
    }
    ++mCounts.service;
    // Lines of several threads may come a millisecond out of order; time never goes back.
    if (mFirstMs < 0) {
        mFirstMs = line.log.timeMs;
        mStartMs = line.log.timeMs;
        mStartLine = line.number;
        mCounts.startedMidway = line.service.kind != LineKind::ServiceStart;
    }
    if (line.log.timeMs < mLastMs) line.log.timeMs = mLastMs;
    mLastMs = line.log.timeMs;
    route(line);
}

// The service is the process whose lines carry its tag; a construction in another process
// is a new service, whose lines are followed from then on.
bool Replay::isServiceLine(const LogcatLine& log, const ServiceLine& service) {
    const bool serviceTag = log.tag == OXA_LOG_TAG;
    // The stub's untagged trace of a foreground notice; the foreground lines follow it.
    const bool stub = log.tag.empty() && isStubTrace(log.text);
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
        // The intake checks the foreground before it reads the caller's name: after the
        // caller line, the thread has recorded the event and serves another transaction.
        if (!p.callerSeen && (partOfForegroundCheck(kind) || kind == LineKind::CallerError)) {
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

void Replay::idle(int64_t clockMs) {
    takeHeldLine();
    if (mPending) settle(true);
    // The sampling thread logs a sample each interval in debug mode; some intervals and a
    // second of slack without one, and the service is not in debug mode.
    if (clockMs >= 0 && started() && !mSampledSinceStart && !mNoSampleWarned &&
        clockMs - mStartMs > 3 * int64_t(mIntervalMs) + 1000) {
        mNoSampleWarned = true;
        warn(mStartLine, "no \"" + lineShape(OXA_LINE_GPU_SAMPLE, true) + "\" line in " +
                                 std::to_string((clockMs - mStartMs) / 1000) +
                                 " s since this line: the service is not in debug mode, so the "
                                 "GPU state the rules test is unknown; " +
                                 kTurnOnDebugMode);
    }
}

void Replay::finish() {
    takeHeldLine();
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
    updateStep(cause, pending.trace, [&](RuleLane& lane, const Cause& c) {
        lane.event(c, event.source, event.state, event.pid);
    });
    markScene(cause.timeMs);
}

void Replay::take(const Line& line) {
    const ServiceLine& s = line.service;
    const int64_t t = line.log.timeMs;
    mTakenLine = line.number;
    switch (s.kind) {
        case LineKind::Event:
            if (mPending) settle(true);
            if (mStartLogged && !mSampledSinceStart) ++mCounts.eventsBeforeFirstSample;
            checkDebugMode(line);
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
        case LineKind::Classifier: classifierLine(line); return;
        case LineKind::Threshold:
            if (mThreshold) {
                warn(line.number, "the log changes the threshold from " +
                                          std::to_string(int32_t(s.from)) + " to " +
                                          std::to_string(int32_t(s.to)) + "; --threshold " +
                                          std::to_string(*mThreshold) + " overrides it");
            }
            mark(InputMark::Setting, t, "threshold " + std::to_string(int32_t(s.to)));
            return;
        case LineKind::Interval:
            mIntervalMs = s.to;
            mark(InputMark::Setting, t, "interval " + std::to_string(s.to) + " ms");
            return;
        case LineKind::NotifySwitch:
            eachLane([&](RuleLane& lane) { lane.notifySwitch(s.value, s.on); });
            if (s.value == 1) mark(InputMark::Setting, t, s.on ? "node on" : "node off");
            return;
        case LineKind::Forced:
            eachLane([&](RuleLane& lane) { lane.forced(s.value); });
            mForcedLine = std::make_unique<Line>(line);
            mark(InputMark::Setting, t,
                 s.value == -1 ? "forced: cancelled"
                               : (s.value == 1 ? "forced: GAME" : "forced: NON-GAME"));
            return;
        case LineKind::Override: overrideLine(line); return;
        case LineKind::Enabled:
            eachLane([](RuleLane& lane) { lane.enabled(); });
            mark(InputMark::Setting, t, "enabled");
            return;
        case LineKind::Disabled:
            stepOn(line.log.tid, [&] {
                eachLane([&](RuleLane& lane) { lane.disabled(causeOf(line, "service disabled")); });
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
    eachLane([&](RuleLane& lane) { lane.restart(&cause); });
    mLastRawGpu = android::LOW;
    mForeground.clear();
    mStartLogged = true;
    mSampledSinceStart = false;
    mNoSampleWarned = false;
    mStartLine = line.number;
    mStartMs = line.log.timeMs;
    mIntervalMs = 1000;
    mForcedLine.reset();
    mPolicyRuleDiffers = false;
    mRuleLine = 0;
}

// An override that the service read at start or was given: every lane applies it as the
// service did, which may take the verdict at once.
void Replay::overrideLine(const Line& line) {
    const ServiceLine& s = line.service;
    const std::string what = "override " + s.name + " " +
                             (s.value == -1  ? "cleared"
                              : s.value == 1 ? "game"
                                             : "non-game");
    const Cause cause = causeOf(line, what);
    eachLane([&](RuleLane& lane) { lane.override(cause, s.name, s.value); });
    mark(InputMark::Setting, line.log.timeMs, what);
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
    const Cause cause = causeOf(line, "foreground " + package);
    eachLane([&](RuleLane& lane) { lane.foreground(cause, name); });
    mark(InputMark::Foreground, line.log.timeMs, package);
    markScene(line.log.timeMs);
}

void Replay::gpuSample(const Line& line) {
    const ServiceLine& s = line.service;
    ++mCounts.gpuSamples;
    mSampledSinceStart = true;
    uint32_t state = s.state;
    const uint32_t threshold = mThreshold ? *mThreshold : s.to;
    if (mThreshold) {
        // The sampling thread's rule: a rise counts at once, a drop only at the second
        // sample in a row at or below the threshold.
        const bool above = s.from > *mThreshold;
        state = (above || mLastRawGpu != uint32_t(android::LOW)) ? android::HIGH : android::LOW;
        mLastRawGpu = above ? android::HIGH : android::LOW;
    }
    const bool high = state == uint32_t(android::HIGH);
    const bool held = high && s.from <= threshold;
    std::string what = "GPU " + std::to_string(s.from) + ", threshold " +
                       std::to_string(threshold) + (mThreshold ? " (--threshold)" : "") +
                       (high ? ": HIGH" : ": LOW");
    if (held) what += ", held from the sample before (a drop counts at the second)";
    updateStep(causeOf(line, what), line,
               [&](RuleLane& lane, const Cause& c) { lane.gpuState(c, state); });
    InputMark gpu{InputMark::Gpu, line.log.timeMs, "", s.from, high};
    gpu.held = held;
    gpu.threshold = threshold;
    mMarks.push_back(gpu);
}

// One step through updateState in every lane. The first step after a forced-verdict line is
// the one that took it: its cause is that line.
void Replay::updateStep(Cause cause, const Line& line,
                        const std::function<void(RuleLane&, const Cause&)>& step) {
    if (mForcedLine) {
        cause.what = "\"" + mForcedLine->log.text + "\", taken at line " +
                     std::to_string(line.number) + ": " + cause.what;
        cause.line = mForcedLine->number;
    }
    std::vector<size_t> before;
    for (const auto& lane : mLanes) before.push_back(lane->changes().size());
    stepOn(cause.tid, [&] { eachLane([&](RuleLane& lane) { step(lane, cause); }); });
    if (mForcedLine) {
        checkForcedTaken(before, line);
        mForcedLine.reset();
    }
    checkPolicyRule(line);
}

// A forced value other than 0, 1 and -1 logs nothing, and the service takes it as its
// verdict. So a forced-verdict line that changes no verdict may follow one: the service then
// tells the node the verdict once more, where the replay, which saw no change, tells it
// nothing.
void Replay::checkForcedTaken(const std::vector<size_t>& changesBefore, const Line& step) {
    for (size_t i = 0; i < mLanes.size(); ++i) {
        if (mLanes[i]->changes().size() != changesBefore[i]) continue;
        warn(mForcedLine->number,
             "\"" + mForcedLine->log.text + "\" changed no verdict: " + mLanes[i]->name() +
                     " was " + verdictName(mLanes[i]->shown()) + " already when line " +
                     std::to_string(step.number) +
                     " took it. A forced value other than 0, 1 and -1 logs nothing; had one been "
                     "set before this line, the service took it as its verdict, and here it "
                     "told the node \"" +
                     (mLanes[i]->shown() == 1 ? "oxa 1" : "oxa 0") +
                     "\" again, which the replay leaves out");
        return;
    }
}

namespace {

// The rules a policy version puts in force (4 and 5), which test the same inputs alike.
bool isPolicyRule(uint32_t rule) {
    return rule == android::policyFor(1.0f).classifier ||
           rule == android::policyFor(2.0f).classifier;
}

}  // namespace

// A policy version puts rule 4 or 5 in force without a line. Where the rule as logged and
// the policy's rule part, the verdicts hang on whether one was chosen since the last
// "classifier changed" line.
void Replay::checkPolicyRule(const Line& line) {
    RuleLane* logged = loggedLane();
    if (logged == nullptr || !mPolicyRule) return;
    const uint32_t rule = logged->snapshot().classifier;
    const bool differs = !isPolicyRule(rule) && logged->shown() != mPolicyRule->shown();
    if (differs && !mPolicyRuleDiffers) {
        warn(line.number,
             "the log cannot tell whether a policy version (which logs nothing) was chosen " +
                     (mRuleLine > 0 ? "after line " + std::to_string(mRuleLine)
                                    : std::string("before this line")) +
                     ": if one was, rule 4 or 5 is in force and gives " +
                     verdictName(mPolicyRule->shown()) + " here, not " +
                     verdictName(logged->shown()) + " as rule " + std::to_string(int32_t(rule)) +
                     " does, and the node's commands part from the replay's; where a session "
                     "chooses a "
                     "policy version, set the rule after it (cmd OrvexaService set-rule N) so that "
                     "the log shows the rule in force");
    }
    mPolicyRuleDiffers = differs;
}

void Replay::classifierLine(const Line& line) {
    const ServiceLine& s = line.service;
    RuleLane* logged = loggedLane();
    const uint32_t had = logged != nullptr ? logged->snapshot().classifier : s.from;
    // A policy version's rule 5 where the replay had rule 4 (or the reverse) gave the verdicts
    // the replay gave: nothing to warn about.
    if (had != s.from && !(isPolicyRule(had) && isPolicyRule(s.from))) {
        ++mCounts.unloggedRuleChanges;
        const std::string since =
                mRuleLine > 0 ? "line " + std::to_string(mRuleLine) : std::string("the start");
        warn(line.number,
             "the rule in force was " + std::to_string(int32_t(s.from)) + ", not " +
                     std::to_string(int32_t(had)) + ": it changed without a line" +
                     (mRuleLine > 0 ? " after line " + std::to_string(mRuleLine) : "") +
                     " (a policy version, service call OrvexaService 10, sets rule 4 or 5 and "
                     "logs nothing), so the verdicts as logged from " +
                     since + " to here are rule " + std::to_string(int32_t(had)) +
                     "'s and may differ from the service's; to have the rule in the log, set "
                     "it after a policy version (cmd OrvexaService set-rule N)");
    }
    const Cause cause = causeOf(line, "rule " + std::to_string(int32_t(s.to)));
    eachLane([&](RuleLane& lane) { lane.loggedRule(cause, s.to); });
    mRuleLine = line.number;
    mark(InputMark::Setting, line.log.timeMs, "rule " + std::to_string(int32_t(s.to)));
}

// An event says at once when the log lacks what debug mode adds.
void Replay::checkDebugMode(const Line& line) {
    const ServiceLine& s = line.service;
    if (s.numbered && !s.named && !mNumberedWarned) {
        mNumberedWarned = true;
        warn(line.number,
             "this event is traced as numbers: the service is not in debug mode, so the log "
             "has no GPU samples and the GPU state the rules test is unknown; " +
                     std::string(kTurnOnDebugMode));
    } else if (s.named && mStartLogged && !mSampledSinceStart && !mNoSampleWarned) {
        mNoSampleWarned = true;
        warn(line.number, "no \"" + lineShape(OXA_LINE_GPU_SAMPLE, true) +
                                  "\" line since the service started (line " +
                                  std::to_string(mStartLine) +
                                  "): it sampled the GPU before debug mode came on, without a "
                                  "line, so the replay takes the GPU state as UNINITIALIZED "
                                  "here; " +
                                  kTurnOnDebugMode);
    }
}

void Replay::mark(InputMark::Kind kind, int64_t timeMs, const std::string& text, int64_t value,
                  bool high) {
    InputMark entry{kind, timeMs, text, value, high};
    if (kind == InputMark::Setting) entry.line = mTakenLine;
    mMarks.push_back(entry);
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
