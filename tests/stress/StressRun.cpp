#include "StressRun.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <binder/IServiceManager.h>
#include <sim/DevicePaths.h>

#include "ChildFds.h"
#include "Dumper.h"
#include "Faults.h"
#include "GreedyPeers.h"
#include "IOrvexaService.h"
#include "Process.h"
#include "Reporters.h"
#include "Sanitizers.h"
#include "Setter.h"
#include "StressProtocol.h"
#include "TestEnv.h"

using namespace android;

namespace oxa_stress {

// Inside the namespace, so that it hides the platform's milliseconds() of <utils/Timers.h>.
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kWarmUp(800);
constexpr milliseconds kCoolDown(300);
// What the host may grow by over the run, and over the long names, in kB. The sanitizers'
// allocators keep more back; ASan keeps freed memory in quarantine and in caches per size, so
// under it the host's memory moves by tens of MB with the long-name fault's messages alone.
constexpr long kMemorySlackKb = kAddressSanitized ? 96 * 1024 : kSanitized ? 48 * 1024 : 16 * 1024;
// Over later rounds, against the end of the first.
constexpr long kRoundMemorySlackKb = kMemorySlackKb / 4;
// Descriptors that may be open at the end and not after the warm-up: idle connections kept
// by the driver's and the dumper's proxies.
constexpr long kDescriptorSlack = 8;
constexpr long kRoundDescriptorSlack = 2;
constexpr rlim_t kHostDescriptorLimit = 1024;
// The largest pipe an unprivileged process may make by default.
constexpr int kHostStderrPipeBytes = 1024 * 1024;
// The warning of a full transaction space may come this often.
constexpr double kRefusalWarningsPerSecond = 2.0;

Timing timingFor(const Options& o) {
    // hold, settle, patience, names, logWait
    if (o.emulated) {
        return {milliseconds(0), milliseconds(0), milliseconds(60000), milliseconds(1200),
                milliseconds(10000)};
    }
    if (kSanitized) {
        return {milliseconds(1800), milliseconds(200), milliseconds(10000), milliseconds(1800),
                milliseconds(3000)};
    }
    return {milliseconds(1200), milliseconds(150), milliseconds(5000), milliseconds(1200),
            milliseconds(2000)};
}

struct HostUse {
    long rssKb = -1;
    long fds = -1;
};

HostUse hostUse(pid_t pid) {
    HostUse use;
    use.rssKb = long(oxa_test::procField(pid, "status", "VmRSS"));
    use.fds = openDescriptors(pid);
    return use;
}

}  // namespace

long openDescriptors(pid_t pid) {
    const std::vector<int> fds = oxa_test::descriptorsOf(pid);
    return fds.empty() ? -1 : long(fds.size());
}

void checkExit(Checks& checks, StressChild& child, int code, const std::string& err) {
    const bool report = err.find("Sanitizer") != std::string::npos ||
                        err.find("runtime error:") != std::string::npos;
    checks.check("every child of the run exits cleanly, with no sanitizer report",
                 code == 0 && !report, "exit " + std::to_string(code) + ": " + err.substr(0, 4000));
    checks.check("no process dies of SIGPIPE", child.process().termSignal() != SIGPIPE,
                 "pid " + std::to_string(child.pid()) + " ended by SIGPIPE");
}

namespace {

// Foreground packages and GPU load that the sampling thread picks up, and foreground changes
// told to the service directly.
void changeForeground(RunContext& ctx) {
    static const char* const kPackages[] = {"com.stress.game", "com.stress.launcher",
                                            "com.stress.player", "com.stress.game"};
    static const char* const kLoads[] = {"90\n", "5\n", "40\n", "12\n"};
    for (uint32_t n = 0; !ctx.stop.load(); ++n) {
        if (!ctx.foregroundHeld.load()) {
            ctx.env.writeFile(oxa_sim::kForegroundPackage, std::string(kPackages[n % 4]) + "\n");
        }
        ctx.env.writeFile(oxa_sim::kGpuUtilization, kLoads[n / 3 % 4]);
        if (n % 8 == 0) {
            ctx.link.callName(IOrvexaService::NOTIFY_FOREGROUND_CHANGED,
                              String16(kPackages[(n / 8) % 4]));
        }
        pause(ctx, milliseconds(4));
    }
}

// The reporters' accounts of a round, by process.
struct ReporterRound {
    pid_t pid;
    ReporterReport report;
};

struct Delivery {
    uint64_t sent = 0;
    uint64_t refused = 0;
    uint64_t delivered = 0;
    uint64_t lost = 0;
    uint64_t duplicated = 0;  // delivered again, or after a later one
    uint64_t unexpected = 0;  // from no stream, or beyond what a stream sent
    uint64_t truncated = 0;   // the prober's events that end after their token
    std::map<std::string, uint64_t> reasons;

