/*
 * Checks how the service decides, from the pid sent with an event, whether to drop it. Real child
 * processes are started under chosen names, their pids go through sendAppInfo, and the result is
 * read back from three places: the exact log lines, the receiver's snapshot and the global
 * sForegroundPid. AUDIOTRACK events are dropped when the caller's name is on the skip list, and
 * accepted when no name can be read; HWC events log no caller lookup at all.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include <sim/DevicePaths.h>

#include "ServiceFixture.h"

extern char** environ;

using namespace android;
using oxa_test::ServiceTest;

namespace {

// The kernel separates the arguments in cmdline with NUL bytes, so the text before the first one
// is argv[0]. A process that cannot be read gives an empty string.
std::string firstArgOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.substr(0, all.find('\0'));
}

// A real process whose command line starts with `name` (a native sleep, so it works under
// the emulator too). Killed and reaped when it goes.
class NamedProcess {
public:
    explicit NamedProcess(const std::string& name) {
        // The argument after the script becomes bash's $0, so the name is never parsed as shell
        // text, and the quotes keep the trailing space of "com.android.phone ". Since exec
        // replaces bash in place, mPid is also the pid of the sleep.
        const std::string script = "exec -a \"$0\" sleep 30";
        const char* argv[] = {"bash", "-c", script.c_str(), name.c_str(), nullptr};
        if (posix_spawnp(&mPid, "bash", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            mPid = -1;
            return;
        }
        const std::string expected = name.substr(0, 4095);
        // The spawn can return while the child still shows "bash" as its first argument; an event
        // sent then would be judged by the wrong name.
        oxa_test::waitFor([&] { return firstArgOf(mPid) == expected; });
    }
    ~NamedProcess() {
        // After a failed spawn mPid is -1, and kill(-1, ...) would signal every process the test
        // may signal.
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    pid_t pid() const { return mPid; }

private:
    pid_t mPid = -1;
};

class CallerFilterTest : public ServiceTest {
protected:
    // Sampling is parked because the tests compare whole logs and sForegroundPid, which a running
    // cycle could disturb.
    void SetUp() override {
        ServiceTest::SetUp();
        start();
        parkSampling();
    }
    int32_t count() { return mService->receiver().snapshot().audioTrackCount; }
};

}  // namespace

TEST_F(CallerFilterTest, AudioEventsOfSkippedProcessesAreDropped) {
    const std::string longName(300, 'a');
    const struct {
        std::string name;
        bool skipped;
    } rows[] = {
            {"com.android.mms", true},
            {"com.android.phone", true},
            {"com.android.systemui", true},
            {"/system/bin/mediaserver", true},
            {"system_server", true},
            {"system_server2", false},  // only begins with a skip name
            {"system_serve", false},    // a prefix of one
            {"System_server", false},   // another letter case
            {"com.android.phone ", false},
            {longName, false},  // cut to its first 255 bytes
    };
    // Runs on across rows, as one service serves them all: 0 through the five skipped names, then
    // 1 to 5.
    int32_t expectedCount = 0;
    for (const auto& row : rows) {
        NamedProcess caller(row.name);
        ASSERT_GT(caller.pid(), 0);
        // A marker that differs from the caller's pid, so a skipped event shows by leaving it at
        // 1.
        sForegroundPid = 1;
        mLog.clear();
        mService->sendAppInfo(AUDIOTRACK, CONSTRUCT, caller.pid());
        const std::string shown = row.name.substr(0, 255);
        std::vector<std::string> expected = {
                oxa_test::format("Bn: sendAppInfo(1, 3, %d)", caller.pid()),
                oxa_test::format("caller: %s(%d)", shown.c_str(), caller.pid())};
        if (row.skipped) expected.push_back("Skip: " + shown);
        EXPECT_EQ(expected, serviceLog()) << row.name;
        if (!row.skipped) ++expectedCount;
        EXPECT_EQ(expectedCount, count()) << row.name;
        EXPECT_EQ(row.skipped ? 1 : caller.pid(), sForegroundPid.load()) << row.name;
    }
}

TEST_F(CallerFilterTest, UnreadableCallersAreAccepted) {
    int pidMax = 4194304;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    // Linux hands out pids below pid_max, so no process can have this one. The initial value
    // stands if the file cannot be opened.
    const int32_t missing = pidMax + 1;
    const struct {
        int32_t pid;
        std::string error;
    } rows[] = {
            {0, "Invalid pid 0"},
            {-7, "Invalid pid 0"},
            {missing,
             oxa_test::format("cannot open /proc/%d/cmdline, err=%s", missing, strerror(ENOENT))},
    };
    for (const auto& row : rows) {
        sForegroundPid = 1;
        mLog.clear();
        mService->sendAppInfo(AUDIOTRACK, CONSTRUCT, row.pid);
        // The error takes the place of a name: the caller line follows with nothing before the
        // parenthesis. For -7 the error still says 0, while the other two lines print -7.
        EXPECT_EQ((std::vector<std::string>{oxa_test::format("Bn: sendAppInfo(1, 3, %d)", row.pid),
                                            row.error, oxa_test::format("caller: (%d)", row.pid)}),
                  serviceLog())
                << row.pid;
        EXPECT_EQ(row.pid, sForegroundPid.load()) << row.pid;
    }
    EXPECT_EQ(3, count());
}

TEST_F(CallerFilterTest, OtherSourcesNeverLookAtTheCaller) {
    NamedProcess systemServer("system_server");
    for (int32_t pid : {systemServer.pid(), 0, -3}) {
        mLog.clear();
        mService->sendAppInfo(HWC, GAME_SCENE, pid);
        EXPECT_EQ((std::vector<std::string>{oxa_test::format("Bn: sendAppInfo(0, 1, %d)", pid)}),
                  serviceLog())
                << pid;
        // Even system_server's pid is recorded here, though an AUDIOTRACK event from it would be
        // skipped.
        EXPECT_EQ(pid, sForegroundPid.load()) << pid;
    }
    EXPECT_EQ(GAME_SCENE, mService->receiver().snapshot().states[HWC]);
}

TEST_F(CallerFilterTest, EveryEventRefreshesTheForegroundFirst) {
    NamedProcess systemServer("system_server");
    mEnv.writeFile(oxa_sim::kForegroundPackage, "com.game\n");
    mService->sendAppInfo(AUDIOTRACK, CONSTRUCT, systemServer.pid());
    EXPECT_EQ("FG app changed: from  to com.game", serviceLog().at(1)) << "before the skip";
    EXPECT_EQ(String16("com.game"), mService->receiver().snapshot().foregroundPackage);

    mEnv.writeFile(oxa_sim::kForegroundPackage, "com.other\n");
    sForegroundPid = 1;
    mLog.clear();
    mService->sendAppInfo(7, 3, 42);  // no such source: refreshed and recorded, then rejected
    EXPECT_EQ((std::vector<std::string>{"Bn: sendAppInfo(7, 3, 42)",
                                        "FG app changed: from com.game to com.other"}),
              serviceLog());
    EXPECT_EQ(42, sForegroundPid.load());
}

TEST_F(CallerFilterTest, DebugModeTracesNames) {
    setDebugLevel(OrvexaService::kDebugLevelVerbose);
    mLog.clear();
    mService->sendAppInfo(AUDIOTRACK, CONSTRUCT, 0);
    mService->sendAppInfo(9, 77, 5);
    // Only the first and last lines are checked, leaving open what debug mode logs between them.
    const auto lines = serviceLog();
    EXPECT_EQ("Bn: sendAppInfo(AUDIOTRACK, CONSTRUCT, 0)", lines.at(0));
    EXPECT_EQ("Bn: sendAppInfo(9, 77, 5)", lines.back())
            << "values without a name print as numbers";
}
