// Trust of the device root: the host takes it only when nobody else could have planted or
// changed what is in it, and nothing the device writes there follows a link or a name that
// someone planted in advance.
#include <platform/kel.h>
#include <platform/qmoservice.h>
#include <sim/SimDevice.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include <sim/DevicePaths.h>

#include "Process.h"
#include "SimTestSupport.h"
#include "TestEnv.h"

namespace {

constexpr uid_t kStranger = 12345;
constexpr char kOutsideText[] = "not the device's\n";

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A file beside the device root, named as one of the device's own so that a folder link can
// reach it too: where a planted link points.
std::string outsideOf(const oxa_test::TestEnv& env) {
    return env.deviceRoot() + "/../elsewhere/qmo_calls.log";
}

void makeDir(const std::string& dir, mode_t mode) { oxa_test::makeDirectory(dir, mode); }

}  // namespace

// Anyone can make the default root /tmp/oxa-device-$UID in advance: a host run as root then
// took a root planted by another user, and its files with it. An existing root of ours that
// others could reach was taken as it was.
TEST(DeviceRootTrust, ARootOthersCouldPlantIsRefusedAndLeftAsItWas) {
    const bool root = geteuid() == 0;
    const int uid = int(geteuid());
    const struct {
        const char* what;
        bool needsRoot;
        std::function<void(const std::string& root)> make;  // null: no root yet
        mode_t modeAfter;
        const char* refusal;  // null: taken; else what the report says (root, uid)
    } rows[] = {
            {"missing: made owner-only", false, nullptr, 0700, nullptr},
            {"an owner-only one", false, [](const std::string& r) { makeDir(r, 0700); }, 0700,
             nullptr},
            {"a shared sticky one", false, [](const std::string& r) { makeDir(r, 01777); }, 01777,
             "refusing the device root %s (uid %d, mode 1777): it is sticky"},
            {"others may read and enter", false, [](const std::string& r) { makeDir(r, 0755); },
             0755, "refusing the device root %s (uid %d, mode 755): its group or others may"},
            {"planted by another user", true,
             [](const std::string& r) {
                 makeDir(r, 0700);
                 if (chown(r.c_str(), kStranger, kStranger) != 0) ADD_FAILURE() << "chown";
             },
             0700, "refusing the device root %s (uid 12345, mode 700): it belongs to another"},
    };
    oxa_test::TestEnv env;
    for (const auto& row : rows) {
        if (row.needsRoot && !root) {
            std::cout << "skipped '" << row.what << "': only root can act as another user\n";
            continue;
        }
        const std::string deviceRoot =
                env.device(std::string("root-") + std::to_string(&row - rows));
        if (row.make) row.make(deviceRoot);
        setenv("OXA_DEVICE_ROOT", deviceRoot.c_str(), 1);
        char report[512];
        const int status = kel_sim_prepare_device(report, sizeof(report));
        void* kel = kel_create();
        if (kel != nullptr) kel_destroy(kel);
        if (row.refusal == nullptr) {
            EXPECT_EQ(0, status) << row.what << ": " << report;
            EXPECT_NE(nullptr, kel) << row.what;
            EXPECT_EQ(0, access((deviceRoot + "/" + oxa_sim::kPropertyFile).c_str(), F_OK))
                    << row.what;
        } else {
            const std::string refusal = oxa_test::format(row.refusal, deviceRoot.c_str(), uid);
            EXPECT_EQ(-EPERM, status) << row.what;
            EXPECT_NE(std::string::npos, std::string(report).find(refusal))
                    << row.what << ": expected '" << refusal << "', got '" << report << "'";
            EXPECT_EQ(nullptr, kel) << row.what << ": the driver took the root";
            EXPECT_NE(0, access((deviceRoot + "/sim").c_str(), F_OK))
                    << row.what << ": something was made in a refused root";
        }
        struct stat st;
        ASSERT_EQ(0, lstat(deviceRoot.c_str(), &st)) << row.what;
        EXPECT_EQ(row.modeAfter, st.st_mode & 07777) << row.what;
    }
    setenv("OXA_DEVICE_ROOT", env.deviceRoot().c_str(), 1);
}

