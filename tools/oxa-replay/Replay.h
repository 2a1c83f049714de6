// The replay of a service log: reads logcat threadtime lines one at a time, keeps those of
// the service process under its tag, turns them back into the inputs the service took, in
// the order it took them, and hands each input to every lane.
//
// The order needs care in one place. Event intake traces an event ("Bn: sendAppInfo"), then
// checks the foreground, and for an audio track reads the caller's name ("caller: ...") and
// may drop it ("Skip: ..."); only then does it record the event, without a line of its own.
// So an event is held until its intake is over: it is taken when the binder thread that
// traced it logs something else, when another thread logs something more than
// kIntakeWindowMs after the trace, or, for an audio track, when no "Skip" came from that
// thread within kSkipWindowMs of log time. Lines of other threads within kIntakeWindowMs of
// the trace are taken first (they came while the intake checked the foreground). Later lines
// of other threads that arrive while an audio track's skip is undecided are held back and
// taken right after it: the service records the event straight after its caller line,
// before what those lines caused.
//
// A message with line ends is logged as one line per part, each with its own prefix; the
// parts that follow the first are joined back to it by pid, tid, priority, tag and time.
//
// Some of what the service does logs nothing: a forced verdict other than 0, 1 and -1, and a
// policy version, which changes the rule. Where the replay's verdicts hang on such a step,
// it warns at the line (see Warning), as it does where the log lacks what debug mode adds.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LogcatLine.h"
#include "RuleLane.h"
#include "ServiceLine.h"

namespace oxa_replay {

class NodeCapture;

constexpr int64_t kIntakeWindowMs = 2;
// What a log without debug mode's lines is told to do.
constexpr char kTurnOnDebugMode[] =
        "start the host with orvexa-host --debug, or turn debug mode on before capturing: "
        "service call OrvexaService 271828 i32 418350";
constexpr int64_t kSkipWindowMs = 200;
// Lines of other threads held back behind an undecided audio track, at most; the next one
// takes the event as accepted.
constexpr size_t kMaxHeld = 256;

// What the log said apart from the verdicts, for the picture.
struct InputMark {
    enum Kind { Foreground, Gpu, Audio, Hwc, Egl, Setting, Skipped };
    Kind kind;
    int64_t timeMs;
    std::string text;        // package, setting, skipped caller
    int64_t value = 0;       // GPU utilization, audio-track count, HWC or EGL state
    bool high = false;       // GPU: the state the lanes were given
    bool held = false;       // GPU: HIGH only because the drop waits for a second sample
    uint32_t threshold = 0;  // GPU: the threshold the state was taken with
    size_t line = 0;         // Setting: the line that made it
};

// Where the log cannot tell what the service did, or lacks what the replay needs: said at
// the line, as the replay reaches it.
struct Warning {
    size_t line;
    std::string text;
};

struct LineCounts {
    size_t read = 0;
    size_t service = 0;                      // understood lines of the service process
    size_t ignored = 0;                      // other processes and other tags
    size_t notUnderstood = 0;                // not logcat, or a service line the replay cannot read
    std::vector<size_t> firstNotUnderstood;  // their line numbers, the first few
    size_t namedEvents = 0;                  // events traced by name: debug mode
    size_t numberedEvents = 0;               // events traced as numbers: normal mode
    size_t gpuSamples = 0;
    size_t gpuFailures = 0;
    size_t unloggedRuleChanges = 0;  // the rule was changed without a line (a policy version)
    size_t services = 0;             // service constructions and service processes seen
    // Events of a service whose start is in the log that came before its first logged GPU
    // sample: the service had sampled already, unlogged (debug mode came later).
    size_t eventsBeforeFirstSample = 0;
    size_t failedWrites = 0;  // node writes the service logged as failed
    // The log begins after its service started (its first line is not the construction):
    // what came before (audio tracks, launch memory, rule, switches) is unknown.
    bool startedMidway = false;
    // "launched app resumed" where the replay remembered nothing of the package.
    size_t unknownResumes = 0;
    size_t joinedLines = 0;  // lines that continued the message of the line before
};

class Replay {
public:
    // One lane per rule (RuleLane::kRuleAsLogged for the rules as logged). With a
    // `threshold`, the GPU states are worked out again from the logged utilizations.
    // `year` is the year of the log's first line, for lines that carry none.
    Replay(const std::vector<uint32_t>& rules, std::optional<uint32_t> threshold, NodeCapture* node,
           int year);

    // The year of the first line, where it is known only once the first line is seen (a log
    // read as it is written); before any line with a time is fed.
    void setYear(int year) { mYears = YearTracker(year); }

