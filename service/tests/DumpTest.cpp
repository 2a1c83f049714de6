#include <stdio.h>

#include <string>
#include <vector>

#include <utils/String16.h>
#include <utils/Vector.h>

#include "ServiceFixture.h"

using namespace android;
using oxa_test::ServiceTest;

namespace {

class DumpTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        start();
        parkSampling();
    }
    void setDebug(int32_t level) {
        Parcel data;
        data.writeInterfaceToken(IOrvexaService::descriptor);
        data.writeInt32(level);
        ASSERT_EQ(NO_ERROR,
                  mService->transact(OrvexaService::kSetDebugLevelTransaction, data, nullptr));
    }
    std::string dump(const std::vector<const char*>& args) {
        Vector<String16> v;
        for (const char* a : args) v.add(String16(a));
        return oxa_test::captureFd([&](int fd) { EXPECT_EQ(NO_ERROR, mService->dump(fd, v)); });
    }
};

const char* const kFreshStats =
        "stats:\nclassifier=4\n  [HWC]=UNINITIALIZED\n  [AUDIOTRACK]=UNINITIALIZED\n"
        "  [WAKELOCK]=UNINITIALIZED\n  [GPU_UTILIZATION]=UNINITIALIZED\n"
        "  [EGL]=UNINITIALIZED\nmode: Non-game\n";

}  // namespace

TEST_F(DumpTest, OutputsByArgumentsAndMode) {
    const struct {
        const char* name;
        bool debug;
        std::vector<const char*> args;
        std::string out;
        bool traced;
    } rows[] = {
            {"nothing", false, {}, "", false},
            {"version", false, {"--version"}, "WEXL version: 1.20\n", true},
            {"version, debug",
             true,
             {"--version"},
             std::string(kFreshStats) + "WEXL version: 1.20\n",
             true},
            {"debug only", true, {}, kFreshStats, false},
            {"other case", false, {"--Version"}, "", true},
            {"trailing character", false, {"--version2"}, "", true},
            {"second argument", false, {"-a", "--version"}, "", true},
    };
    for (const auto& row : rows) {
        setDebug(row.debug ? OrvexaService::kDebugLevelVerbose : 0);
        mLog.clear();
        EXPECT_EQ(row.out, dump(row.args)) << row.name;
        const auto lines = serviceLog();
        if (row.traced) {
            ASSERT_EQ(1u, lines.size()) << row.name;
            EXPECT_EQ(oxa_test::format("dumpsys: numArgs=%zu, arg=%s, sizeof=256", row.args.size(),
                                       row.args[0]),
                      lines[0])
                    << row.name;
        } else {
            EXPECT_TRUE(lines.empty()) << row.name;
        }
    }
}

TEST_F(DumpTest, StatisticsShowClassifiedModeNotForcedOne) {
    setDebug(OrvexaService::kDebugLevelVerbose);
    mService->chooseWexlVersion(2.0f);
    mService->fakeClassificationResult(1);
    mService->sendAppInfo(AUDIOTRACK, CONSTRUCT, 0);
    mService->sendAppInfo(GPU_UTILIZATION, LOW, 0);
    mService->sendAppInfo(EGL, CREATE_CONTEXT, 0);
    EXPECT_EQ(
            "stats:\nclassifier=5\n  [HWC]=UNINITIALIZED\n  [AUDIOTRACK]=CONSTRUCT\n"
            "  [WAKELOCK]=UNINITIALIZED\n  [GPU_UTILIZATION]=LOW\n  [EGL]=CREATE_CONTEXT\n"
            "mode: Non-game\nWEXL version: 2.00\n",
            dump({"--version"}));
    mService->sendAppInfo(GPU_UTILIZATION, HIGH, 0);
    EXPECT_NE(std::string::npos, dump({}).find("mode: Game\n"));
}
