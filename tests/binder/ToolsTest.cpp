// The service and dumpsys programs against a real server process.
#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include <regex>
#include <string>

#include "EchoService.h"
#include "Process.h"
#include "TestEnv.h"

using namespace android;
using namespace oxa_test;

namespace {

// Gives each test its own environment and a forked server process that serves "echo". A failed
// ASSERT in SetUp keeps gtest from running the test body, so the tests can take the service as
// registered.
class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mServer = Process::fork([] { return serveEcho("echo"); });
        ASSERT_NE(nullptr, waitForService("echo", [this] { return mServer.running(); }))
                << mServer.err();
    }

    // Members are built in this order and destroyed in reverse: the environment exists before
    // SetUp forks the server, and it outlives the Process object.
    TestEnv mEnv;
    Process mServer;
};

}  // namespace

TEST_F(ToolsTest, ServiceListAndCheck) {
    RunResult r = runProgram("service", {"list"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("Found 1 services:\n0\techo: [oxa.test.IEcho]\n", r.out);

    r = runProgram("service", {"check", "echo"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("Service echo: found\n", r.out);
    // A missing service is an answer, not a failure: check exits with 0 either way, and only the
    // text tells the two apart.
    r = runProgram("service", {"check", "nothing"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("Service nothing: not found\n", r.out);

    mServer.kill();
    r = runProgram("service", {"list"});
    EXPECT_EQ("Found 0 services:\n", r.out) << "a dead server's socket is not listed";
}

// Code 1 sends the arguments back, so the printed words show how each was written. In the first
// row 7 is one word, the 64-bit -2 is fffffffe ffffffff, 1.5 is 3fc00000, and "hi" is its length
// 2, then 00690068 for two UTF-16 units, then a zero word for the terminator and padding. In the
// second row null fills the last two words.
TEST_F(ToolsTest, ServiceCallWritesTheTokenAndArgumentsAndPrintsTheReply) {
    // An error status is printed as 32 bits, so -38 becomes 0xffffffda, and the tool exits with 1.
    // The last row's reply begins with 0000000e, the 14 characters of oxa.test.IEcho, and goes on
    // with 0078006f for "ox".
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    } rows[] = {
            {{"call", "echo", "1", "i32", "7", "i64", "-2", "f", "1.5", "s16", "hi"},
             0,
             "Result: Parcel(\n"
             "  0x00000000: 00000007 fffffffe ffffffff 3fc00000 '...............?'\n"
             "  0x00000010: 00000002 00690068 00000000          '....h.i.....    ')\n"},
            {{"call", "echo", "1", "i32", "0xffffffff", "i64", "0", "f", "0", "null"},
             0,
             "Result: Parcel(\n"
             "  0x00000000: ffffffff 00000000 00000000 00000000 '................'\n"
             "  0x00000010: 00000000 00000000                   '........        ')\n"},
            {{"call", "echo", "2"}, 0, "Result: Parcel("},
            // A short reply keeps a space for each word short of four, as on the platform.
            {{"call", "echo", std::to_string(PARKED)}, 0, "Result: Parcel(00000000    '....')\n"},
            {{"call", "echo", "8", "i32", "-38"},
             1,
             "Result: Parcel(Error: 0xffffffda INVALID_OPERATION)\n"},
            {{"call", "echo", "99999"},
             1,
             "Result: Parcel(Error: 0xffffffb6 UNKNOWN_TRANSACTION)\n"},
            {{"call", "echo", "0x5F4E5446"},  // INTERFACE_TRANSACTION
             0,
             "Result: Parcel(\n"
             "  0x00000000: 0000000e 0078006f 002e0061 00650074 "},
    };
    // Each row needs at least three arguments, because args[2], the transaction code, labels its
    // failures. The rfind from position 0 makes `out` a prefix, so a row may give just the start
    // of a reply that varies, such as the pid from code 2, or that is long.
    for (const auto& row : rows) {
        const RunResult r = runProgram("service", row.args);
        const std::string what = row.args[2];
        EXPECT_EQ(row.exitCode, r.exitCode) << what << ": " << r.err << "\nserver:\n"
                                            << mServer.err();
        EXPECT_EQ(0u, r.out.rfind(row.out, 0)) << what << ":\n" << r.out;
    }
    // The caller that the service saw is the tool's process: some pid, and our uid.
    const RunResult who = runProgram("service", {"call", "echo", "2"});
    // The reply is two words: eight hex digits of any pid, then this process's uid as %08x. Two
    // words short of four leave two spaces, and one more stands before the quoted text of 8 bytes.
    EXPECT_TRUE(std::regex_match(
            who.out, std::regex(format("Result: Parcel\\([0-9a-f]{8} %08x   '.{8}'\\)\n",
                                       unsigned(getuid())))))
            << who.out;
}

// A listing or a reply lost to a full disk ended with status 0 and no word: stdout's buffer met
// the error only at exit, where nothing looked.
TEST_F(ToolsTest, OutputThatCannotBeWrittenFails) {
    const struct {
        const char* program;
        std::vector<std::string> args;
    } rows[] = {
            {"service", {"list"}},
            {"service", {"check", "echo"}},
            {"service", {"call", "echo", "1", "i32", "7"}},
            {"dumpsys", {"-l"}},
    };
    for (const auto& row : rows) {
        const std::string what = std::string(row.program) + " " + row.args[0];
        const RunResult r = runProgramOnFullDisk(row.program, row.args);
        ASSERT_TRUE(r.finished) << what;
        EXPECT_EQ(1, r.exitCode) << what << ": " << r.err;
        EXPECT_NE(std::string::npos, r.err.find(std::string(row.program) +
                                                ": cannot write the output: No space left on "
                                                "device"))
                << what << ": " << r.err;
    }
}

TEST_F(ToolsTest, ServiceRefusesBadInputAndUnknownServices) {
    // Exit code 2 marks input that the tool cannot parse, and 10 a service that it cannot find.
    // 4294967296 is 2^32, one more than 32 bits can hold, while 0xffffffff is taken in the test
    // above. "../echo" counts as an unknown service, although a path built from it would lead out
    // of the folder.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* err;
    } rows[] = {
            {{"call", "nothing", "1"}, 10, "service: Service nothing does not exist"},
            {{"call", "echo", "1", "i32", "seven"}, 2, "bad argument 'i32 seven'"},
            {{"call", "echo", "1", "i32", "4294967296"}, 2, "bad argument 'i32 4294967296'"},
            {{"call", "echo", "1", "i64"}, 2, "no value after 'i64'"},
            {{"call", "echo", "1", "x", "1"}, 2, "bad argument 'x 1'"},
            {{"call", "echo", "-1"}, 2, "bad transaction code '-1'"},
            {{"call", "../echo", "1"}, 10, "does not exist"},
            // A usage error says first what was wrong, then the usage.
            {{"frobnicate"}, 2, "service: Unknown command frobnicate\nusage: service"},
            {{"lst"}, 2, "service: Unknown command lst\nusage: service"},
            {{"list", "echo"}, 2, "service: Too many arguments for list: echo\n"},
            {{"check"}, 2, "service: No service specified for check\nusage: service"},
            {{"call"}, 2, "service: No service specified for call\nusage: service"},
            {{"call", "echo"}, 2, "service: No code specified for call\nusage: service"},
            {{}, 2, "usage: service"},
    };
    for (const auto& row : rows) {
        const RunResult r = runProgram("service", row.args);
        const std::string what = row.args.empty() ? "no arguments" : row.args.back();
        // With fewer than three arguments, a usage error must open the error output, with nothing
        // printed before it. For the longer rows and for exit code 10 the text may stand anywhere.
        if (row.exitCode == 2 && row.args.size() < 3) {
            EXPECT_EQ(0u, r.err.rfind(row.err, 0)) << what << ":\n" << r.err;
        }
        EXPECT_EQ(row.exitCode, r.exitCode) << what;
        EXPECT_NE(std::string::npos, r.err.find(row.err)) << what << ":\n" << r.err;
        EXPECT_EQ("", r.out) << what;
    }
}

TEST_F(ToolsTest, DumpsysWritesTheServicesDumpToItsOutput) {
    // Options end at the service name: in the fourth row the first -t, with its 5, belongs to
    // dumpsys, and the second goes to the dump as its one argument. Skipping the only service
    // leaves nothing to dump, which is still a success. The outputs are compared whole, so a
    // service asked for by name gets no header or duration line.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    } rows[] = {
            {{"echo"}, 0, "args=0\n"},
            {{"echo", "--version", "two words"}, 0, "args=2 [--version] [two words]\n"},
            {{"-l"}, 0, "Currently running services:\n  echo\n"},
            {{"-t", "5", "echo", "-t"}, 0, "args=1 [-t]\n"},
            {{"--skip", "echo"}, 0, ""},
    };
    for (const auto& row : rows) {
        const RunResult r = runProgram("dumpsys", row.args);
        const std::string what = row.args.empty() ? "no arguments" : row.args.front();
        EXPECT_EQ(row.exitCode, r.exitCode) << what << ": " << r.err << "\nserver:\n"
                                            << mServer.err();
        EXPECT_EQ(row.out, r.out) << what;
    }
}

// Every service under a header and over a line with how long its dump took.
TEST_F(ToolsTest, DumpsysOfEveryServiceFramesEachDump) {
    // regex_match has to cover the whole output, so this also shows that echo is dumped once and
    // that nothing stands before, between or after the parts.
    const std::regex framed(
            "-{79}\nDUMP OF SERVICE echo:\nargs=0\n"
            "--------- [0-9]+\\.[0-9]{3}s was the duration of dumpsys echo, ending at: "
            "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n");
    // None of these argument lists names a service to dump, so all are dumped. The last skips two
    // names that are not registered, which must neither fail nor drop echo.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-T", "5000"}, {"--skip", "other,more"}}) {
        const RunResult r = runProgram("dumpsys", args);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, framed)) << r.out;
    }
}

