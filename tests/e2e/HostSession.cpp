/*
 * Drives one host process from outside and judges it by what it leaves behind. start() fills
 * mHost, so it has to come before the log queries, which parse the host's whole stderr afresh on
 * each call. Settings, dumps and reports go through separate programs, and a failing one is
 * recorded as a non-fatal test failure as well as in the output. The waits poll these same queries
 * until a condition holds or a timeout passes. Driver and frame-pacing traffic is read from log
 * files of the test environment, which also takes the simulated inputs.
 */
#include "HostSession.h"

#include <gtest/gtest.h>
#include <log/log.h>
#include <stdio.h>

#include <sim/DevicePaths.h>

#include "IOrvexaService.h"
#include "OrvexaService.h"

#include "Reporters.h"

namespace oxa_e2e {

namespace {

// Waits are for conditions; these only bound how long a broken run takes to fail. They are
// generous because the arm64 preset runs every program under an emulator.
constexpr std::chrono::milliseconds kStartTimeout(30000);
constexpr std::chrono::milliseconds kEventTimeout(20000);

}  // namespace

bool HostSession::start(const std::vector<std::string>& args) {
    mHost = std::make_unique<oxa_test::Process>(oxa_test::Process::program("orvexa-host", args));
    // An exit of the host also ends the wait, so a refused start returns at once instead of using
    // up the timeout. The running() check after it then turns that case into false.
    return oxa_test::waitFor(
                   [this] {
                       for (const LogLine& line : hostLog()) {
                           if (line.tag == "orvexa-host" &&
                               line.text.rfind("OrvexaService registered", 0) == 0) {
                               return true;
                           }
                       }
                       return !mHost->running();
                   },
                   kStartTimeout) &&
           mHost->running();
}

size_t HostSession::countLog(const std::string& text) const {
    // Whole-text match at debug priority: an info line with the same words, or a longer line that
    // contains them, does not count.
    return countLines(hostLog(), ANDROID_LOG_DEBUG, OXA_LOG_TAG, text);
}

// `count` is a total since the host started, not since this call; to wait for a repeat of a line
// already logged once, pass 2.
bool HostSession::waitForLog(const std::string& text, size_t count) const {
    return oxa_test::waitFor([&] { return countLog(text) >= count; }, kEventTimeout);
}

bool HostSession::waitForSamples(size_t samples) const {
    auto count = [this] {
        size_t n = 0;
        for (const std::string& text : textsOf(hostLog(), OXA_LOG_TAG)) {
            // Compares only the text before the format's first conversion, so samples with
            // different values all count.
            if (text.rfind(leadOf(OXA_LINE_GPU_SAMPLE), 0) == 0) ++n;
        }
        return n;
    };
    // The goal is fixed before waiting and includes what is already logged: with 3 samples there
    // and `samples` 2, the wait ends at 5.
    const size_t target = count() + samples;
    return oxa_test::waitFor([&] { return count() >= target; }, kEventTimeout);
}

bool HostSession::call(uint32_t code, const std::vector<std::string>& args) {
    // Arguments follow as pairs of type and value, so {"i32", "20"} ends the command line with
    // `i32 20`.
    std::vector<std::string> argv = {"call", "OrvexaService", std::to_string(code)};
    argv.insert(argv.end(), args.begin(), args.end());
    const oxa_test::RunResult result = oxa_test::runProgram("service", argv);
    EXPECT_TRUE(result.finished && result.exitCode == 0)
            << "service call " << code << " failed: " << result.out << result.err;
    return result.finished && result.exitCode == 0;
}

bool HostSession::useTestSettings(uint32_t intervalMs) {
    // The level is sent only if the interval was accepted.
    return call(android::IOrvexaService::SET_SAMPLING_INTERVAL,
                {"i32", std::to_string(intervalMs)}) &&
           setDebugLevel(android::OrvexaService::kDebugLevelVerbose);
}

bool HostSession::setDebugLevel(int32_t level) {
    return call(android::OrvexaService::kSetDebugLevelTransaction, {"i32", std::to_string(level)});
}

bool HostSession::startWith(const std::string& package, uint32_t gpu) {
    // Both files are written before the host starts, as a starting host fills in missing device
    // files and keeps existing ones.
    setForeground(package);
    setGpuUtilization(gpu);
    const bool started = start();
    EXPECT_TRUE(started) << mHost->err();
    return started && useTestSettings();
}

std::string HostSession::dump(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"OrvexaService"};
    argv.insert(argv.end(), args.begin(), args.end());
    const oxa_test::RunResult result = oxa_test::runProgram("dumpsys", argv);
    EXPECT_TRUE(result.finished && result.exitCode == 0) << "dumpsys failed: " << result.err;
    // The output is returned even after a failure, so a caller that compares it sees what was
    // written.
    return result.out;
}

