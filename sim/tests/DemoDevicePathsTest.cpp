// The demo gives the simulated device its inputs and reads its records through the paths in
// tools/demo/device_paths.py; that file must name what <sim/DevicePaths.h> names, or the demo
// writes where no vendor library reads, and waits for records that never come.

#include <stdio.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <sim/DevicePaths.h>

namespace {

// The NAME = "text" lines of a Python file; comments and other lines are skipped.
std::map<std::string, std::string> assignments(const std::string& path) {
    std::map<std::string, std::string> found;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::string line;
    while (std::getline(in, line)) {
        char name[64];
        char value[256];
        int end = 0;
        if (sscanf(line.c_str(), "%63[A-Z_] = \"%255[^\"]\"%n", name, value, &end) == 2 &&
            line.find_first_not_of(' ', size_t(end)) == std::string::npos) {
            found[name] = value;
        }
    }
    return found;
}

}  // namespace

TEST(DemoDevicePathsTest, PathsFileMatchesTheHeader) {
    const std::map<std::string, std::string> expected = {
            {"SIM_FOLDER", oxa_sim::kSimFolder},
            {"GPU_UTILIZATION", oxa_sim::kGpuUtilization},
            {"FOREGROUND_PACKAGE", oxa_sim::kForegroundPackage},
            {"KEL_EVENTS_LOG", oxa_sim::kKelEventsLog},
            {"KEL_COMMANDS_LOG", oxa_sim::kKelCommandsLog},
            {"QMO_CALLS_LOG", oxa_sim::kQmoCallsLog},
            {"QMO_OPTIMIZE_COUNT", oxa_sim::kQmoOptimizeCount},
            {"EVENT_NODE", oxa_sim::kEventNode},
            {"EVENT_NODE_FOLDER", oxa_sim::kEventNodeFolder},
            {"TRACE_MARKER", oxa_sim::kTraceMarker},
            {"PROPERTY_FILE", oxa_sim::kPropertyFile},
    };
    EXPECT_EQ(expected, assignments(OXA_DEMO_DEVICE_PATHS));
}