    uint64_t greedy = 0;  // events of the greedy peers' reporter that the service took

    uint64_t expected() const { return sent - refused; }
};

// How far ahead a delivered event is looked for before it counts as duplicated or out of
// order; only the breakdown of a failure depends on it, never whether a stream passed.
constexpr size_t kLookAhead = 256;

std::vector<StreamEvent> expectedEvents(const StreamReport& s) {
    std::vector<StreamEvent> events;
    size_t range = 0;
    for (uint64_t i = s.from; i < s.to; ++i) {
        while (range < s.refused.size() && i >= s.refused[range].second) ++range;
        if (range < s.refused.size() && i >= s.refused[range].first) continue;
        events.push_back(streamEvent(s.tag, i));
    }
    return events;
}

// Compares what a stream delivered with what it sent and was not refused.
struct StreamVerdict {
    uint64_t delivered = 0;
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    bool exact = false;
    // Where in the stream's expected events the first was lost, for the report.
    uint64_t firstLost = UINT64_MAX;
};

StreamVerdict compareStream(const std::vector<StreamEvent>& expected,
                            const std::vector<StreamEvent>& got) {
    StreamVerdict v;
    v.exact = expected == got;
    size_t i = 0;
    for (const StreamEvent& e : got) {
        if (i < expected.size() && expected[i] == e) {
            ++i;
            ++v.delivered;
            continue;
        }
        size_t k = i + 1;
        while (k < expected.size() && k <= i + kLookAhead && !(expected[k] == e)) ++k;
        if (k < expected.size() && k <= i + kLookAhead) {
            if (v.firstLost == UINT64_MAX) v.firstLost = i;
            v.lost += k - i;
            i = k + 1;
            ++v.delivered;
        } else {
            ++v.duplicated;
        }
    }
    if (i < expected.size() && v.firstLost == UINT64_MAX) v.firstLost = i;
    v.lost += expected.size() - i;
    return v;
}

class Run {
public:
    explicit Run(const Options& o) : mOptions(o), mTiming(timingFor(o)) {}
    int run();

private:
    bool startHost();
    void prepareDevice();
    bool openTerminal(int* ours, int* hosts);
    void runRound(int round, RunContext& ctx, FaultInjector& faults);
    std::vector<ReporterRound> stopReporters();
    void awaitDelivery(HostLink& link, const Delivery& d, int64_t recordedAtStart);
    void verifyRound(int round, const std::vector<ReporterRound>& reporters, Delivery* d);
    void checkHostUse(int round, const HostUse& now);
    // The host's use with the allocator's free memory given back first, so that rounds compare
    // what the host holds rather than what its allocator keeps for threads' next allocations.
    HostUse liveHostUse(HostLink& link);
    void checkLog(double loadSeconds);
    void print(double loadSeconds, int rounds, const FaultInjector& faults) const;

