// The simulated frame-pacing service: its call log and its optimize counter.
#include <platform/qmoservice.h>
#include <sim/SimDevice.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <sim/DevicePaths.h>

#include "Process.h"
#include "TestEnv.h"

namespace {

// Checks the resume, pause and optimize calls by what they leave in the call log and in the
// counter file, with callers in one thread, in several threads and in a second process. Each test
// has its own device root, but the optimize count in memory belongs to the process, so tests
// compare it with a reading taken at their start.
constexpr const char* kCallsLog = oxa_sim::kQmoCallsLog;
constexpr const char* kOptimizeCount = oxa_sim::kQmoOptimizeCount;

// Any name but "resume" pauses. The names are also the texts expected in the log, so one list
// serves as input and result.
int call(const std::string& name) {
    return name == "resume" ? qmoServiceResume() : qmoServicePause();
}

}  // namespace

TEST(QmoService, RecordsResumeAndPauseInOrder) {
    oxa_test::TestEnv env;
    const std::vector<std::string> calls = {"resume", "pause", "pause", "resume"};
    for (const std::string& name : calls) EXPECT_EQ(0, call(name)) << name;
    EXPECT_EQ(calls, env.readLogTexts(kCallsLog));
}

TEST(QmoService, CallersInSeveralProcessesKeepWholeLines) {
    oxa_test::TestEnv env;
    constexpr int kCallsEach = 200;
    // Even n resumes and odd n pauses, 100 of each. The failure count becomes the child's exit
    // code; at most 200, it fits the 8 bits an exit status keeps.
    auto alternate = [] {
        int failures = 0;
        for (int n = 0; n < kCallsEach; ++n) {
            failures += (n % 2 ? qmoServicePause() : qmoServiceResume()) != 0;
        }
        return failures;
    };
    oxa_test::Gate gate;
    // Forked before the threads start, so the child does not copy a process with other threads
    // running; the gate holds it until they exist, so that the callers overlap.
    oxa_test::Process child = oxa_test::Process::fork([&gate, &alternate] {
        gate.pass();
        return alternate();
    });
    std::vector<std::thread> threads;
    threads.reserve(3);
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { EXPECT_EQ(0, alternate()); });
    gate.open();
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(child.wait(std::chrono::seconds(120)));
    EXPECT_EQ(0, child.exitCode());

    const std::vector<std::string> texts = env.readLogTexts(kCallsLog);
    // Four callers, the child and three threads, with 200 calls each make 800 lines, 400 of them
    // resumes.
    ASSERT_EQ(size_t(4 * kCallsEach), texts.size());
    size_t resumes = 0;
    for (const std::string& text : texts) {
        ASSERT_TRUE(text == "resume" || text == "pause") << text;
        resumes += text == "resume";
    }
    EXPECT_EQ(size_t(2 * kCallsEach), resumes);
}

TEST(QmoService, CountsOptimizeCallsInMemoryAndInTheFile) {
    oxa_test::TestEnv env;
    const uint64_t before = qmo_sim_optimize_count();
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            for (int n = 0; n < 100; ++n) EXPECT_EQ(0, qmoServiceOptimize());
        });
    }
    for (std::thread& thread : threads) thread.join();
    const uint64_t after = qmo_sim_optimize_count();
    EXPECT_EQ(before + 400, after);
    // The file holds the process's total, not this test's 400.
    EXPECT_EQ(std::to_string(after) + "\n", env.readFile(kOptimizeCount))
            << "the file must hold the latest count, not one overtaken by another thread";
    EXPECT_TRUE(env.readLines(kCallsLog).empty()) << "optimize is not a resume or pause";
}

TEST(QmoService, FailsWithoutItsDirectoryButStillCounts) {
    oxa_test::TestEnv env;
    ASSERT_EQ(0, rmdir(env.device(oxa_sim::kSimFolder).c_str()));
    const uint64_t before = qmo_sim_optimize_count();
    EXPECT_EQ(-ENOENT, qmoServiceResume());
    EXPECT_EQ(-ENOENT, qmoServicePause());
    EXPECT_EQ(-ENOENT, qmoServiceOptimize());
    // Only the optimize call adds to the count, and it does so although its file could not be
    // written.
    EXPECT_EQ(before + 1, qmo_sim_optimize_count());
}