// A link planted in the root sent the device's writes elsewhere: a host run as root appended
// "oxa 1" to a root-owned file through sim/kel_events.log, and the whole-file replacement
// wrote through predictable temporary names.
TEST(DeviceRootTrust, NoWriteFollowsALinkOrAPlantedName) {
    const struct {
        const char* what;
        // Plants its trap in the device root, aimed at the file `outside`.
        std::function<void(const oxa_test::TestEnv& env, const std::string& outside)> plant;
        // Writes as the device does, in a child; its exit code is 0 when it went as it must.
        std::function<int(const oxa_test::TestEnv& env)> write;
        const char* says;  // on the child's stderr; null: nothing to say
    } rows[] = {
            {"the events log is a link",
             [](const oxa_test::TestEnv& env, const std::string& outside) {
                 EXPECT_EQ(0, symlink(outside.c_str(), env.device(oxa_sim::kKelEventsLog).c_str()));
             },
             [](const oxa_test::TestEnv& env) {
                 void* kel = kel_create();
                 if (kel == nullptr) return 2;
                 sim_test::writeLikeService(env.device(oxa_sim::kEventNode), "oxa 1");
                 const int flushed = kel_sim_flush(kel, 20000);
                 kel_destroy(kel);
                 return flushed == -EIO ? 0 : 3;
             },
             "libkel: cannot open "},
            {"the call log is a link",
             [](const oxa_test::TestEnv& env, const std::string& outside) {
                 EXPECT_EQ(0, symlink(outside.c_str(), env.device(oxa_sim::kQmoCallsLog).c_str()));
             },
             [](const oxa_test::TestEnv&) { return qmoServiceResume() < 0 ? 0 : 2; },
             "libqmoservice: resume: cannot write "},
            {"sim/ is a link to a folder outside",
             [](const oxa_test::TestEnv& env, const std::string& outside) {
                 EXPECT_EQ(0, rmdir(env.device(oxa_sim::kSimFolder).c_str()));
                 const std::string folder = outside.substr(0, outside.rfind('/'));
                 EXPECT_EQ(0, symlink(folder.c_str(), env.device(oxa_sim::kSimFolder).c_str()));
             },
             [](const oxa_test::TestEnv&) { return qmoServiceResume() < 0 ? 0 : 2; },
             "libqmoservice: resume: cannot write "},
            {"the temporary names are planted", [](const oxa_test::TestEnv&, const std::string&) {},
             [](const oxa_test::TestEnv& env) {
                 // The names a replacement of this process would have used, each a link.
                 const std::string count = env.device(oxa_sim::kQmoOptimizeCount);
                 const std::string outside = outsideOf(env);
                 for (int serial = 0; serial < 64; ++serial) {
                     const std::string name = count + ".tmp." + std::to_string(getpid()) + "." +
                                              std::to_string(serial);
                     if (symlink(outside.c_str(), name.c_str()) != 0) return 4;
                 }
                 if (qmoServiceOptimize() != 0) return 2;
                 return contentOf(count) == "1\n" ? 0 : 3;
             },
             nullptr},
    };
    for (const auto& row : rows) {
        oxa_test::TestEnv env;
        const std::string outside = outsideOf(env);
        ASSERT_EQ(0, mkdir(outside.substr(0, outside.rfind('/')).c_str(), 0700)) << row.what;
        { std::ofstream(outside) << kOutsideText; }
        row.plant(env, outside);
        oxa_test::Process child = oxa_test::Process::fork([&] { return row.write(env); });
        ASSERT_TRUE(child.wait()) << row.what;
        EXPECT_EQ(0, child.exitCode()) << row.what << ": " << child.err();
        EXPECT_EQ(kOutsideText, contentOf(outside)) << row.what << ": written through";
        if (row.says != nullptr) {
            EXPECT_NE(std::string::npos, child.err().find(row.says))
                    << row.what << ": " << child.err();
        }
    }
}