    const Options mOptions;
    const Timing mTiming;
    oxa_test::TestEnv mEnv;
    std::string mRecordDir;
    oxa_test::Process mHost;
    std::unique_ptr<HostLog> mLog;
    std::vector<std::unique_ptr<StressChild>> mReporters;
    std::unique_ptr<StressChild> mDumper;
    std::unique_ptr<StressChild> mProber;
    std::unique_ptr<GreedyPeers> mGreedy;
    // Events of the greedy peers' reporter seen in the rounds so far, and waited for.
    uint64_t mSigpipeReporterSeen = 0;
    uint64_t mSigpipeReporterAwaited = 0;
    // The terminal the host's stderr is, when it is one (see Options::hostTerminal).
    int mTerminal = -1;
    std::unique_ptr<HostLink> mLink;
    Checks mChecks;
    Delivery mTotal;
    HostUse mBaseline;
    HostUse mFirstRound;
    HostUse mLast;
    DumperReport mDumps;
    uint64_t mSettings = 0;
    long mFaultGrowthKb = 0;
    std::chrono::steady_clock::duration mLoad{};
};

void Run::prepareDevice() {
    mEnv.writeFile(oxa_sim::kPropertyFile, "ro.board.platform=stress\n");
    mEnv.writeFile(oxa_sim::kForegroundPackage, "com.stress.game\n");
    mEnv.writeFile(oxa_sim::kGpuUtilization, "90\n");
    mRecordDir = mEnv.device("stress-record");
    mkdir(mRecordDir.c_str(), 0700);
}

// The host's stderr is a pipe the driver reads, so that not reading it is a fault the driver
// can inject. The host logs tens of thousands of lines a second; the pipe is made as large as
// a pipe may be, so that the reader, on cores shared with the host, falls behind less often
// (the log drops a line rather than wait, and says so). Or it is a terminal whose other side
// the driver reads, as when a user starts the host in a terminal.
bool Run::startHost() {
    int errPipe[2];
    if (mOptions.hostTerminal) {
        if (!openTerminal(&errPipe[0], &errPipe[1])) return false;
        mTerminal = dup(errPipe[1]);
    } else {
        if (pipe2(errPipe, O_CLOEXEC) != 0) return false;
        fcntl(errPipe[0], F_SETPIPE_SZ, kHostStderrPipeBytes);
    }
    std::vector<std::string> argv = oxa_test::programCommand("oxa-stress-host");
    argv.push_back(mRecordDir);
    const int writeEnd = errPipe[1];
    mHost = oxa_test::Process::fork([argv, writeEnd] {
        dup2(writeEnd, STDERR_FILENO);
        // The soft limit of descriptors that a service is usually started with, whatever the
        // driver's: a peer can take them all, as on a device.
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > kHostDescriptorLimit) {
            limit.rlim_cur = kHostDescriptorLimit;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        oxa_test::closeInheritedFds({});
        if (kAddressSanitized) {
            // Freed memory kept back for the sanitizer's checks would read as growth, and so
            // would the fake stacks that use-after-return detection gives every thread the
            // pool starts under load (tens of MB on two cores).
            const char* old = getenv("ASAN_OPTIONS");
            const std::string options = std::string(old != nullptr ? old : "") +
                                        ":quarantine_size_mb=8:detect_stack_use_after_return=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
        std::vector<char*> words;
        words.reserve(argv.size() + 1);
        for (const std::string& w : argv) words.push_back(const_cast<char*>(w.c_str()));
        words.push_back(nullptr);
        execvp(words[0], words.data());
        dprintf(STDERR_FILENO, "exec %s: %s\n", words[0], strerror(errno));
        return 127;
    });
    close(errPipe[1]);
    mLog = std::make_unique<HostLog>(errPipe[0], mHost.pid());
    return mLog->waitForLine("OrvexaService registered", mTiming.patience * 3);
}

// A pseudo-terminal in raw mode, so that the host's lines come through as they were written.
bool Run::openTerminal(int* ours, int* hosts) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    const int slave = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0) return false;
    cfmakeraw(&raw);
    if (tcsetattr(slave, TCSANOW, &raw) != 0) return false;
    *ours = master;
    *hosts = slave;
    return true;
}

std::vector<ReporterRound> Run::stopReporters() {
    std::vector<ReporterRound> rounds;
    for (auto& child : mReporters) {
        std::string text;
        ReporterRound r{child->pid(), {}};
        const bool ok = child->stop(&text, mTiming.patience * 2) && parseReport(text, &r.report);
        if (mChecks.check("a reporter reported its round", ok, text.substr(0, 200))) {
            rounds.push_back(r);
        }
    }
    return rounds;
}

