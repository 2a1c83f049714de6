// The service and dumpsys programs against a real server process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "EchoService.h"
#include "Process.h"
#include "TestEnv.h"

using namespace android;
using namespace oxa_test;

namespace {

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mServer = Process::fork([] { return serveEcho("echo"); });
        ASSERT_NE(nullptr, waitForService("echo", [this] { return mServer.running(); }))
                << mServer.err();
    }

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
    r = runProgram("service", {"check", "nothing"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("Service nothing: not found\n", r.out);

    mServer.kill();
    r = runProgram("service", {"list"});
    EXPECT_EQ("Found 0 services:\n", r.out) << "a dead server's socket is not listed";
}

TEST_F(ToolsTest, ServiceCallWritesTheTokenAndArgumentsAndPrintsTheReply) {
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
    for (const auto& row : rows) {
        const RunResult r = runProgram("service", row.args);
        const std::string what = row.args[2];
        EXPECT_EQ(row.exitCode, r.exitCode) << what << ": " << r.err << "\nserver:\n"
                                            << mServer.err();
        EXPECT_EQ(0u, r.out.rfind(row.out, 0)) << what << ":\n" << r.out;
    }
    // The caller that the service saw is the tool's process: some pid, and our uid.
    const RunResult who = runProgram("service", {"call", "echo", "2"});
    EXPECT_TRUE(std::regex_match(who.out,
                                 std::regex(format("Result: Parcel\\([0-9a-f]{8} %08x '.{8}'\\)\n",
                                                   unsigned(getuid())))))
            << who.out;
}

TEST_F(ToolsTest, ServiceRefusesBadInputAndUnknownServices) {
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
            {{"frobnicate"}, 2, "usage: service"},
            {{}, 2, "usage: service"},
    };
    for (const auto& row : rows) {
        const RunResult r = runProgram("service", row.args);
        const std::string what = row.args.empty() ? "no arguments" : row.args.back();
        EXPECT_EQ(row.exitCode, r.exitCode) << what;
        EXPECT_NE(std::string::npos, r.err.find(row.err)) << what << ":\n" << r.err;
        EXPECT_EQ("", r.out) << what;
    }
}

TEST_F(ToolsTest, DumpsysWritesTheServicesDumpToItsOutput) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    } rows[] = {
            {{"echo"}, 0, "args=0\n"},
            {{"echo", "--version", "two words"}, 0, "args=2 [--version] [two words]\n"},
            {{"-l"}, 0, "Currently running services:\n  echo\n"},
            {{},
             0,
             "-------------------------------------------------------------------------------\n"
             "DUMP OF SERVICE echo:\n"
             "args=0\n"},
    };
    for (const auto& row : rows) {
        const RunResult r = runProgram("dumpsys", row.args);
        const std::string what = row.args.empty() ? "no arguments" : row.args.front();
        EXPECT_EQ(row.exitCode, r.exitCode) << what << ": " << r.err << "\nserver:\n"
                                            << mServer.err();
        EXPECT_EQ(row.out, r.out) << what;
    }
}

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