namespace {

// A service whose dump writes a line and then never returns.
class HangingDump : public BBinder {
public:
    // The size less one leaves out the terminating NUL. pause() returns once a signal handler has
    // run, so the loop is what keeps the dump from ever ending.
    status_t dump(int fd, const Vector<String16>&) override {
        static const char kLine[] = "partial\n";
        if (write(fd, kLine, sizeof(kLine) - 1) < 0) return -errno;
        for (;;) pause();
    }
};

// Body of the child process; 3 is its result when the name cannot be registered. Registration
// comes before the main thread joins the pool, because that call keeps the thread for serving.
int serveHangingDump() {
    if (defaultServiceManager()->addService(String16("hang"), new HangingDump()) != NO_ERROR) {
        return 3;
    }
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

}  // namespace

// A dump that hangs used to hang dumpsys with it; now the timeout ends it, says so, and the
// other services are still dumped.
TEST_F(ToolsTest, DumpsysGivesUpOnADumpThatHangs) {
    Process hanging = Process::fork(serveHangingDump);
    ASSERT_NE(nullptr, waitForService("hang", [&] { return hanging.running(); })) << hanging.err();
    // What the dump wrote before the timeout is kept: "partial" and its newline come first, then a
    // blank line and the notice. -T counts in milliseconds, as the 300ms shows.
    const std::string expired = "partial\n\n*** SERVICE 'hang' DUMP TIMEOUT (300ms) EXPIRED ***\n";

    RunResult r = runProgram("dumpsys", {"-T", "300", "hang"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ(expired + "\n", r.out);

    // With no service named, echo must be dumped in full and hang must still get its header and
    // duration line. One expired dump is enough to make the exit code 1, even though the other
    // succeeded.
    r = runProgram("dumpsys", {"-T", "300"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("DUMP OF SERVICE echo:\nargs=0\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("DUMP OF SERVICE hang:\n" + expired)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("was the duration of dumpsys hang")) << r.out;

    // Leaving the hanging service out brings the exit code back to 0, and its name must not appear
    // in the output at all.
    r = runProgram("dumpsys", {"-T", "300", "--skip", "hang"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(std::string::npos, r.out.find("hang")) << r.out;
}

// In each row the error output must start with the given text, the exit code is 2, and standard
// output stays empty, so that a script reading it never takes a usage message for a dump. A
// timeout of 0 is refused just like one that is not a number.
TEST_F(ToolsTest, UsageErrorsSayWhatWasWrongFirst) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* err;
    } rows[] = {
            {"dumpsys", {"-x"}, "dumpsys: unrecognized option '-x'\nusage: dumpsys"},
            {"dumpsys", {"--pid"}, "dumpsys: unsupported option: --pid\nusage: dumpsys"},
            {"dumpsys", {"-t"}, "dumpsys: option -t needs a value\n"},
            {"dumpsys", {"-T", "0", "echo"}, "dumpsys: bad timeout for -T: '0'"},
            {"dumpsys", {"-t", "soon"}, "dumpsys: bad timeout for -t: 'soon'"},
            {"dumpsys", {"--skip"}, "dumpsys: option --skip needs SERVICES\n"},
            {"dumpsys", {"-l", "echo"}, "dumpsys: -l does not go with a SERVICE\n"},
    };
    for (const auto& row : rows) {
        const RunResult r = runProgram(row.program, row.args);
        const std::string what = std::string(row.program) + " " + row.args[0];
        EXPECT_EQ(2, r.exitCode) << what;
        EXPECT_EQ(0u, r.err.rfind(row.err, 0)) << what << ":\n" << r.err;
        EXPECT_EQ("", r.out) << what;
    }
    // Unlike a usage error, --version succeeds and writes to standard output: the program's name,
    // a space and the version.
    for (const char* program : {"service", "dumpsys"}) {
        const RunResult r = runProgram(program, {"--version"});
        EXPECT_EQ(0, r.exitCode) << program;
        EXPECT_EQ(std::string(program) + " " + OXA_TEST_VERSION + "\n", r.out) << program;
    }
}

// A name that was never registered and one whose server has died must give the same error and exit
// code 1.
TEST_F(ToolsTest, DumpsysSaysWhenNothingAnswers) {
    RunResult r = runProgram("dumpsys", {"nothing"});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("Can't find service: nothing")) << r.err;

    mServer.kill();
    r = runProgram("dumpsys", {"echo"});
    EXPECT_EQ(1, r.exitCode) << "a stale socket answers nothing";
    EXPECT_NE(std::string::npos, r.err.find("Can't find service: echo")) << r.err;
}

// A wrong OXA_BINDER_DIR used to give empty listings with status 0 and a "does not exist"
// that named no folder: each tool must name the folder it looked in and why it is unusable,
// and fail where the list could not be read.
TEST(ToolsServiceDirectory, AnUnusableFolderIsNamedWithItsProblem) {
    // No server is started here: each run has to fail on the folder itself, before any service
    // could matter.
    TestEnv env;
    const std::string file = env.device("a-file");
    env.writeFile("a-file", "not a folder\n");
    const std::string open = env.device("open-to-all");
    makeDirectory(open, 0777);
    // Four ways for a folder to be unusable: it is missing, its path runs through a plain file, it
    // is itself a plain file, or its mode 0777 lets every user write to it.
    const struct {
        std::string dir;
        const char* problem;
    } folders[] = {
            {env.device("missing"), "which does not exist"},
            {file + "/binder", "which does not exist: a part of its path is not a directory"},
            {file, "which is not a directory"},
            {open, "which is refused"},
    };
    // `says` ends just where the folder's name follows. The loop joins it with the folder, a comma
    // and the problem, as in "no services in DIR, which is not a directory". A failed call keeps
    // its own exit code 10; the others give 1.
    const struct {
        const char* program;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } tools[] = {
            {"service", {"list"}, 1, "service: cannot list services: no services in "},
            {"service", {"call", "echo", "1"}, 10, "service: Service echo does not exist in "},
            {"dumpsys", {"-l"}, 1, "dumpsys: cannot list services: no services in "},
            {"dumpsys", {}, 1, "dumpsys: cannot list services: no services in "},
            {"dumpsys", {"echo"}, 1, "Can't find service: echo\ndumpsys: looked in "},
    };
    for (const auto& folder : folders) {
        // The programs started below inherit this variable, so setting it here points them at the
        // folder under test.
        setenv("OXA_BINDER_DIR", folder.dir.c_str(), 1);
        for (const auto& tool : tools) {
            const RunResult r = runProgram(tool.program, tool.args);
            const std::string what = std::string(tool.program) + " " +
                                     (tool.args.empty() ? "" : tool.args[0]) + " in " + folder.dir;
            EXPECT_EQ(tool.exitCode, r.exitCode) << what << ":\n" << r.err;
            const std::string expected = tool.says + folder.dir + ", " + folder.problem;
            EXPECT_NE(std::string::npos, r.err.find(expected)) << what << ":\n" << r.err;
            EXPECT_EQ("", r.out) << what << ": no listing from a folder that cannot be read";
        }
    }
    // The variable belongs to the whole test process and would otherwise go on naming the last bad
    // folder after the loop.
    setenv("OXA_BINDER_DIR", env.binderDir().c_str(), 1);
}

// A usable folder with nothing in it is an empty listing, not an error; a lookup in it still
// names the folder.
TEST(ToolsServiceDirectory, AnEmptyFolderListsNothingAndLookupsNameIt) {
    TestEnv env;
    // Made by hand, since no server runs in this test, and with mode 0700, unlike the 0777 folder
    // that is refused above.
    makeDirectory(env.binderDir(), 0700);
    RunResult r = runProgram("service", {"list"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("Found 0 services:\n", r.out);
    r = runProgram("dumpsys", {"-l"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("Currently running services:\n", r.out);
    r = runProgram("service", {"call", "echo", "1"});
    EXPECT_EQ(10, r.exitCode);
    // The newline right after the folder matters: a usable folder is named without any "which ..."
    // clause. The lookup still fails with 10, though listing the same folder gave 0.
    EXPECT_NE(std::string::npos,
              r.err.find("service: Service echo does not exist in " + env.binderDir() + "\n"))
            << r.err;
    r = runProgram("dumpsys", {"echo"});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("dumpsys: looked in " + env.binderDir() + "\n"))
            << r.err;
}
