// The overrides oxa-tune proposes: which packages, scored again through the replay holding
// them, and written as the service's own override file.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "AppInfo.h"
#include "LogLines.h"
#include "PackageOverrides.h"
#include "Proposals.h"
#include "TestEnv.h"
#include "TuneSessions.h"

using namespace oxa_tune;
using namespace oxa_tune_test;

namespace {

constexpr Setting kAudioRule{3, 17, 1000};  // rule 3: the foreground app plays audio

}  // namespace

TEST(TuneProposals, MisjudgedPackagesAreProposedScoredThroughTheReplayAndWrittenAsTheFile) {
    oxa_test::TestEnv env;
    const std::string dir = writeThreeApps(env.device("three-apps"));
    std::vector<Session> sessions(1);
    std::string error;
    ASSERT_TRUE(loadSession(dir, 0, &sessions[0], &error)) << error;
    const Grid grid{{kAudioRule.rule}, {kAudioRule.threshold}, {kAudioRule.intervalMs}};
    Sweep sweep(sessions, grid, 0);
    ASSERT_TRUE(sweep.run(1, nullptr, &error)) << error;

    const std::vector<Proposal> proposals = proposeOverrides(sessions, sweep, kAudioRule);
    const std::map<std::string, int32_t> expected = {{"com.quorvel.stream", android::kModeGame},
                                                     {"com.quorvel.video", android::kModeNonGame}};
    EXPECT_EQ(expected, overrideEntries(proposals));
    for (const Proposal& p : proposals) {
        SCOPED_TRACE(p.package);
        EXPECT_GT(p.misjudgedMs, 19000);  // all but the first moments of its 20 s
        EXPECT_EQ(0, p.turnsWrongMs);
    }

    // Replayed holding them: the stream is a game from the service's start, the video never
    // one, and the late-audio game keeps its 2 s edge.
    const SettingScore without = sweep.score(kAudioRule);
    Sweep overridden(sessions, grid, 0, overrideEntries(proposals));
    ASSERT_TRUE(overridden.run(1, nullptr, &error)) << error;
    const SettingScore with = overridden.score(kAudioRule);
    EXPECT_LT(without.gameShare, 0.5);
    EXPECT_GT(without.nonGameShare, 0.9);
    EXPECT_NEAR((20000.0 + 17500) / 39500, with.gameShare, 0.01);
    EXPECT_EQ(0, with.nonGameShare);
    EXPECT_EQ(0u, with.missedOnsets);

    // The file is the service's own: an older one at the path is replaced whole, and the
    // service's reader takes it as it is.
    const std::string path = env.device("proposed_overrides");
    writeText(path, "com.quorvel.old game\n");
    ASSERT_TRUE(writeOverrideFile(path, proposals, &error)) << error;
    android::PackageOverrides read;
    ASSERT_EQ(android::NO_ERROR, read.open(path));
    const std::vector<std::pair<std::string, int32_t>> listed = read.list();
    using Entries = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(Entries(expected.begin(), expected.end()), listed);
}

// A package is proposed only where the override gains more than it loses: an app that is a
// game for 20 s of a minute and not for the other 40, judged non-game all along, would lose
// 40 s under "game" for the 20 it gains.
TEST(TuneProposals, AnOverrideThatTurnsMoreWrongThanItMendsIsNotProposed) {
    oxa_test::TestEnv env;
    HandLog log;
    log.start("com.quorvel.mixed");
    for (int64_t ms = 500; ms < 60000; ms += 1000) log.sample(ms, 85, "HIGH");
    const std::string dir = writeSession(env.device("mixed"), log.text(),
                                         label(0, 20000, "game com.quorvel.mixed") +
                                                 label(20000, 59500, "non-game com.quorvel.mixed"));
    std::vector<Session> sessions(1);
    std::string error;
    ASSERT_TRUE(loadSession(dir, 0, &sessions[0], &error)) << error;
    Sweep sweep(sessions, Grid{{kAudioRule.rule}, {kAudioRule.threshold}, {kAudioRule.intervalMs}},
                0);
    ASSERT_TRUE(sweep.run(1, nullptr, &error)) << error;
    EXPECT_TRUE(proposeOverrides(sessions, sweep, kAudioRule).empty());
}

// Where the service logs the overrides it read: after each start of a service, or ahead of a
// log that begins after its start. A start without them would lose every override there.
TEST(TuneProposals, OverrideLinesFollowEachStartOfTheService) {
    const std::map<std::string, int32_t> one = {{"com.quorvel.stream", android::kModeGame}};
    HandLog twoStarts;
    twoStarts.start("com.quorvel.stream").sample(500, 85, "HIGH");
    twoStarts.line(900, oxa_replay_test::kMainTid, "platform: sim8450, version=1.20");
    HandLog midway;
    midway.sample(500, 85, "HIGH").sample(1500, 85, "HIGH");
    struct Case {
        const char* name;
        std::string log;
        std::vector<size_t> overrideAt;  // the indexes of the override lines in the result
    };
    const std::vector<Case> cases = {
            {"two starts", twoStarts.text(), {1, 7}},
            {"started before the log", midway.text(), {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        size_t start = 0, end;
        while ((end = c.log.find('\n', start)) != std::string::npos) {
            lines.push_back(c.log.substr(start, end - start));
            start = end + 1;
        }
        const std::vector<std::string> out = withOverrides(lines, oxa_replay_test::kYear, one);
        ASSERT_EQ(lines.size() + c.overrideAt.size(), out.size());
        std::vector<size_t> found;
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i].find(std::string(OXA_LOG_TAG) + ": override: com.quorvel.stream is game") !=
                std::string::npos)
                found.push_back(i);
        EXPECT_EQ(c.overrideAt, found);
    }
}

// The lines oxa-tune adds to a session's log are the service's own, to the byte: the replay
// reads them as it reads the service's, and a session written out again must not change. The
// bytes are spelled here as the service's log holds them.
TEST(TuneSessionLines, TheAddedLinesAreTheServicesBytes) {
    const std::string prefix = "  4242  4242 D OxaService: ";
    HandLog started;
    started.start("com.quorvel.stream");
    std::vector<std::string> lines;
    std::string text = started.text();
    for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
        lines.push_back(text.substr(0, end));
    const std::vector<std::string> overridden = withOverrides(
            lines, oxa_replay_test::kYear, {{"com.quorvel.stream", android::kModeNonGame}});
    ASSERT_EQ(lines.size() + 1, overridden.size());
    EXPECT_EQ(at(0) + prefix + "override: com.quorvel.stream is non-game", overridden[1]);

    oxa_test::TestEnv env;
    const std::string dir =
            writeSession(env.device("sampled"), minuteLog([](int64_t) { return 40u; }, {}),
                         label(0, 60000, "game"), at(0) + " 40\n");
    Session session;
    std::string error;
    ASSERT_TRUE(loadSession(dir, 0, &session, &error)) << error;
    const std::vector<std::string> halved = linesAtInterval(session, 500);
    const std::string sample =
            at(1000) + "  4242  4244 D OxaService: GPU utilization=40, threshold=0, state=LOW";
    EXPECT_EQ(1, std::count(halved.begin(), halved.end(), sample));
}
