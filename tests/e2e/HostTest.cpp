// orvexa-host and skp-notify as programs: how they start, refuse and fail.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <log/log.h>
#include <sim/DevicePaths.h>

#include "HostSession.h"
#include "LogLines.h"
#include "Process.h"
#include "ProcessLog.h"
#include "TestEnv.h"

namespace oxa_e2e {
namespace {

using oxa_test::Process;
using oxa_test::RunResult;
using oxa_test::TestEnv;

bool hasErrorContaining(const std::string& err, const std::string& words) {
    for (const LogLine& line : parseLogcat(err)) {
        if (line.priority == ANDROID_LOG_ERROR && line.tag == "orvexa-host" &&
            line.text.find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Guards the order of the host's start: a second host that constructed its service before
// finding the name taken would have made the driver re-create its event node, and the
// running host's next verdict would never reach the driver.
TEST(OrvexaHost, SecondHostRefusesToStartAndLeavesTheRunningOneIntact) {
    TestEnv env;
    HostSession session(env);
    ASSERT_TRUE(session.startWith("com.quorvel.game", 80));

    const RunResult second = oxa_test::runProgram("orvexa-host", {});
    ASSERT_TRUE(second.finished);
    EXPECT_NE(0, second.exitCode);
    EXPECT_TRUE(hasErrorContaining(second.err, "already served by a live process (pid " +
                                                       std::to_string(session.host().pid()) +
                                                       ") in " + env.binderDir()))
            << second.err;
    // It never got as far as constructing a service.
    EXPECT_EQ(std::string::npos, second.err.find(OXA_LOG_TAG)) << second.err;

    ASSERT_TRUE(session.report("AUDIOTRACK", "CONSTRUCT", "com.quorvel.game"));
    ASSERT_TRUE(session.waitForDriverCommands(1)) << session.host().err();
    EXPECT_EQ(std::vector<std::string>{"oxa 1"}, session.driverCommands());
    EXPECT_TRUE(session.host().running());
}

TEST(OrvexaHost, ExitsWithAnErrorWhenItCannotRegister) {
    TestEnv env;
    // The service directory cannot be made: its parent is a regular file.
    env.writeFile("not-a-directory", "");
    setenv("OXA_BINDER_DIR", env.device("not-a-directory/binder").c_str(), 1);
    const RunResult result = oxa_test::runProgram("orvexa-host", {});
    ASSERT_TRUE(result.finished) << result.err;
    EXPECT_NE(0, result.exitCode);
    // Said before the service is built, with the reason, where registering would fail later.
    EXPECT_TRUE(hasErrorContaining(result.err, "cannot make the service directory " +
                                                       env.device("not-a-directory/binder") +
                                                       ": Not a directory"))
            << result.err;
}

// A missing parent of the service directory used to end the host with a bare "No such file or
// directory" after it had built the service; it is now named before anything is constructed.
TEST(OrvexaHost, NamesAMissingParentOfTheServiceDirectory) {
    TestEnv env;
    setenv("OXA_BINDER_DIR", env.device("missing/binder").c_str(), 1);
    const RunResult result = oxa_test::runProgram("orvexa-host", {});
    setenv("OXA_BINDER_DIR", env.binderDir().c_str(), 1);
    ASSERT_TRUE(result.finished) << result.err;
    EXPECT_EQ(1, result.exitCode);
    EXPECT_TRUE(hasErrorContaining(
            result.err, "cannot make the service directory " + env.device("missing/binder") +
                                ": its parent " + env.device("missing") + " does not exist"))
            << result.err;
    EXPECT_EQ(std::string::npos, result.err.find(OXA_LOG_TAG)) << result.err;
    EXPECT_FALSE(env.exists("missing"));
}

// The readiness a script can wait on: "ready PID" on the descriptor of --ready-fd once the host
// serves (the loop of docs/device.md's first session by hand waited on the name, which an
// older host may hold), and SIGTERM ends the host with a line that says so, as before by that
// signal.
TEST(OrvexaHost, SaysWhenItIsReadyAndWhenSigtermEndsIt) {
    TestEnv env;
    Process host = Process::program("orvexa-host", {"--ready-fd", "1"});
    const std::string ready = "ready " + std::to_string(host.pid()) + "\n";
    ASSERT_TRUE(oxa_test::waitFor([&] { return host.out() == ready || !host.running(); },
                                  std::chrono::seconds(20)))
            << host.err();
    ASSERT_EQ(ready, host.out()) << host.err();
    const RunResult check = oxa_test::runProgram("service", {"check", "OrvexaService"});
    EXPECT_EQ("Service OrvexaService: found\n", check.out) << check.err;

    host.signal(SIGTERM);
    ASSERT_TRUE(host.wait());
    EXPECT_EQ(SIGTERM, host.termSignal());
    const std::vector<LogLine> lines = parseLogcat(host.err());
    EXPECT_EQ(1u, countLines(lines, ANDROID_LOG_INFO, "orvexa-host",
                             "ready: serving OrvexaService in " + env.binderDir() + ", pid " +
                                     std::to_string(host.pid())))
            << host.err();
    bool saidSigterm = false;
    for (const LogLine& line : lines) {
        saidSigterm |= line.tag == "orvexa-host" && line.text.rfind("SIGTERM from pid ", 0) == 0 &&
                       line.text.find(": OrvexaService stops serving") != std::string::npos;
    }
    EXPECT_TRUE(saidSigterm) << host.err();
}

TEST(OrvexaHost, StartsAfterAKilledHostAndLogsInLogcatFormat) {
    TestEnv env;
    {
        HostSession first(env);
        ASSERT_TRUE(first.start()) << first.host().err();
        first.host().kill();
    }
    HostSession second(env);
    ASSERT_TRUE(second.start()) << second.host().err();
    // Every line on stderr is a threadtime log line, the service's among them.
    const std::string err = second.host().err();
    const std::vector<LogLine> lines = parseLogcat(err);
    EXPECT_EQ(size_t(std::count(err.begin(), err.end(), '\n')), lines.size()) << err;
    // The tag by its text, as logcat filters and the platform's tools name it.
    EXPECT_EQ(1u,
              countLines(lines, ANDROID_LOG_DEBUG, "OxaService", "platform: sim8450, version=1.20"))
            << err;
}

// A fresh device root used to leave the host failing every sample ("Error on query KEL info,
// err=-2") with no board name; the host now gives the missing files an idle device's values,
// once, keeps what a user wrote, and says which files it made.
TEST(OrvexaHost, GivesAFreshDeviceRootDefaultsAndKeepsExistingFiles) {
    TestEnv env;
    env.writeFile(oxa_sim::kForegroundPackage, "com.quorvel.game\n");
    {
        HostSession session(env);
        ASSERT_TRUE(session.start()) << session.host().err();
        ASSERT_TRUE(session.useTestSettings());
        ASSERT_TRUE(session.waitForSamples(2)) << session.host().err();
        const std::vector<LogLine> lines = session.hostLog();
        const std::string made = "made the missing device files in " + env.deviceRoot() + ": " +
                                 oxa_sim::kPropertyFile + " (ro.board.platform=sim8450), " +
                                 oxa_sim::kGpuUtilization + " (0)";
        EXPECT_EQ(1u, countLines(lines, ANDROID_LOG_INFO, "orvexa-host", made))
                << session.host().err();
        EXPECT_EQ(0u, countLines(lines, ANDROID_LOG_ERROR, OXA_LOG_TAG,
                                 "Error on query KEL info, err=-2"))
                << session.host().err();
        EXPECT_LE(2u, session.countLog(oxa_test::format(OXA_LINE_GPU_SAMPLE, 0, 17, "LOW")));
        session.host().kill();
    }
    EXPECT_EQ("com.quorvel.game\n", env.readFile(oxa_sim::kForegroundPackage));
    // A second host on the same root finds every file and makes none.
    HostSession second(env);
    ASSERT_TRUE(second.start()) << second.host().err();
    EXPECT_EQ(std::string::npos, second.host().err().find("made the missing"))
            << second.host().err();
}

TEST(OrvexaHost, ExitsWithAnErrorWhenTheDeviceRootIsUnusable) {
    TestEnv env;
    env.writeFile("a-file", "");
    const struct {
        const char* root;  // under the test's device root
        const char* error;
    } rows[] = {
            // Only the last level is made: a mistyped root must not grow a tree.
            {"missing/deep/root", "its parent "},
            {"a-file", "cannot make the device root "},
            {"a-file/root", "cannot make the device root "},
    };
    for (const auto& row : rows) {
        const std::string root = env.device(row.root);
        setenv("OXA_DEVICE_ROOT", root.c_str(), 1);
        const RunResult result = oxa_test::runProgram("orvexa-host", {});
        ASSERT_TRUE(result.finished) << row.root;
        EXPECT_EQ(1, result.exitCode) << row.root;
        EXPECT_TRUE(hasErrorContaining(result.err, std::string(row.error)))
                << row.root << ": " << result.err;
        EXPECT_TRUE(hasErrorContaining(result.err, root)) << row.root << ": " << result.err;
    }
    setenv("OXA_DEVICE_ROOT", env.deviceRoot().c_str(), 1);
    EXPECT_FALSE(env.exists("missing"));
}

// Both folders are looked at before the host starts anything: one start names every folder in
// the way, each with how to mend it, not one at a time.
TEST(OrvexaHost, NamesEveryUnusableFolderAtOnceWithItsFix) {
    TestEnv env;
    const std::string binderDir = env.device("shared-binder");
    const std::string deviceRoot = env.device("shared-device");
    ASSERT_EQ(0, mkdir(binderDir.c_str(), 0700));
    ASSERT_EQ(0, mkdir(deviceRoot.c_str(), 0700));
    ASSERT_EQ(0, chmod(binderDir.c_str(), 0770));
    ASSERT_EQ(0, chmod(deviceRoot.c_str(), 01700));
    setenv("OXA_BINDER_DIR", binderDir.c_str(), 1);
    setenv("OXA_DEVICE_ROOT", deviceRoot.c_str(), 1);
    const RunResult result = oxa_test::runProgram("orvexa-host", {});
    setenv("OXA_BINDER_DIR", env.binderDir().c_str(), 1);
    setenv("OXA_DEVICE_ROOT", env.deviceRoot().c_str(), 1);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(1, result.exitCode) << result.err;
    // The texts are built once, before the loop, not on each pass.
    // NOLINTBEGIN(performance-inefficient-string-concatenation)
    for (const std::string& said :
         {"refusing the service directory " + binderDir + " (uid ",
          "its group or others may reach it; make it the owner's alone (chmod 700 " + binderDir +
                  "), or remove " + binderDir + " and let the host make it",
          "refusing the device root " + deviceRoot + " (uid ",
          "it is sticky, a folder shared with others; make it the owner's alone (chmod 700 " +
                  deviceRoot + ")"}) {
        EXPECT_TRUE(hasErrorContaining(result.err, said)) << said << "\n" << result.err;
    }
    // NOLINTEND(performance-inefficient-string-concatenation)
    // Nothing was made in either.
    EXPECT_FALSE(env.exists("shared-device/sim"));
}

TEST(OrvexaHost, AnswersAnArgumentWithUsageOrVersion) {
    TestEnv env;
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* out;
        const char* err;
    } rows[] = {
            {{"foo"}, 2, "", "orvexa-host: unexpected argument 'foo'\nusage: orvexa-host"},
            {{"--version"}, 0, "orvexa-host " OXA_TEST_VERSION "\n", ""},
            {{"--help"}, 0, "usage: orvexa-host", ""},
            {{"--debug", "foo"},
             2,
             "",
             "orvexa-host: unexpected argument 'foo'\nusage: orvexa-host"},
            {{"--ready-fd"}, 2, "", "orvexa-host: --ready-fd needs a descriptor number\n"},
            {{"--ready-fd", "x"}, 2, "", "orvexa-host: --ready-fd needs an open descriptor"},
            {{"--ready-fd", "2"}, 2, "", "orvexa-host: --ready-fd needs an open descriptor"},
            {{"--ready-fd", "9999"}, 2, "", "orvexa-host: --ready-fd needs an open descriptor"},
    };
    for (const auto& row : rows) {
        const RunResult result = oxa_test::runProgram("orvexa-host", row.args);
        ASSERT_TRUE(result.finished) << row.args[0];
        EXPECT_EQ(row.exitCode, result.exitCode) << row.args[0];
        EXPECT_EQ(0u, result.out.rfind(row.out, 0)) << row.args[0] << ": " << result.out;
        EXPECT_EQ(0u, result.err.rfind(row.err, 0)) << row.args[0] << ": " << result.err;
    }
    EXPECT_FALSE(env.exists(oxa_sim::kPropertyFile)) << "a usage error prepares no device";
}

// A live replay of a fresh host needs debug mode from the start: the events by name and the
// GPU samples traced, with no call to set it.
TEST(OrvexaHost, DebugStartsTheServiceInDebugMode) {
    TestEnv env;
    HostSession session(env);
    ASSERT_TRUE(session.start({"--debug"})) << session.host().err();
    EXPECT_TRUE(session.waitForLog(oxa_test::format(OXA_LINE_GPU_SAMPLE, 0, 17, "LOW")));
    // The event names its source and state, and the dump has the statistics.
    EXPECT_TRUE(session.report("HWC", "GAME_SCENE"));
    EXPECT_EQ(0u, session.dump().rfind("stats:\n", 0));
}

TEST(SkpNotify, UsageErrorsExitWithTwo) {
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
            {{}, "missing SOURCE and STATE"},
            {{"HWC"}, "expected SOURCE STATE [VALUE], got 1 word(s)"},
            {{"HWC", "GAME_SCENE", "1", "2"}, "got 4 word(s)"},
            {{"SCREEN", "GAME_SCENE"}, "unknown source 'SCREEN'"},
            {{"HWC", "PLAYING"}, "unknown state 'PLAYING'"},
            {{"4294967296", "0"}, "unknown source '4294967296'"},
            {{"0", "-2147483649"}, "unknown state '-2147483649'"},
            {{"0", "0", "12abc"}, "bad value '12abc'"},
            {{"0", "0", "--as"}, "--as needs a NAME"},
            {{"0", "0", "--as="}, "--as needs a non-empty NAME"},
            {{"0", "0", "--as", "a", "--as", "b"}, "--as given twice"},
            {{"0", "0", "--linger", "soon"}, "--linger needs a number of milliseconds"},
            {{"0", "0", "--verbose"}, "unknown option '--verbose'"},
            {{"-", "extra"},
             "'-' reads the events from standard input and takes no other words, "
             "got 'extra'"},
    };
    TestEnv env;
    for (const Row& row : rows) {
        std::string name = "skp-notify";
        for (const std::string& arg : row.args) name += " " + arg;
        const RunResult result = oxa_test::runProgram("skp-notify", row.args);
        ASSERT_TRUE(result.finished) << name;
        EXPECT_EQ(2, result.exitCode) << name;
        EXPECT_NE(std::string::npos, result.err.find(row.message)) << name << ": " << result.err;
        // Nothing was sent: the library's info line never appears.
        EXPECT_EQ(std::string::npos, result.err.find("SKP: notifyChange")) << name;
    }
}

TEST(SkpNotify, BadLinesOnStandardInputAreSkippedAndReported) {
    TestEnv env;
    HostSession session(env);
    ASSERT_TRUE(session.start());
    const RunResult result = oxa_test::runProgram("skp-notify", {"-", "--linger", "0"},
                                                  "HWC GAME_SCENE\nHWC\nNOPE 1\nEGL 11 5\n");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(2, result.exitCode);
    EXPECT_NE(std::string::npos, result.err.find("line 2: expected SOURCE STATE")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("line 3: unknown source 'NOPE'")) << result.err;
    const std::vector<std::string> sent =
            textsOf(parseLogcat(result.err), "SceneKnowledgeProvider");
    const std::vector<std::string> expected = {"SKP: notifyChange(0, 1, 0)",
                                               "SKP: notifyChange(4, 11, 5)"};
    EXPECT_EQ(expected, sent);
}

// The library sends nothing without a service; the tool names the directory it looked in,
// what is wrong with it, and the variable that chooses it, so a user with the wrong or no
// OXA_BINDER_DIR learns why nothing happened and what to set. The library's line for the event
// must not stand before that, as if the event had gone.
TEST(SkpNotify, SaysWhenTheServiceIsNotRegistered) {
    TestEnv env;
    for (const char* problem : {", which does not exist", ""}) {
        const RunResult result = oxa_test::runProgram("skp-notify", {"HWC", "GAME_SCENE"});
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(1, result.exitCode);
        EXPECT_NE(std::string::npos,
                  result.err.find("skp-notify: OrvexaService is not registered in " +
                                  env.binderDir() + problem + "; the event was not delivered"))
                << result.err;
        EXPECT_NE(std::string::npos, result.err.find("OXA_BINDER_DIR names that folder"))
                << result.err;
        EXPECT_EQ(std::string::npos, result.err.find("SKP: notifyChange")) << result.err;
        if (*problem != 0) oxa_test::makeDirectory(env.binderDir(), 0700);
    }
    // Unset: the default folder under XDG_RUNTIME_DIR, said to be the default.
    const std::string runtimeDir = env.device("runtime");
    oxa_test::makeDirectory(runtimeDir, 0700);
    const char* savedRuntime = getenv("XDG_RUNTIME_DIR");
    const std::string saved = savedRuntime != nullptr ? savedRuntime : "";
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    unsetenv("OXA_BINDER_DIR");
    const RunResult result =
            oxa_test::runProgram("skp-notify", {"-", "--linger", "0"}, "HWC GAME_SCENE\nEGL 11\n");
    setenv("OXA_BINDER_DIR", env.binderDir().c_str(), 1);
    if (savedRuntime != nullptr) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_NE(std::string::npos,
              result.err.find("not registered in " + runtimeDir +
                              "/oxa-binder, which does not exist; the events were not delivered "
                              "(OXA_BINDER_DIR is not set, so that is the default folder"))
            << result.err;
    EXPECT_EQ(std::string::npos, result.err.find("SKP: notifyChange")) << result.err;
}

TEST(SkpNotify, ReportsALibraryThatCannotBeLoaded) {
    TestEnv env;
    setenv("OXA_LIBOXA", env.device("no-such-liboxa.so").c_str(), 1);
    const RunResult result = oxa_test::runProgram("skp-notify", {"HWC", "GAME_SCENE"});
    unsetenv("OXA_LIBOXA");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_NE(std::string::npos, result.err.find("cannot load")) << result.err;
}

}  // namespace
}  // namespace oxa_e2e