    // One line of the log, without its line end.
    void feed(const std::string& raw);
    // The input has paused (a live log): an event still held is taken now. `clockMs` is the
    // log's clock now (as the log's lines read it), or -1: with it, a service that has not
    // logged a GPU sample for several intervals since its start is said to be out of debug
    // mode.
    void idle(int64_t clockMs = -1);
    // The input has ended.
    void finish();

    std::vector<std::unique_ptr<RuleLane>>& lanes() { return mLanes; }
    const std::vector<std::unique_ptr<RuleLane>>& lanes() const { return mLanes; }
    const LineCounts& counts() const { return mCounts; }
    const std::vector<InputMark>& marks() const { return mMarks; }
    // Every report the service took, in the order it took them.
    const std::vector<Cause>& reports() const { return mReports; }
    int32_t servicePid() const { return mServicePid; }
    bool started() const { return mFirstMs >= 0; }
    int64_t firstMs() const { return mFirstMs; }
    int64_t lastMs() const { return mLastMs; }
    const std::vector<Warning>& warnings() const { return mWarnings; }

    // Called at each warning as the replay reaches it.
    std::function<void(const Warning&)> onWarning;

private:
    struct Line {
        LogcatLine log;
        ServiceLine service;
        size_t number;
    };
    struct Pending {
        Line trace;
        bool callerSeen = false;
        std::string caller;
        int64_t callerMs = 0;
        std::vector<Line> held;
    };

    void notUnderstood(size_t number);
    void takeHeldLine();
    bool continues(const Line& line);
    void process(Line& line);
    bool isServiceLine(const LogcatLine& log, const ServiceLine& service);
    void route(const Line& line);
    void routePending(const Line& line);
    void take(const Line& line);
    void settle(bool accepted);
    void applyEvent(const Pending& pending);
    void gpuSample(const Line& line);
    void updateStep(Cause cause, const Line& line,
                    const std::function<void(RuleLane&, const Cause&)>& step);
    void forcedLine(const Line& line);
    void checkForcedTaken(const std::vector<size_t>& changesBefore, const Line& step);
    void checkPolicyRule(const Line& line);
    void classifierLine(const Line& line);
    void checkDebugMode(const Line& line);
    void warn(size_t line, const std::string& text);
    void eachLane(const std::function<void(RuleLane&)>& f);
    RuleLane* loggedLane() const;
    void foregroundChange(const Line& line);
    void overrideLine(const Line& line);
    void restartAll(const Line& line);
    void stepOn(int32_t tid, const std::function<void()>& step);
    void writeFailed(int32_t tid);
    void markNotReceived(size_t index);
    void settleFailure(const Line& line);
    void mark(InputMark::Kind kind, int64_t timeMs, const std::string& text, int64_t value = 0,
              bool high = false);
    void markScene(int64_t timeMs);
    Cause causeOf(const Line& line, const std::string& what) const;

    std::vector<std::unique_ptr<RuleLane>> mLanes;
    // Beside the rule as logged: the rule that a policy version puts in force (rule 4; its
    // rule 5 tests the same), to know where an unlogged policy version would change the
    // verdicts. Not reported.
    std::unique_ptr<RuleLane> mPolicyRule;
    bool mPolicyRuleDiffers = false;
    size_t mRuleLine = 0;  // the last "classifier changed" line
    const std::optional<uint32_t> mThreshold;
    YearTracker mYears;
    LineCounts mCounts;
    std::vector<InputMark> mMarks;
    std::vector<Cause> mReports;
    std::unique_ptr<Pending> mPending;
    std::unique_ptr<Line> mHeldLine;  // the last service line, until it is known whole
    std::vector<Warning> mWarnings;
    // The last forced-verdict line, until the next step has taken it.
    std::unique_ptr<Line> mForcedLine;
    bool mNumberedWarned = false;
    bool mNoSampleWarned = false;
    size_t mStartLine = 0;
    int64_t mStartMs = 0;
    uint32_t mIntervalMs = 1000;
    int32_t mServicePid = 0;
    int64_t mFirstMs = -1;
    int64_t mLastMs = 0;
    uint32_t mLastRawGpu;  // the one-sample hold under another threshold
    std::string mForeground;
    // A failed node write is logged by the thread that wrote: right after the step that
    // wrote, or for a disable right before its "Service disabled". So the failure is pinned
    // on the next line of that thread: the disable's write, or else the step before.
    int32_t mWriterTid = 0;
    size_t mWriteIndex = 0;
    int32_t mFailedTid = 0;
    bool mFailCandidate = false;
    size_t mFailIndex = 0;
    bool mStartLogged = false;
    bool mSampledSinceStart = false;
    int32_t mLastAudio = -1, mLastHwc = -1, mLastEgl = -1;
    size_t mTakenLine = 0;  // the line take() handles now
};

}  // namespace oxa_replay
