// The device root as the host prepares it: defaults for the files a fresh device lacks, what
// exists kept, and a root whose parent is missing refused instead of grown from /.
#include <platform/kel.h>
#include <sim/SimDevice.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <sim/DevicePaths.h>

#include "TestEnv.h"

namespace {

// Checks the status and the text kel_sim_prepare_device leaves in its caller's buffer, and the
// files it leaves on disk. Tests call it through prepare, which supplies 512 bytes and reads the
// report back as a C string, so it must be terminated even when there is nothing to say. The root
// comes from OXA_DEVICE_ROOT, which the second test points at other places and has to put back.
std::string prepare(int* status) {
    char report[512];
    *status = kel_sim_prepare_device(report, sizeof(report));
    return report;
}

TEST(DeviceDefaults, MakesWhatIsMissingOnceAndKeepsWhatExists) {
    oxa_test::TestEnv env;
    env.writeFile(oxa_sim::kGpuUtilization, "55\n");
    int status = -1;
    // The utilization file was written beforehand, so the report must name just the other two,
    // each with the value put in it.
    EXPECT_EQ("made the missing device files in " + env.deviceRoot() + ": " +
                      oxa_sim::kPropertyFile + " (ro.board.platform=sim8450), " +
                      oxa_sim::kForegroundPackage + " (com.quorvel.launcher)",
              prepare(&status));
    EXPECT_EQ(0, status);
    EXPECT_EQ("55\n", env.readFile(oxa_sim::kGpuUtilization));
    EXPECT_EQ("com.quorvel.launcher\n", env.readFile(oxa_sim::kForegroundPackage));
    EXPECT_EQ("ro.board.platform=sim8450\n", env.readFile(oxa_sim::kPropertyFile));

    EXPECT_EQ("", prepare(&status)) << "nothing is missing the second time";
    EXPECT_EQ(0, status);
}

TEST(DeviceDefaults, MakesOnlyTheRootsLastLevel) {
    oxa_test::TestEnv env;
    const struct {
        const char* root;  // under the test's device root
        int status;
        const char* says;
    } rows[] = {
            {"fresh", 0, "made the missing device files in "},
            {"missing/deep/root", -ENOENT, "its parent "},
            {oxa_sim::kGpuUtilization, -ENOTDIR, "cannot make the device root "},
    };
    // The third row takes this regular file as its root, hence -ENOTDIR; it must exist before the
    // loop.
    env.writeFile(oxa_sim::kGpuUtilization, "1\n");
    for (const auto& row : rows) {
        const std::string root = env.device(row.root);
        setenv("OXA_DEVICE_ROOT", root.c_str(), 1);
        // 1 is no row's expected status, so a call that set nothing would show.
        int status = 1;
        const std::string report = prepare(&status);
        EXPECT_EQ(row.status, status) << row.root;
        EXPECT_NE(std::string::npos, report.find(row.says)) << row.root << ": " << report;
        EXPECT_NE(std::string::npos, report.find(root)) << row.root << ": " << report;
        // The driver makes its directories the same way.
        void* kel = kel_create();
        EXPECT_EQ(row.status == 0, kel != nullptr) << row.root;
        if (kel != nullptr) kel_destroy(kel);
    }
    setenv("OXA_DEVICE_ROOT", env.deviceRoot().c_str(), 1);
    EXPECT_TRUE(env.exists("fresh/d/kel/hal"));
    // Not even the first of the three missing levels may be left behind by the refusal.
    EXPECT_FALSE(env.exists("missing"));
}

TEST(DeviceDefaults, AShortReportIsCutNotOverrun) {
    oxa_test::TestEnv env;
    char report[8];
    // Without a terminator the x's would show in the comparison: 8 bytes hold the 7 characters
    // "made th" and the null. Cutting the report is no failure, so the status stays 0.
    memset(report, 'x', sizeof(report));
    EXPECT_EQ(0, kel_sim_prepare_device(report, sizeof(report)));
    EXPECT_EQ("made th", std::string(report));
}

}  // namespace