void Run::awaitDelivery(HostLink& link, const Delivery& d, int64_t recordedAtStart) {
    const auto deadline = std::chrono::steady_clock::now() + mTiming.patience * 4;
    ProbeReply p;
    while (std::chrono::steady_clock::now() < deadline) {
        if (link.probe(kProbeLook, &p) &&
            uint64_t(p.recorded - recordedAtStart) >= d.expected() + d.truncated + d.greedy) {
            return;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
}

void Run::verifyRound(int round, const std::vector<ReporterRound>& reporters, Delivery* d) {
    char path[512];
    (void)snprintf(path, sizeof(path), kRecordFilePattern, mRecordDir.c_str(), round);
    std::map<std::pair<pid_t, uint32_t>, std::vector<StreamEvent>> got;
    for (const ReporterRound& r : reporters) {
        for (const StreamReport& s : r.report.streams) got[{r.pid, s.tag}];
    }
    uint64_t truncatedSeen = 0;
    uint64_t sigpipeReporterSeen = 0;
    if (FILE* f = fopen(path, "re")) {
        Record rec;
        while (fread(&rec, sizeof(rec), 1, f) == 1) {
            const StreamEvent e{rec.source, rec.state};
            if (rec.pid == 0 && rec.source == 0 && rec.state == 0) {
                ++truncatedSeen;
                continue;
            }
            if (rec.pid != 0 && rec.pid == mGreedy->sigpipeReporterPid()) {
                ++sigpipeReporterSeen;
                continue;
            }
            auto it = got.find({rec.pid, tagOf(e)});
            if (it == got.end()) {
                ++d->unexpected;
                continue;
            }
            it->second.push_back(e);
        }
        (void)fclose(f);
    } else {
        mChecks.check("the host's record can be read", false, path);
    }
    unlink(path);
    mChecks.check("events that end after their token are taken as zeros",
                  truncatedSeen == d->truncated,
                  std::to_string(truncatedSeen) + " of " + std::to_string(d->truncated));

    for (const ReporterRound& r : reporters) {
        for (const StreamReport& s : r.report.streams) {
            const std::vector<StreamEvent> expected = expectedEvents(s);
            const StreamVerdict v = compareStream(expected, got[{r.pid, s.tag}]);
            d->delivered += v.delivered;
            d->lost += v.lost;
            d->duplicated += v.duplicated;
            mChecks.check(
                    "every event sent and not refused reached sendAppInfo once, in order", v.exact,
                    "pid " + std::to_string(r.pid) + " stream " + std::to_string(s.tag) + ": " +
                            std::to_string(v.lost) + " lost, " + std::to_string(v.duplicated) +
                            " duplicated or out of order, of " + std::to_string(expected.size()) +
                            (v.lost > 0 ? ", the first lost at " + std::to_string(v.firstLost) +
                                                  " of the events not refused"
                                        : std::string()));
        }
        for (const auto& reason : r.report.reasons) {
            d->reasons[reason.first] += reason.second;
            // The only refusal a live service gives is a full one-way space; the entry point
            // does not say which it was.
            const bool full =
                    reason.first == "FAILED_TRANSACTION" || reason.first == kEntryPointRefusal;
            mChecks.check("a refusal is a full one-way space", full,
                          std::to_string(reason.second) + " refused with " + reason.first);
        }
    }
    mSigpipeReporterSeen += sigpipeReporterSeen;
    mChecks.check(
            "every event the reporter whose stderr has no reader sent, and that was not "
            "refused, reached sendAppInfo",
            mSigpipeReporterSeen == mGreedy->sigpipeReporterDelivered(),
            std::to_string(mSigpipeReporterSeen) + " of " +
                    std::to_string(mGreedy->sigpipeReporterDelivered()));
    mChecks.check("nothing reached sendAppInfo that no stream sent", d->unexpected == 0,
                  std::to_string(d->unexpected) + " unexpected events");
}

HostUse Run::liveHostUse(HostLink& link) {
    ProbeReply trimmed;
    link.probe(kProbeTrim, &trimmed);
    return hostUse(mHost.pid());
}

// Against the warm-up, the first round may grow by what the faults' large messages leave in
// the allocator; every later round must end where the first ended, give or take a little.
void Run::checkHostUse(int round, const HostUse& now) {
    mLast = now;
    const HostUse& base = round == 0 ? mBaseline : mFirstRound;
    const long memorySlack = round == 0 ? kMemorySlackKb : kRoundMemorySlackKb;
    const long fdSlack = round == 0 ? kDescriptorSlack : kRoundDescriptorSlack;
    const std::string when = round == 0 ? "after the warm-up" : "after the first round";
    mChecks.check("the host's memory is flat", now.rssKb - base.rssKb <= memorySlack,
                  "VmRSS " + std::to_string(base.rssKb) + " kB " + when + ", " +
                          std::to_string(now.rssKb) + " kB after round " +
                          std::to_string(round + 1));
    mChecks.check("the host's descriptors are flat", now.fds - base.fds <= fdSlack,
                  std::to_string(base.fds) + " descriptors " + when + ", " +
                          std::to_string(now.fds) + " after round " + std::to_string(round + 1));
    if (round == 0) mFirstRound = now;
}

void Run::runRound(int round, RunContext& ctx, FaultInjector& faults) {
    ProbeReply start;
    ctx.link.probe(kProbeLook, &start);
    const auto began = std::chrono::steady_clock::now();
    for (auto& r : mReporters) r->go();
    mDumper->go();
    ctx.stop = false;
    Setter setter(ctx);
    std::thread settings([&] { setter.run(); });
    std::thread foreground([&] { changeForeground(ctx); });

    pause(ctx, kWarmUp);
    if (round == 0) mBaseline = liveHostUse(ctx.link);
    const HostUse beforeNames = hostUse(mHost.pid());
    faults.runTable();
    const HostUse afterNames = hostUse(mHost.pid());
    mGreedy->runTable(ctx, faults);
    mFaultGrowthKb = std::max(mFaultGrowthKb, afterNames.rssKb - beforeNames.rssKb);
    mChecks.check("the launch memory stays within its bounds",
                  afterNames.rssKb - beforeNames.rssKb <= kMemorySlackKb,
                  "host VmRSS " + std::to_string(beforeNames.rssKb) + " -> " +
                          std::to_string(afterNames.rssKb) + " kB over the faults, " +
                          std::to_string(faults.longNameBytes() >> 20) + " MB of long names");
    const auto loadEnd =
            std::max(began + mOptions.roundLoad, std::chrono::steady_clock::now() + kCoolDown);
    std::this_thread::sleep_until(loadEnd);

    ctx.stop = true;
    foreground.join();
    settings.join();
    mSettings += setter.settingsChanged();
    const std::vector<ReporterRound> reporters = stopReporters();
    mLoad += std::chrono::steady_clock::now() - began;
    std::string dumperText;
    DumperReport dumps;
    if (mChecks.check("the dumper reported its round",
                      mDumper->stop(&dumperText, mTiming.patience * 2) &&
                              parseDumperReport(dumperText, &dumps),
                      dumperText.substr(0, 200))) {
        mDumps.dumps += dumps.dumps;
        mDumps.programs += dumps.programs;
        mDumps.bad += dumps.bad;
        mDumps.refused += dumps.refused;
        mDumps.badPrograms += dumps.badPrograms;
        mChecks.check("every dump holds only the service's lines", dumps.bad == 0, dumps.firstBad);
        mChecks.check("every dumpsys run succeeds", dumps.badPrograms == 0,
                      std::to_string(dumps.badPrograms) + " of " + std::to_string(dumps.programs) +
                              " failed, the first: " + dumps.firstBadProgram);
    }

    Delivery d;
    for (const ReporterRound& r : reporters) {
        for (const StreamReport& s : r.report.streams) {
            d.sent += s.to - s.from;
            d.refused += s.refusedCount();
        }
    }
    d.truncated = ctx.checks.faultCount("events that end after their token") - mTotal.truncated;
    d.greedy = mGreedy->sigpipeReporterDelivered() - mSigpipeReporterAwaited;
    mSigpipeReporterAwaited += d.greedy;
    awaitDelivery(ctx.link, d, start.recorded);
    ProbeReply rotated;
    mChecks.check("the host rotates its record", ctx.link.probe(kProbeRotate, &rotated));
    verifyRound(round, reporters, &d);
    checkHostUse(round, liveHostUse(ctx.link));

    mTotal.sent += d.sent;
    mTotal.refused += d.refused;
    mTotal.delivered += d.delivered;
    mTotal.lost += d.lost;
    mTotal.duplicated += d.duplicated;
    mTotal.unexpected += d.unexpected;
    mTotal.truncated += d.truncated;
    for (const auto& r : d.reasons) mTotal.reasons[r.first] += r.second;
}

void Run::checkLog(double loadSeconds) {
    const HostLog::Counts c = mLog->counts();
    mChecks.check("every line of the host's stderr is a log line of its own", c.foreign == 0,
                  std::to_string(c.foreign) + " lines, the first: " + c.firstForeign);
    // A cut line is counted as dropped, so a notice of dropped lines follows it.
    mChecks.check("a line cut by a full stderr is among the lines said to be dropped",
                  c.cut <= c.droppedLines,
                  std::to_string(c.cut) + " cut, " + std::to_string(c.droppedLines) + " dropped");
    mChecks.check("no log line is forged by a name or an argument", c.forged == 0,
                  std::to_string(c.forged) + " forged lines");
    mChecks.check("the host wrote no sanitizer report", c.sanitizer.empty(), c.sanitizer);
    mChecks.check("\"Refusing a two-way call\" is rate-limited",
                  double(c.refusingTwoWay) <= kRefusalWarningsPerSecond * loadSeconds + 1,
                  std::to_string(c.refusingTwoWay) + " in " + std::to_string(loadSeconds) + " s");
}

void Run::print(double loadSeconds, int rounds, const FaultInjector& faults) const {
    const HostLog::Counts c = mLog->counts();
    printf("stress: %d round(s), %.1f s of load, %d reporter processes%s%s\n", rounds, loadSeconds,
           mOptions.entryReporters + mOptions.directReporters,
           mOptions.emulated ? " (emulated: no stall faults)" : "",
           mOptions.hostTerminal ? "; the host's stderr a terminal" : "");
    printf("events: sent %llu, refused %llu, delivered %llu, lost %llu, duplicated or out of "
           "order %llu, unexpected %llu\n",
           (unsigned long long)mTotal.sent, (unsigned long long)mTotal.refused,
           (unsigned long long)mTotal.delivered, (unsigned long long)mTotal.lost,
           (unsigned long long)mTotal.duplicated, (unsigned long long)mTotal.unexpected);
    for (const auto& r : mTotal.reasons) {
        printf("  refused: %llu, %s\n", (unsigned long long)r.second, r.first.c_str());
    }
    printf("events per second: %.0f delivered\n",
           loadSeconds > 0 ? double(mTotal.delivered) / loadSeconds : 0.0);
    printf("faults injected:\n%s", mChecks.faultSummary().c_str());
    printf("settings changed: %llu; dumps %d and dumpsys runs %d, of them refused %d; "
           "host log lines %llu\n",
           (unsigned long long)mSettings, mDumps.dumps, mDumps.programs, mDumps.refused,
           (unsigned long long)c.lines);
    printf("host log: %llu lines told dropped in %llu notices; connections dropped for a "
           "malformed message: %llu logged, %llu not seen\n",
           (unsigned long long)c.droppedLines, (unsigned long long)c.dropNotices,
           (unsigned long long)faults.loggedDrops(), (unsigned long long)faults.unseenDrops());
    printf("host: VmRSS %ld -> %ld kB (%ld kB at most over the faults and long names), "
           "descriptors %ld -> %ld; slowest two-way call %lld ms\n",
           mBaseline.rssKb, mLast.rssKb, mFaultGrowthKb, mBaseline.fds, mLast.fds,
           (long long)(mLink ? mLink->slowest().count() : 0));
    printf("%s", mGreedy ? mGreedy->summary().c_str() : "");
    printf("invariant checks: %llu made, %llu failed\n%s", (unsigned long long)mChecks.made(),
           (unsigned long long)mChecks.failed(), mChecks.checkSummary().c_str());
    for (const std::string& f : mChecks.failures()) printf("FAILED %s\n", f.c_str());
    if (mTotal.lost == 0 && mTotal.duplicated == 0 && mTotal.unexpected == 0) {
        printf("nothing lost\n");
    } else {
        printf("LOST OR CORRUPTED: %llu lost, %llu duplicated or out of order, %llu unexpected\n",
               (unsigned long long)mTotal.lost, (unsigned long long)mTotal.duplicated,
               (unsigned long long)mTotal.unexpected);
    }
}

int Run::run() {
    prepareDevice();
    if (!startHost()) {
        (void)fprintf(stderr, "stress: the host did not start\n%s\n", mHost.err().c_str());
        return 1;
    }
    // Every child is forked now, while the driver has only this thread.
    for (int i = 0; i < mOptions.entryReporters; ++i) {
        mReporters.push_back(std::make_unique<StressChild>(
                entryReporter(i == 0 ? uint32_t(mOptions.markerThreads) : 0)));
    }
    for (int i = 0; i < mOptions.directReporters; ++i) {
        mReporters.push_back(std::make_unique<StressChild>(directReporter()));
    }
    mDumper = std::make_unique<StressChild>(dumperBody());
    mProber = std::make_unique<StressChild>(proberBody());
    mGreedy = std::make_unique<GreedyPeers>(mOptions.greedyPeers);

    const sp<IBinder> service = defaultServiceManager()->checkService(String16(kOrvexaServiceName));
    if (service == nullptr) {
        (void)fprintf(stderr, "stress: the host's service is not found\n");
        return 1;
    }
    mLink = std::make_unique<HostLink>(service, &mChecks, mTiming.patience);
    mLog->start();
    RunContext ctx(mEnv, *mLink, *mLog, mChecks, mTiming);
    ctx.hostPid = mHost.pid();
    ctx.hostTerminal = mTerminal;
    FaultInjector faults(ctx, *mProber, !mOptions.emulated);

    const auto runEnd = std::chrono::steady_clock::now() + mOptions.soak;
    int rounds = 0;
    do {
        runRound(rounds++, ctx, faults);
        if (mOptions.soak.count() > 0) {
            printf("round %d: %llu delivered, %llu lost, %llu checks failed so far\n", rounds,
                   (unsigned long long)mTotal.delivered, (unsigned long long)mTotal.lost,
                   (unsigned long long)mChecks.failed());
            (void)fflush(stdout);
        }
    } while (std::chrono::steady_clock::now() < runEnd);

    const double loadSeconds = std::chrono::duration<double>(mLoad).count();
    const bool hostAlive = mHost.running();
    mChecks.check("the host is alive at the end", hostAlive);
    mChecks.check("no process dies of SIGPIPE", hostAlive || mHost.termSignal() != SIGPIPE,
                  "the host ended by SIGPIPE");
    std::vector<StressChild*> children = {mDumper.get(), mProber.get()};
    for (auto& r : mReporters) children.push_back(r.get());
    for (StressChild* child : children) {
        std::string err;
        const int code = child->finish(&err);
        checkExit(mChecks, *child, code, err);
    }
    mGreedy->finish(mChecks);
    mReporters.clear();
    mDumper.reset();
    mProber.reset();
    mHost.kill();
    // The terminal reads as ended only once every descriptor of its other side is closed.
    if (mTerminal >= 0) close(mTerminal);
    mTerminal = -1;
    mLog->join();
    checkLog(loadSeconds);
    print(loadSeconds, rounds, faults);
    return mChecks.failed() == 0 ? 0 : 1;
}

}  // namespace

int runStress(const Options& options) {
    Run run(options);
    return run.run();
}

}  // namespace oxa_stress
