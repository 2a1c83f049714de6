// A new sampling interval against a pause under way, in a real host: observed through what
// the sampler itself does, a GPU sample that turns the verdict into a game on the node.

#include <string>

#include <gtest/gtest.h>

#include "HostSession.h"
#include "IOrvexaService.h"
#include "TestEnv.h"

namespace oxa_e2e {
namespace {

using android::IOrvexaService;
using oxa_test::TestEnv;

constexpr char kGame[] = "com.quorvel.game";
// Marks the samples taken after the long interval was set: the threshold they print.
constexpr uint32_t kMarkerThreshold = 99;

// Guards the fault where the loop slept out the interval it had read, whatever was set
// meanwhile: a pause of 2^32 - 1 ms (`5 i32 -1`) or of ten minutes could only be ended by a
// restart. A shorter interval must now end the pause under way; the bound below is far above
// the 100 ms that it takes, and far below the pause itself.
TEST(SamplingInterval, AShorterIntervalEndsThePauseUnderWay) {
    const struct {
        const char* name;
        const char* longInterval;  // as `service call` sends it
        const char* logged;        // the value in the setter's line: taken unchecked
    } rows[] = {
            {"largest", "-1", "-1"},
            {"ten minutes", "600000", "600000"},
    };
    for (const auto& row : rows) {
        TestEnv env;
        HostSession session(env);
        ASSERT_TRUE(session.startWith(kGame, 10)) << row.name;
        // With the sampler held at the gate, the long interval and a marker threshold go in;
        // the cycle that the enable lets through samples at the marker, and its pause is the
        // long one.
        ASSERT_TRUE(session.call(IOrvexaService::ENABLE_SERVICE, {"i32", "0"}));
        // The node records a command when its reader takes it, a moment after the write.
        ASSERT_TRUE(session.waitForDriverCommands(1)) << row.name << ": the disable's command";
        ASSERT_TRUE(session.call(IOrvexaService::SET_SAMPLING_INTERVAL, {"i32", row.longInterval}));
        EXPECT_TRUE(session.waitForLog(std::string("sampling interval changed from 20 to ") +
                                       row.logged))
                << row.name;
        ASSERT_TRUE(session.call(IOrvexaService::SET_GPU_UTILIZATION_THRESHOLD,
                                 {"i32", std::to_string(kMarkerThreshold)}));
        ASSERT_TRUE(session.call(IOrvexaService::ENABLE_SERVICE, {"i32", "1"}));
        ASSERT_TRUE(session.waitForLog(oxa_test::format(OXA_LINE_GPU_SAMPLE, 10, 99, "LOW")))
                << row.name;
        // A live audio track: under rule 4 the next HIGH sample makes a game.
        ASSERT_TRUE(session.report("AUDIOTRACK", "CONSTRUCT")) << row.name;
        EXPECT_EQ(std::vector<std::string>{"oxa 0"}, session.driverCommands())
                << row.name << ": only the disable's command";

        // The next sample is HIGH; only the sampler can take it, once its pause has ended.
        session.setGpuUtilization(80);
        ASSERT_TRUE(session.call(IOrvexaService::SET_GPU_UTILIZATION_THRESHOLD, {"i32", "17"}));
        ASSERT_TRUE(session.call(IOrvexaService::SET_SAMPLING_INTERVAL, {"i32", "100"}));
        EXPECT_TRUE(session.waitForDriverCommands(2))
                << row.name << ": the pause of " << row.longInterval << " ms was not shortened";
        EXPECT_EQ((std::vector<std::string>{"oxa 0", "oxa 1"}), session.driverCommands())
                << row.name;
    }
}

}  // namespace
}  // namespace oxa_e2e