bool HostSession::report(const std::string& source, const std::string& state,
                         const std::string& processName) {
    if (processName.empty()) {
        oxa_test::Process reporter =
                oxa_test::Process::program("skp-notify", {source, state, "--linger", "0"});
        const bool sent = reporter.wait() && reporter.exitCode() == 0;
        EXPECT_TRUE(sent) << "skp-notify " << source << " " << state << ": " << reporter.err();
        // Debug mode names the source and the state in the service's trace.
        const std::string trace = "Bn: sendAppInfo(" + source + ", " + state + ", " +
                                  std::to_string(reporter.pid()) + ")";
        // A failed send skips the wait, which could only time out. The pid in the trace tells this
        // report from an equal one sent earlier by another process.
        const bool seen = sent && waitForLog(trace);
        EXPECT_TRUE(seen) << "the service never logged " << trace;
        return seen;
    }
    // The service reads the caller's name when it handles the event, so the reporter stays
    // until the service has logged what it read.
    LiveProgram reporter("skp-notify", {"-", "--linger", "0"}, processName);
    reporter.send(source + " " + state);
    const std::string caller =
            "caller: " + processName + "(" + std::to_string(reporter.pid()) + ")";
    const bool seen = waitForLog(caller);
    EXPECT_TRUE(seen) << "the service never logged " << caller;
    // finish() stands first so that the reporter's input is closed and its end awaited even when
    // the line was never seen.
    return reporter.finish() && seen;
}

std::vector<std::string> HostSession::driverCommands() const {
    return mEnv.readLogTexts(oxa_sim::kKelEventsLog);
}

std::vector<std::string> HostSession::framePacingCalls() const {
    return mEnv.readLogTexts(oxa_sim::kQmoCallsLog);
}

// More commands than `count` also satisfy this; a test that needs an exact list compares
// driverCommands() afterwards.
bool HostSession::waitForDriverCommands(size_t count) const {
    return oxa_test::waitFor([&] { return driverCommands().size() >= count; }, kEventTimeout);
}

void HostSession::setForeground(const std::string& package) const {
    mEnv.writeFile(oxa_sim::kForegroundPackage, package + "\n");
}

void HostSession::setGpuUtilization(uint32_t utilization) const {
    mEnv.writeFile(oxa_sim::kGpuUtilization, std::to_string(utilization) + "\n");
}

// Slots are matched to names by position, in the order of the source numbers (HWC 0, EGL 4). Fewer
// than five give fewer lines, and those past the fifth are dropped: (1, {"a"}, true) yields
// "stats:", "classifier=1", "  [HWC]=a" and "mode: Game", each ending in a newline.
std::string statsText(int classifier, const std::vector<std::string>& slots, bool game) {
    static const char* const kSources[] = {"HWC", "AUDIOTRACK", "WAKELOCK", "GPU_UTILIZATION",
                                           "EGL"};
    std::string text = "stats:\nclassifier=" + std::to_string(classifier) + "\n";
    for (size_t i = 0; i < slots.size() && i < 5; ++i) {
        text += std::string("  [") + kSources[i] + "]=" + slots[i] + "\n";
    }
    return text + "mode: " + (game ? "Game" : "Non-game") + "\n";
}

}  // namespace oxa_e2e
