// The device build's device paths: the ones the device has, whatever the workstation's
// environment says. A device build that linked the workstation's mapping, or read the device
// root itself, would write its commands under a folder that no driver watches.

#include <platform/DevicePath.h>
#include <platform/kel.h>

#include <gtest/gtest.h>

#include "TestEnv.h"

namespace {

TEST(DevicePathTest, DeviceBuildUsesEveryPathAsTheDeviceHasIt) {
    const oxa_test::TestEnv env;  // sets $OXA_DEVICE_ROOT, which the device must not read
    for (const char* path : {KEL_EVENT_NOTIFY_NODE, "/proc/self/cmdline", "/"}) {
        EXPECT_EQ(path, android::devicePath(path)) << path;
    }
}

}  // namespace
