// The service's shell command in process: what the status reads from the sampler, and a
// transaction that lacks what the command needs.

#include <string>

#include <binder/Parcel.h>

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
            mEnv.writeFile("sim/gpu_utilization", std::string(step.util) + "\n");
        } else {
            mEnv.removeFile("sim/gpu_utilization");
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
