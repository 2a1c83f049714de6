// The service's shell command in process: what the status reads from the sampler, and a
// transaction that lacks what the command needs.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <binder/Parcel.h>
#include <sim/DevicePaths.h>

#include "ServiceFixture.h"

using namespace android;
using oxa_test::ServiceTest;

namespace {

std::string statusField(const std::string& status, const std::string& name) {
    const std::string key = name + ": ";
    const size_t at = status.find("\n" + key);
    if (at == std::string::npos) return "(no " + name + ")";
    const size_t start = at + 1 + key.size();
    return status.substr(start, status.find('\n', start) - start);
}

struct ShellRun {
    status_t status;
    std::string out;
    std::string err;
};

// Runs the shell command with `words` (each may hold a NUL) and regular files as out and err.
ShellRun runShell(OrvexaService& service, const std::vector<std::u16string>& words) {
    Vector<String16> args;
    for (const std::u16string& word : words) args.add(String16(word.data(), word.size()));
    ShellRun run;
    std::string* const texts[] = {&run.out, &run.err};
    FILE* files[] = {tmpfile(), tmpfile()};
    run.status = service.shellCommand(-1, fileno(files[0]), fileno(files[1]), args);
    for (int i = 0; i < 2; ++i) {
        char buf[4096];
        for (ssize_t n, at = 0; (n = pread(fileno(files[i]), buf, sizeof(buf), at)) > 0; at += n) {
            texts[i]->append(buf, size_t(n));
        }
        (void)fclose(files[i]);
    }
    return run;
}

}  // namespace

// The hold is what a replay of the log gets wrong most easily ("GPU 10, threshold 17: HIGH"):
// the status says so in as many words, and keeps the last sample over a failed query.
TEST_F(ServiceTest, StatusShowsTheLastGpuSampleAndWhetherItWasHeld) {
    start();
    parkSampling();
    sLastGpuState = LOW;
    mService->setGpuUtilizationThreshold(17);
    const struct {
        const char* util;  // nullptr: the query fails
        const char* shown;
    } steps[] = {
            {"50", "50 at threshold 17: HIGH"},
            {"10", "10 at threshold 17: HIGH (held)"},
            {"10", "10 at threshold 17: LOW"},
            {nullptr, "10 at threshold 17: LOW; the last query failed, err=-2"},
            {"17", "17 at threshold 17: LOW"},
    };
    for (const auto& step : steps) {
        if (step.util) {
            mEnv.writeFile(oxa_sim::kGpuUtilization, std::string(step.util) + "\n");
        } else {
            mEnv.removeFile(oxa_sim::kGpuUtilization);
        }
        mService->checkGpuUtilization();
        EXPECT_EQ(step.shown, statusField(mService->statusText(), "last GPU sample"))
                << (step.util ? step.util : "failed query");
    }
}

TEST_F(ServiceTest, ShellCommandWithoutItsDescriptorsIsRefused) {
    start();
    Parcel data, reply;
    data.writeInt32(1);
    data.writeString16(String16("disable"));
    EXPECT_EQ(BAD_VALUE, mService->transact(IBinder::SHELL_COMMAND_TRANSACTION, data, &reply));
    EXPECT_TRUE(mService->isEnabled()) << "the command did not run";
    EXPECT_TRUE(mLog.contains("shell command without its in, out and err descriptors: refused"));
}

// Each fact is one line: a package name that holds a line end or another control character
// is shown escaped, not as a line of its own.
TEST_F(ServiceTest, StatusEscapesControlCharactersInTheForegroundName) {
    start();
    parkSampling();
    const struct {
        const char* name;
        const char* shown;
    } rows[] = {
            {"com.quorvel.game", "com.quorvel.game"},
            {"x\ny", "x\\ny"},
            {"a\tb\\c", "a\\x09b\\\\c"},
    };
    for (const auto& row : rows) {
        mService->notifyForegroundChanged(String16(row.name));
        EXPECT_EQ(row.shown, statusField(mService->statusText(), "foreground")) << row.shown;
    }
}

// `set-rule "5\0x"` put rule 5 in force: the check read the argument only up to its NUL.
TEST_F(ServiceTest, SettersCheckTheirWholeArgument) {
    start();
    parkSampling();
    const struct {
        std::u16string command;
        std::u16string value;
        const char* shown;  // the argument as err quotes it
    } rows[] = {
            {u"set-rule", std::u16string(u"5\0x", 3), "5\\x00x"},
            {u"set-rule", std::u16string(u"5\0", 2), "5\\x00"},
            {u"set-threshold",
             std::u16string(u"30\0"
                            u"7",
                            4),
             "30\\x007"},
            {u"set-interval",
             std::u16string(u"0\0"
                            u"5",
                            3),
             "0\\x005"},
            {u"force", std::u16string(u"game\0x", 6), "game\\x00x"},
            {u"debug", std::u16string(u"on\0", 3), "on\\x00"},
            {u"policy", std::u16string(u"2.0\0", 4), "2.0\\x00"},
    };
    for (const auto& row : rows) {
        const std::string before = mService->statusText();
        const ShellRun run = runShell(*mService, {row.command, row.value});
        const std::string name = String8(String16(row.command.data(), row.command.size())).string();
        EXPECT_EQ(BAD_VALUE, run.status) << name << " " << row.shown;
        EXPECT_EQ(before, mService->statusText()) << name << " " << row.shown << ": changed";
        EXPECT_NE(std::string::npos, run.err.find("'" + std::string(row.shown) + "'"))
                << name << " " << row.shown << ": " << run.err;
    }
    const ShellRun name = runShell(*mService, {std::u16string(u"status\0x", 8)});
    EXPECT_EQ(BAD_VALUE, name.status) << "a command name is checked whole too";
    EXPECT_EQ("Unknown command: status\\x00x; 'help' lists the commands\n", name.err);
    EXPECT_EQ(NO_ERROR, runShell(*mService, {u"set-rule", u"5"}).status);
    EXPECT_EQ(5u, mService->receiver().snapshot().classifier) << "the same value without a NUL";
}

// `cmd OrvexaService status > closed-pipe` exited 0: a command whose output did not reach its
// caller said it had succeeded.
TEST_F(ServiceTest, ACommandWhoseOutputCannotBeWrittenFails) {
    start();
    parkSampling();
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    close(fds[0]);  // the reader has gone
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const struct {
        const char* command;
        int out;
        status_t status;
    } rows[] = {
            {"status", fds[1], -EPIPE}, {"help", fds[1], -EPIPE},      {"status", -1, -EBADF},
            {"help", -1, -EBADF},       {"status", devNull, NO_ERROR}, {"help", devNull, NO_ERROR},
    };
    for (const auto& row : rows) {
        Vector<String16> args;
        args.add(String16(row.command));
        EXPECT_EQ(row.status, mService->shellCommand(-1, row.out, devNull, args))
                << row.command << " to fd " << row.out;
    }
    close(fds[1]);
    close(devNull);
}
